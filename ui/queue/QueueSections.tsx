// The queue's sections below the plan, each a heading over its rows: reminders, pinned,
// updated, your move with the put-off fold, up for grabs, in progress, waiting for a reply,
// everything else, scheduled, and the server's own search hits.
import type { ReactNode } from 'react';
import type { Item } from '../shell/contract';
import { stampText, untilOfAll } from '../shell/format';
import { icons } from '../style/icons';
import { texts } from '../text';
import type { DrawRow } from './rows';
import { updatedShown, type Sections } from './sections';
import type { SearchResult } from './useQueueData';

export type Folds = { updated: boolean; putOff: boolean; rest: boolean; scheduled: boolean };

function Heading({ className = 'sec', text, count, countClass = 'count', children }: { className?: string; text: string; count?: number; countClass?: string; children?: ReactNode }) {
  return (
    <div className={className}>
      <span>
        {text} {count !== undefined && <span className={countClass}>{count}</span>}
      </span>
      {children}
    </div>
  );
}

function FoldHeading({ className, text, count, open, onToggle }: { className: string; text: string; count: number; open: boolean; onToggle: () => void }) {
  return (
    <button type="button" className={className} aria-expanded={open} onClick={onToggle}>
      <span className={'chev' + (open ? ' open' : '')}>{icons.chevRight()}</span>
      <span>
        {text} <span className="count">{count}</span>
      </span>
    </button>
  );
}

function FoldButton({ open, onToggle, children }: { open: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <button type="button" className="put-off" aria-expanded={open} onClick={onToggle}>
      <span className={'chev' + (open ? ' open' : '')}>{icons.chevRight()}</span>
      {children}
    </button>
  );
}

/** A plain section: a heading with the count over its rows; nothing without rows. */
export function RowsSection({ title, items, row, className, countClass }: { title: string; items: readonly Item[]; row: DrawRow; className?: string; countClass?: string }) {
  if (items.length === 0) return null;
  return (
    <section>
      <Heading className={className} text={title} count={items.length} countClass={countClass} />
      {items.map((item) => row(item))}
    </section>
  );
}

export function UpdatedSection({ sections, open, searching, row, onFold, onMarkAllRead }: { sections: Sections; open: boolean; searching: boolean; row: DrawRow; onFold: () => void; onMarkAllRead: () => void }) {
  if (sections.updated.length === 0) return null;
  return (
    <section>
      <Heading className="sec updated" text={texts.updatedSection} count={sections.updated.length}>
        <button type="button" className="sec-act" onClick={onMarkAllRead}>
          {texts.markAllRead}
        </button>
      </Heading>
      {sections.shownUpdated.map((item) => row(item))}
      {sections.updated.length > updatedShown && !searching && (
        <FoldButton open={open} onToggle={onFold}>
          {texts.moreChanges(sections.updated.length - updatedShown)}
        </FoldButton>
      )}
    </section>
  );
}

export function MoveSection(props: {
  sections: Sections;
  putOffOpen: boolean;
  newestFirst: boolean;
  skips: readonly { issueId: number; until: string; at?: string | null }[];
  now: number;
  row: DrawRow;
  onOrder: () => void;
  onFoldPutOff: () => void;
  onBringBack: (id: number) => void;
}) {
  const { sections, putOffOpen, newestFirst, skips, now, row } = props;
  const moveEmpty = sections.move.length === 0;
  const moveQuiet = moveEmpty && sections.putOff.length > 0;
  const anyMoveAbove = [...sections.planned, ...sections.reminded, ...sections.pinned].some((i) => i.bucket === 'move');
  const putOffUntil = untilOfAll(
    sections.putOff.map((item) => skips.find((s) => s.issueId === item.id)?.until ?? ''),
    now,
  );
  // the user's move is all above (in the plan, a reminder or a pin): an empty red band here
  // would read as "nothing is mine"
  if (moveEmpty && sections.putOff.length === 0 && anyMoveAbove) return null;
  return (
    <section>
      <Heading className={moveQuiet ? 'sec' : 'sec move'} text={texts.yourMove} count={moveQuiet ? undefined : sections.move.length} countClass="count move">
        {sections.move.length > 1 && (
          <button type="button" className="sec-act" onClick={props.onOrder}>
            {newestFirst ? texts.newestFirst : texts.oldestFirst}
          </button>
        )}
      </Heading>
      {moveEmpty && !anyMoveAbove && <div className="empty">{sections.searching ? texts.noMatch : texts.nothingNeedsYou}</div>}
      {sections.move.map((item) => row(item))}
      {sections.putOff.length > 0 && (
        <>
          <FoldButton open={putOffOpen} onToggle={props.onFoldPutOff}>
            {texts.putOff(sections.putOff.length, putOffUntil)}
          </FoldButton>
          {putOffOpen &&
            sections.putOff.map((item) => {
              const skip = skips.find((s) => s.issueId === item.id);
              return row(item, {
                remind: false,
                restore: { title: skip?.at ? texts.putOffAt(stampText(skip.at, now)) : texts.bringBack, run: props.onBringBack },
              });
            })}
        </>
      )}
    </section>
  );
}

export function GrabsSection({ grabbed, error, row, onTake }: { grabbed: readonly Item[]; error: string | null; row: DrawRow; onTake: (item: Item) => void }) {
  if (grabbed.length === 0) return null;
  return (
    <section>
      <Heading text={texts.upForGrabs} count={grabbed.length} />
      {error && <div className="error">{error}</div>}
      {grabbed.map((item) => row(item, { remind: false, restore: { title: texts.takeTitle, label: texts.take, run: () => onTake(item) } }))}
    </section>
  );
}

export function AskedSection({ asked, row, onStop }: { asked: Sections['asked']; row: DrawRow; onStop: (id: number) => void }) {
  if (asked.length === 0) return null;
  return (
    <section>
      <Heading text={texts.waitingSection} count={asked.length} />
      {asked.map(({ item, days }) =>
        row(item, {
          remind: false,
          planned: { line: texts.waitingSince(days), more: [], age: texts.days(days), stalled: false, dot: false },
          restore: { title: texts.stopWaitingLabel, label: texts.stopWaiting, run: onStop },
        }),
      )}
    </section>
  );
}

export function FoldedSection({ title, items, open, row, onToggle }: { title: string; items: readonly Item[]; open: boolean; row: DrawRow; onToggle: () => void }) {
  if (items.length === 0) return null;
  return (
    <section>
      <FoldHeading className="sec rest" text={title} count={items.length} open={open} onToggle={onToggle} />
      {open && items.map((item) => row(item))}
    </section>
  );
}

/** The tickets the server found beyond the user's own, while the search asks it. */
export function ServerHits({ result, query, outside, row }: { result: SearchResult; query: string; outside: readonly Item[]; row: DrawRow }) {
  const hits = result.term === query ? result.items : null;
  return (
    <section>
      <Heading text={texts.inTarnquillet} count={hits !== null ? outside.length : undefined} />
      {result.term !== query ? (
        <div className="empty">{texts.searchingTarnquillet}</div>
      ) : hits === null ? (
        <div className="empty">{texts.searchFailed}</div>
      ) : outside.length === 0 ? (
        <div className="empty">{texts.noOtherTickets}</div>
      ) : null}
      {outside.map((item) => row(item))}
    </section>
  );
}
