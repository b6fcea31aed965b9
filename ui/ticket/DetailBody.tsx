// The ticket's text and what hangs off it: the reminder strip, the description, the
// attachments, what changed since the last look, the comments with reactions and the
// changes still waiting to be sent.
import type { ReactNode } from 'react';
import type { IssueDetail, Item, OutboxView } from '../shell/contract';
import { Avatar } from '../shell/Avatar';
import { ageAgo, ageShort, tipDay } from '../shell/format';
import { WaitingList } from '../queue/WaitingSheet';
import { icons } from '../style/icons';
import { texts } from '../text';
import { AttachmentTile } from './attachments';
import { ReactionChips, ReactionPicker, type Reactions } from './reactions';
import { TimelineLine } from './sections';

export const attachmentsShown = 4;

export function Description({ html, open, onToggle }: { html: string; open: boolean; onToggle: () => void }) {
  return (
    <section className="block">
      <h2 className="bt">
        <span>
          {texts.description}
          {html === '' && <span className="bt-none"> · {texts.noDescription}</span>}
        </span>
        {html !== '' && (
          <button type="button" className="link-btn" aria-expanded={open} onClick={onToggle}>
            {open ? texts.showLess : texts.showMore}
          </button>
        )}
      </h2>
      {html !== '' && <div className={'desc' + (open ? ' open' : '')} dangerouslySetInnerHTML={{ __html: html }} />}
    </section>
  );
}

export function Attachments({ detail, all, onToggle, onView, onError }: { detail: IssueDetail; all: boolean; onToggle: () => void; onView: (id: number) => void; onError: (text: string) => void }) {
  const list = all ? detail.attachments : detail.attachments.slice(0, attachmentsShown);
  const pictures = list.filter((a) => a.image);
  const files = list.filter((a) => !a.image);
  return (
    <section className="block">
      <h2 className="bt">
        <span>{texts.attachments}</span>
        {detail.attachments.length > attachmentsShown && (
          <button type="button" className="link-btn" onClick={onToggle}>
            {all ? texts.showLess : texts.showAll(detail.attachments.length)}
          </button>
        )}
      </h2>
      {pictures.length > 0 && (
        <div className="att-pics">
          {pictures.map((a) => (
            <AttachmentTile key={a.id} attachment={a} tile onView={onView} onError={onError} />
          ))}
        </div>
      )}
      {files.length > 0 && (
        <div className="atts">
          {files.map((a) => (
            <AttachmentTile key={a.id} attachment={a} tile={false} onView={onView} onError={onError} />
          ))}
        </div>
      )}
    </section>
  );
}

export function Comments({ detail, html, all, now, reactions, onToggle }: { detail: IssueDetail; html: string[]; all: boolean; now: number; reactions: Reactions; onToggle: () => void }) {
  const count = detail.comments.length;
  const first = all ? 0 : count - 1;
  return (
    <section className="block">
      <h2 className="bt">
        <span>{all ? texts.comments : texts.latestComment}</span>
        {count > 1 && (
          <button type="button" className="link-btn" aria-expanded={all} onClick={onToggle}>
            {all ? texts.latestOnly : texts.allComments(count)}
          </button>
        )}
      </h2>
      <div className="stack cmts">
        {detail.comments.slice(first).map((comment, i) => (
          <div key={comment.id} className="cmt" data-journal={comment.id}>
            <Avatar name={comment.author} small />
            <div className="cmt-main">
              <div className="cby">
                <b>{comment.author}</b>
                {' · '}
                {ageAgo(comment.at, now)} <ReactionPicker journalId={comment.id} reactions={reactions} />
              </div>
              <div className="ctx" dangerouslySetInnerHTML={{ __html: html[first + i] ?? '' }} />
              <ReactionChips journalId={comment.id} reactions={reactions} />
            </div>
          </div>
        ))}
      </div>
    </section>
  );
}

export function ReminderStrip(props: { text: string; snoozes: string[]; open: boolean; picker: ReactNode; now: number; onDone: () => void; onLater: () => void }) {
  const { text, snoozes, open, picker, now, onDone, onLater } = props;
  const pushed = snoozes.length >= 2;
  return (
    <div className="time-row" title={pushed ? `${text}.\n${texts.pushedOn(snoozes.map((at) => tipDay(at, now)))}` : undefined}>
      {icons.bell()}
      <span>{pushed ? texts.pushedLine(snoozes.length) : text}</span>
      <button type="button" className="btn" onClick={onDone}>
        {texts.done}
      </button>
      <span className="rm-anchor">
        <button type="button" className="btn" aria-expanded={open} onClick={onLater}>
          {texts.later}
        </button>
        {open && picker}
      </span>
    </div>
  );
}

/** What changed since the user last looked, line by line. */
export function SinceLastLook({ item, now }: { item: Item; now: number }) {
  if (!item.unread || item.unread.lines.length === 0) return null;
  return (
    <section className="block">
      <h2 className="bt">{texts.sinceLastLook}</h2>
      <div className="stack">
        {item.unread.lines.map((line, i) => (
          <TimelineLine key={i} text={line.text} time={ageShort(line.at, now)} />
        ))}
      </div>
    </section>
  );
}

/** The ticket's changes still in the outbox. */
export function WaitingChanges({ changes }: { changes: readonly OutboxView[] }) {
  if (changes.length === 0) return null;
  return (
    <section className="block">
      <h2 className="bt">
        <span>{texts.waitingToSend}</span>
      </h2>
      <WaitingList changes={changes} />
    </section>
  );
}
