// The screen of one ticket: header actions, fields editable in place, why it needs the
// user, the text with pictures and code, attachments, subtasks, comments with reactions,
// the companion's proposals for it and its changes still waiting to be sent.
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import type { Reminder } from '../shell/contract';
import { OutboxContext } from '../shell/contexts';
import { reminderStripText } from '../shell/format';
import { UpdateSheet } from '../forms/UpdateSheet';
import { ReminderPicker } from '../forms/ReminderPicker';
import { habitsReady, lastOpenedBefore, snoozesSinceDone, useHabits } from '../forms/habits';
import { texts } from '../text';
import { PictureViewer } from './attachments';
import { fillPictures, handleBodyClick } from './body';
import { highlightCode } from './code';
import { ProposalLines } from './proposals';
import { useReactions } from './reactions';
import { ResumeBlock, SubtaskList } from './sections';
import { SubjectText } from './SubjectText';
import { DetailActions, DetailHeader } from './DetailBars';
import { Attachments, Comments, Description, ReminderStrip, SinceLastLook, WaitingChanges } from './DetailBody';
import { Banner, Fields } from './DetailFields';
import { useDetail } from './useDetail';
import { useDetailKeys } from './useDetailKeys';
import { useTicketActions, useTicketReminder } from './useTicketActions';

export { acceptToggle, fieldUpdate } from './update';
export { attachmentsShown } from './DetailBody';
export { confirmMs, flashMs, openedAfterMs, seenAfterMs } from './useTicketActions';

export interface DetailViewProps {
  id: number;
  handOver: boolean;
  now: number;
  meName: string;
  shown: boolean;
  reminders: Reminder[];
  onReminders: (list: Reminder[]) => void;
  onBack: () => void;
  onNew: () => void;
  onOpen: (id: number, handOver?: boolean) => void;
}

export function DetailView(props: DetailViewProps) {
  const { id, handOver, now, meName, shown, reminders, onReminders, onBack, onNew, onOpen } = props;
  const [viewerId, setViewerId] = useState<number | null>(null);
  const [commentsAll, setCommentsAll] = useState(false);
  const [descriptionOpen, setDescriptionOpen] = useState(true);
  const [attachmentsAll, setAttachmentsAll] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  const body = useRef<HTMLDivElement>(null);
  const habits = useHabits();
  // taken once, as soon as the habits have loaded (they may still be loading at the first open)
  const [lastOpened, setLastOpened] = useState(() => (habitsReady() ? lastOpenedBefore(habits, id, now) : undefined));
  useEffect(() => {
    if (lastOpened === undefined && habitsReady()) setLastOpened(lastOpenedBefore(habits, id, now));
  }, [habits, lastOpened, id, now]);
  const outbox = useContext(OutboxContext);
  const waiting = useMemo(() => outbox.filter((c) => c.issueId === id), [outbox, id]);

  const data = useDetail(id);
  const { detail, options, alive, fail, setError } = data;
  const item = detail?.item ?? null;
  const acts = useTicketActions(id, alive, fail);
  const remind = useTicketReminder({ id, item, reminders, now, shown, canLoad: detail !== null, alive, fail, onReminders });
  const reactions = useReactions(id, detail !== null, item?.updatedOn ?? '');
  const descriptionHtml = useMemo(() => highlightCode(detail?.descriptionHtml ?? ''), [detail?.descriptionHtml]);
  const commentsHtml = useMemo(() => (detail?.comments ?? []).map((c) => highlightCode(c.html)), [detail?.comments]);
  useEffect(() => {
    fillPictures(body.current);
  }, [detail, commentsAll]);

  const closeViewer = useCallback(() => setViewerId(null), []);
  useDetailKeys({ sheetOpen, viewerOpen: viewerId !== null, closeViewer, reminderPicker: remind.picker, setReminderPicker: remind.setPicker, canRemind: remind.canRemind, item, onBack, onNew, copyLink: acts.copyLink, copySummary: acts.copySummary, openInQv: acts.openInQv, togglePin: acts.togglePin, setAccepted: data.setAccepted });

  const showError = (text: string) => alive.current && setError(text);
  const viewed = detail?.attachments.find((a) => a.id === viewerId) ?? null;
  const closePicker = () => remind.setPicker(null);

  return (
    <div className="pop">
      <DetailHeader
        id={id}
        now={now}
        pinned={acts.pinned}
        copied={acts.copied}
        reminder={remind.reminder}
        confirmation={remind.confirmation}
        canRemind={remind.canRemind}
        picker={remind.picker}
        onBack={onBack}
        onCopyId={acts.copyId}
        onPin={acts.togglePin}
        onBell={() => remind.toggle('bell')}
        onPick={remind.pick}
        onRemove={remind.remove}
        onClosePicker={closePicker}
        onCopyLink={acts.copyLink}
        onOpenInQv={acts.openInQv}
      />
      {data.error !== null && (
        <div className="error" role="alert">
          {data.error}
        </div>
      )}
      <div ref={body} className="dbody" onClick={(event) => handleBodyClick(event, { onError: showError, onView: setViewerId })}>
        {remind.due && remind.reminder !== null && (
          <ReminderStrip
            text={reminderStripText(remind.reminder, now)}
            now={now}
            snoozes={snoozesSinceDone(habits, id).map((h) => h.at)}
            open={remind.picker === 'later'}
            picker={<ReminderPicker id={id} now={now} onPick={remind.pick} onClose={closePicker} />}
            onDone={remind.remove}
            onLater={() => remind.toggle('later')}
          />
        )}
        {detail && item && (
          <>
            <ProposalLines proposals={data.proposals} now={now} />
            <div className="stack">
              <div className="kicker">{texts.kicker(item.tracker, item.project)}</div>
              <h1 className="title">
                <SubjectText text={item.subject} />
              </h1>
            </div>
            {data.hint !== null && <div className="hint">{data.hint}</div>}
            <Banner item={item} now={now} onAccept={data.setAccepted} />
            <Fields item={item} options={options} meName={meName} savingField={data.savingField} handOver={handOver} now={now} onOpen={onOpen} onSave={data.saveField} />
            {lastOpened != null && <ResumeBlock issueId={id} comments={detail.comments} now={now} />}
            <SinceLastLook item={item} now={now} />
            <Description html={descriptionHtml} open={descriptionOpen} onToggle={() => setDescriptionOpen((o) => !o)} />
            {detail.attachments.length > 0 && <Attachments detail={detail} all={attachmentsAll} onToggle={() => setAttachmentsAll((a) => !a)} onView={setViewerId} onError={showError} />}
            {detail.children.length > 0 && <SubtaskList id={id} children={detail.children} meName={meName} onOpen={onOpen} />}
            {detail.comments.length > 0 && <Comments detail={detail} html={commentsHtml} all={commentsAll} now={now} reactions={reactions} onToggle={() => setCommentsAll((a) => !a)} />}
            <WaitingChanges changes={waiting} />
          </>
        )}
      </div>
      <DetailActions canUpdate={detail !== null} copied={acts.copied.has('summary')} onUpdate={() => setSheetOpen(true)} onCopySummary={acts.copySummary} onOpenInTeam={acts.openInTeam} onOpenInQv={acts.openInQv} />
      {viewed && <PictureViewer attachment={viewed} onClose={closeViewer} />}
      {sheetOpen && (
        <UpdateSheet
          id={id}
          options={options}
          lastJournal={detail?.lastJournal}
          onClose={() => setSheetOpen(false)}
          onSaved={(result) => {
            if (data.saved(result)) setSheetOpen(false);
          }}
        />
      )}
    </div>
  );
}
