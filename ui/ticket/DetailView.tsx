// The screen of one ticket: header actions, fields editable in place, why it needs the
// user, the text with pictures and code, attachments, subtasks, comments with reactions,
// the companion's proposals for it and its changes still waiting to be sent.
import { useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { IssueDetail, Item, Proposal, TicketUpdate, UpdateOptions } from '../shell/contract';
import type { DetailViewProps } from '../shell/slots';
import type { ChangeField } from '../text';
import { bridge } from '../shell/bridge';
import { Avatar } from '../shell/Avatar';
import { OutboxContext, WidgetContext } from '../shell/contexts';
import { dragRegion } from '../shell/drag';
import { ageAgo, ageShort, formatHours, fullWhen, inWhenText, isMac, parseHours, reminderStripText, shortDate, tipDay } from '../shell/format';
import { rejectionText } from '../shell/native';
import { readPinned, writePinned } from '../shell/storage';
import { FieldPicker, type PickerId, type PickerOption } from '../forms/FieldPicker';
import { UpdateSheet } from '../forms/UpdateSheet';
import { ReminderPicker } from '../forms/ReminderPicker';
import { lastOpenedBefore, recordHabit, snoozesSinceDone, useHabits } from '../forms/habits';
import { isEditable, trackSaving } from '../queue/clock';
import { WaitingList } from '../queue/WaitingSheet';
import { icons } from '../style/icons';
import { texts } from '../text';
import { AttachmentTile, PictureViewer } from './attachments';
import { fillPictures, handleBodyClick } from './body';
import { highlightCode } from './code';
import { FieldRow, InlineField, estimateText, parentText, pointsText, shownValue } from './fields';
import { ProposalLines } from './proposals';
import { ReactionChips, ReactionPicker, useReactions, type Reactions } from './reactions';
import { ResumeBlock, SubtaskList, TimelineLine } from './sections';
import { SubjectText } from './SubjectText';

export const flashMs = 2_000;
export const attachmentsShown = 4;

type Copied = 'id' | 'link' | 'summary';

export const openedAfterMs = 2_000;
export const seenAfterMs = 2_000;
export const confirmMs = 2_000;

type ReminderPlace = 'bell' | 'later';

/** The update a field save sends: every field unchanged but the one picked. */
export function fieldUpdate(change: Partial<TicketUpdate>): TicketUpdate {
  return { statusId: null, assigneeId: null, priorityId: null, authorId: null, note: '', hours: null, files: [], ...change };
}

/** What Mod+D does for an item: undo a noted mark, mark noted, or nothing. */
export function acceptToggle(item: Item): boolean | null {
  if (item.accepted) return false;
  const kind = item.needsYou?.kind;
  return kind === 'commented' || kind === 'mentioned' ? true : null;
}

const named = (list: readonly { id: number; name: string }[]): PickerOption[] => list.map((e) => ({ id: e.id, name: e.name }));

export function DetailView(props: DetailViewProps) {
  const { id, handOver, now, meName, shown, reminders, onReminders, onBack, onNew, onOpen } = props;
  const widget = useContext(WidgetContext);
  const [detail, setDetail] = useState<IssueDetail | null>(null);
  const [options, setOptions] = useState<UpdateOptions | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const [savingField, setSavingField] = useState<ChangeField | null>(null);
  const [viewerId, setViewerId] = useState<number | null>(null);
  const [commentsAll, setCommentsAll] = useState(false);
  const [descriptionOpen, setDescriptionOpen] = useState(true);
  const [attachmentsAll, setAttachmentsAll] = useState(false);
  const [pinned, setPinned] = useState(() => readPinned().includes(id));
  const [copied, setCopied] = useState<ReadonlySet<Copied>>(new Set());
  const habits = useHabits();
  const [lastOpened] = useState(() => lastOpenedBefore(habits, id, now));
  const [reminderPicker, setReminderPicker] = useState<ReminderPlace | null>(null);
  const [confirmation, setConfirmation] = useState<string | null>(null);
  const alive = useRef(true);
  const shownId = useRef(id);
  const body = useRef<HTMLDivElement>(null);
  const flashTimers = useRef(new Map<Copied, ReturnType<typeof setTimeout>>());
  const [sheetOpen, setSheetOpen] = useState(false);
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const outbox = useContext(OutboxContext);
  const waiting = useMemo(() => outbox.filter((c) => c.issueId === id), [outbox, id]);

  const current = () => alive.current && shownId.current === id;

  const requestOptions = useCallback(
    (clear: boolean) => {
      if (clear) setOptions(null);
      bridge.updateOptions(id).then(
        (answer) => alive.current && setOptions(answer),
        () => undefined,
      );
    },
    [id],
  );

  useEffect(() => {
    alive.current = true;
    shownId.current = id;
    bridge.openIssue(id).then(
      (answer) => {
        if (!alive.current) return;
        setDetail(answer);
        requestOptions(true);
      },
      (e: unknown) => alive.current && setError(rejectionText(e)),
    );
    bridge.proposals().then(
      (list) => {
        if (!alive.current || !Array.isArray(list)) return;
        setProposals(list.filter((p) => p.issueId === id).sort((a, b) => b.id - a.id));
      },
      () => undefined,
    );
    const timers = flashTimers.current;
    return () => {
      alive.current = false;
      timers.forEach(clearTimeout);
      bridge.forgetOptions(id);
    };
  }, [id, requestOptions]);

  const item = detail?.item ?? null;
  const reminder = reminders.find((r) => r.issueId === id) ?? null;
  const due = reminder !== null && Date.parse(reminder.at) <= now;
  const unseen = due && reminder.seenAt === null;

  // the ticket counts as opened once it stayed in sight for a moment
  useEffect(() => {
    if (!shown) return;
    const timer = setTimeout(() => recordHabit('opened', id), openedAfterMs);
    return () => clearTimeout(timer);
  }, [shown, id]);

  useEffect(() => {
    if (!shown || !unseen) return;
    const timer = setTimeout(
      () =>
        bridge.markReminderSeen(id).then(
          (list) => alive.current && onReminders(list),
          () => undefined,
        ),
      seenAfterMs,
    );
    return () => clearTimeout(timer);
  }, [shown, unseen, id, onReminders]);

  useEffect(() => {
    if (confirmation === null) return;
    const timer = setTimeout(() => alive.current && setConfirmation(null), confirmMs);
    return () => clearTimeout(timer);
  }, [confirmation]);

  const pickReminder = (at: string) => {
    setReminderPicker(null);
    const subject = item?.subject ?? reminder?.subject;
    const project = item?.project ?? reminder?.project;
    if (subject === undefined || project === undefined) return;
    bridge.setReminder(id, at, subject, project).then((list) => {
      if (!alive.current) return;
      onReminders(list);
      setConfirmation(texts.remindConfirm(inWhenText(at, Date.now())));
    }, fail);
  };

  const removeReminder = () => {
    setReminderPicker(null);
    bridge.clearReminder(id).then((list) => alive.current && onReminders(list), fail);
  };
  const toggleReminderPicker = (place: ReminderPlace) => setReminderPicker((open) => (open === place ? null : place));
  const canRemind = detail !== null || reminder !== null;
  const reactions = useReactions(id, detail !== null, item?.updatedOn ?? '');

  const descriptionHtml = useMemo(() => highlightCode(detail?.descriptionHtml ?? ''), [detail?.descriptionHtml]);
  const commentsHtml = useMemo(() => (detail?.comments ?? []).map((c) => highlightCode(c.html)), [detail?.comments]);

  useEffect(() => {
    fillPictures(body.current);
  }, [detail, commentsAll]);

  const flash = useCallback((which: Copied) => {
    const timers = flashTimers.current;
    clearTimeout(timers.get(which));
    setCopied((old) => new Set(old).add(which));
    timers.set(
      which,
      setTimeout(() => {
        timers.delete(which);
        if (!alive.current) return;
        setCopied((old) => {
          const next = new Set(old);
          next.delete(which);
          return next;
        });
      }, flashMs),
    );
  }, []);

  const fail = useCallback((e: unknown) => alive.current && setError(rejectionText(e)), []);
  const copyId = () => bridge.copyText('#' + id).then(() => alive.current && flash('id'), fail);
  const copyLink = useCallback(() => bridge.copyLink(id).then(() => alive.current && flash('link'), fail), [id, flash, fail]);
  const copySummary = useCallback(() => bridge.copyForChat(id).then(() => alive.current && flash('summary'), fail), [id, flash, fail]);
  // a failed open is said: the user pressed a button and nothing else would show
  const openInQv = useCallback(() => bridge.openInQv(id).catch(fail), [id, fail]);
  const openInTeam = () => bridge.openInTeam(id).catch(fail);

  const togglePin = useCallback(() => {
    const list = readPinned();
    const next = list.includes(id) ? list.filter((x) => x !== id) : [id, ...list];
    writePinned(next);
    setPinned(next.includes(id));
  }, [id]);

  const setAccepted = useCallback(
    (on: boolean) =>
      bridge.setAccepted(id, on).then((answer) => {
        if (alive.current) setDetail(answer);
      }, fail),
    [id, fail],
  );

  const saveField = (field: ChangeField, change: Partial<TicketUpdate>, expected: string) => {
    setSavingField(field);
    setError(null);
    setHint(null);
    trackSaving(id, bridge.updateTicket(id, fieldUpdate(change), true))
      .then(
        (result) => {
          if (!current()) return;
          if (result.detail === null) {
            setError(texts.sentNotReloaded);
            return;
          }
          setDetail(result.detail);
          if (result.queued) return;
          requestOptions(false);
          if (shownValue(result.detail.item, field) !== expected) setHint(texts.notChanged(field));
        },
        (e: unknown) => {
          if (current()) setError(rejectionText(e));
        },
      )
      .finally(() => {
        if (current()) setSavingField(null);
      });
  };

  // keys while the reply sheet is closed
  useEffect(() => {
    if (sheetOpen) return;
    const onKey = (event: KeyboardEvent) => {
      // a sheet over the view (feedback) owns the keys
      if (event.defaultPrevented || document.querySelector('.sheet') !== null) return;
      const mod = event.metaKey || event.ctrlKey;
      const key = event.key.toLowerCase();
      const take = () => event.preventDefault();
      if (event.key === 'Escape') {
        take();
        if (reminderPicker !== null) setReminderPicker(null);
        else if (viewerId === null) onBack();
        else setViewerId(null);
        return;
      }
      if (!mod || event.altKey) return;
      if (key === 'l' && !event.shiftKey) {
        take();
        if (canRemind) setReminderPicker((open) => (open === 'bell' ? null : 'bell'));
        return;
      }
      if (event.shiftKey) {
        if (key === 'c') {
          take();
          copyLink();
        }
        return;
      }
      if (key === 'c') {
        const selected = (window.getSelection()?.toString() ?? '') !== '' || isEditable(event.target);
        if (selected) return;
        take();
        copySummary();
      } else if (key === 'o') {
        take();
        openInQv();
      } else if (key === 'p') {
        take();
        togglePin();
      } else if (key === 'n') {
        take();
        onNew();
      } else if (key === 'd' && item) {
        const on = acceptToggle(item);
        if (on === null) return;
        take();
        setAccepted(on);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [sheetOpen, viewerId, reminderPicker, canRemind, item, onBack, onNew, copyLink, copySummary, openInQv, togglePin, setAccepted]);

  const reminderLabel = confirmation ?? (reminder !== null ? texts.reminderOn(fullWhen(reminder.at)) : texts.remindMe);
  const viewed = detail?.attachments.find((a) => a.id === viewerId) ?? null;
  const copyLinkTitle = isMac ? `${texts.copyLink} ⇧⌘C` : `${texts.copyLink} (Ctrl+Shift+C)`;

  return (
    <div className="pop">
      <div className="dhdr" {...dragRegion(widget)}>
        <button type="button" className="back" onClick={onBack}>
          {icons.chevLeft()}
          {texts.queue}
        </button>
        <span className="dhdr-acts">
          <button type="button" className="did" title={texts.copyId(id)} onClick={copyId}>
            {copied.has('id') ? texts.copied : '#' + id}
          </button>
          <button type="button" className="icon-btn" aria-label={pinned ? texts.unpin : texts.pin} aria-pressed={pinned} onClick={togglePin}>
            {pinned ? icons.pinned() : icons.pin()}
          </button>
          <span className="rm-anchor">
            <button
              type="button"
              className="icon-btn"
              aria-label={reminderLabel}
              title={reminderLabel + (isMac ? ' ⌘L' : ' (Ctrl+L)')}
              aria-pressed={reminder !== null}
              disabled={!canRemind}
              onClick={() => toggleReminderPicker('bell')}
            >
              {confirmation !== null ? <span className="drawn">{icons.check()}</span> : reminder !== null ? icons.bellOn() : icons.bell()}
            </button>
            {reminderPicker === 'bell' && (
              <ReminderPicker
                id={id}
                now={now}
                onPick={pickReminder}
                onRemove={reminder !== null ? removeReminder : undefined}
                onClose={() => setReminderPicker(null)}
              />
            )}
          </span>
          <button
            type="button"
            className="icon-btn"
            aria-label={copied.has('link') ? texts.linkCopied : texts.copyLink}
            title={copyLinkTitle}
            onClick={copyLink}
          >
            {copied.has('link') ? <span className="drawn">{icons.check()}</span> : icons.link()}
          </button>
          <button type="button" className="icon-btn accent" aria-label={texts.openInTarnquillet} title={texts.openInTarnquillet} onClick={openInQv}>
            {icons.external()}
          </button>
        </span>
      </div>
      {error !== null && (
        <div className="error" role="alert">
          {error}
        </div>
      )}
      <div
        ref={body}
        className="dbody"
        onClick={(event) => handleBodyClick(event, { onError: (text) => alive.current && setError(text), onView: setViewerId })}
      >
        {due && reminder !== null && (
          <ReminderStrip
            text={reminderStripText(reminder, now)}
            snoozes={snoozesSinceDone(habits, id).map((h) => h.at)}
            open={reminderPicker === 'later'}
            picker={<ReminderPicker id={id} now={now} onPick={pickReminder} onClose={() => setReminderPicker(null)} />}
            onDone={removeReminder}
            onLater={() => toggleReminderPicker('later')}
          />
        )}
        {detail && item && (
          <>
            <ProposalLines proposals={proposals} now={now} />
            <div className="stack">
              <div className="kicker">{texts.kicker(item.tracker, item.project)}</div>
              <h1 className="title">
                <SubjectText text={item.subject} />
              </h1>
            </div>
            {hint !== null && <div className="hint">{hint}</div>}
            <Banner item={item} now={now} onAccept={setAccepted} />
            <Fields
              item={item}
              options={options}
              meName={meName}
              savingField={savingField}
              handOver={handOver}
              onOpen={onOpen}
              onSave={saveField}
            />
            {lastOpened !== null && <ResumeBlock issueId={id} comments={detail.comments} now={now} />}
            {item.unread && item.unread.lines.length > 0 && (
              <section className="block">
                <h2 className="bt">{texts.sinceLastLook}</h2>
                <div className="stack">
                  {item.unread.lines.map((line, i) => (
                    <TimelineLine key={i} text={line.text} time={ageShort(line.at, now)} />
                  ))}
                </div>
              </section>
            )}
            <Description html={descriptionHtml} open={descriptionOpen} onToggle={() => setDescriptionOpen((o) => !o)} />
            {detail.attachments.length > 0 && (
              <Attachments
                detail={detail}
                all={attachmentsAll}
                onToggle={() => setAttachmentsAll((a) => !a)}
                onView={setViewerId}
                onError={(text) => alive.current && setError(text)}
              />
            )}
            {detail.children.length > 0 && <SubtaskList id={id} children={detail.children} meName={meName} onOpen={onOpen} />}
            {detail.comments.length > 0 && (
              <Comments detail={detail} html={commentsHtml} all={commentsAll} now={now} reactions={reactions} onToggle={() => setCommentsAll((a) => !a)} />
            )}
            {waiting.length > 0 && (
              <section className="block">
                <h2 className="bt">
                  <span>{texts.waitingToSend}</span>
                </h2>
                <WaitingList changes={waiting} />
              </section>
            )}
          </>
        )}
      </div>
      <div className="actions">
        <button type="button" className="btn pri" disabled={detail === null} onClick={() => setSheetOpen(true)}>
          {texts.update}
        </button>
        <button type="button" className="btn" title={isMac ? undefined : 'Ctrl+C'} onClick={copySummary}>
          {icons.copy()}
          {copied.has('summary') ? texts.copied : texts.copySummary}
          {isMac && <kbd>⌘C</kbd>}
        </button>
        <span className="actions-gap" />
        <button type="button" className="icon-btn" aria-label={texts.openInTeam} title={texts.openInTeam} onClick={openInTeam}>
          {icons.team()}
        </button>
        <button type="button" className="icon-btn" aria-label={texts.openInTarnquillet} title={texts.openInTarnquillet} onClick={openInQv}>
          {icons.external()}
        </button>
      </div>
      {viewed && <PictureViewer attachment={viewed} onClose={() => setViewerId(null)} />}
      {sheetOpen && (
        <UpdateSheet
          id={id}
          options={options}
          onClose={() => setSheetOpen(false)}
          onSaved={(saved, timeError) => {
            if (!current()) return;
            if (saved !== null) setDetail(saved);
            setSheetOpen(false);
            requestOptions(true);
            if (timeError !== null) setError(texts.timeNotLogged(timeError));
            else setError(saved === null ? texts.sentNotReloaded : null);
          }}
        />
      )}
    </div>
  );
}

function Banner({ item, now, onAccept }: { item: Item; now: number; onAccept: (on: boolean) => void }) {
  if (item.accepted) {
    return (
      <div className="accepted-line">
        {texts.acceptedLine}{' '}
        <button type="button" className="link-btn" onClick={() => onAccept(false)}>
          {texts.undo}
        </button>
      </div>
    );
  }
  const reason = item.needsYou;
  if (!reason) return null;
  const canAccept = reason.kind === 'commented' || reason.kind === 'mentioned';
  return (
    <div className="banner">
      <span className="dot-s" />
      <span className="btext">
        <span className="flag">{texts.yourMove}</span>
        {' · '}
        {texts.reasonAt(reason.text, ageAgo(reason.at, now))}
      </span>
      {canAccept && (
        <button type="button" className="link-btn" onClick={() => onAccept(true)}>
          {texts.accept}
        </button>
      )}
    </div>
  );
}

interface FieldsProps {
  item: Item;
  options: UpdateOptions | null;
  meName: string;
  savingField: ChangeField | null;
  handOver: boolean;
  onOpen: (id: number) => void;
  onSave: (field: ChangeField, change: Partial<TicketUpdate>, expected: string) => void;
}

function Fields({ item, options, meName, savingField, handOver, onOpen, onSave }: FieldsProps) {
  const busy = savingField !== null;
  // hand-over opens the assignee picker once, when the options first arrive
  const handOverDone = useRef(false);
  const openAssignee = handOver && options !== null && !handOverDone.current;
  useEffect(() => {
    if (openAssignee) handOverDone.current = true;
  }, [openAssignee]);

  const picker = (field: ChangeField, label: string, name: string, current: PickerId | null, list: PickerOption[], toChange: (id: PickerId) => Partial<TicketUpdate>, extra: Partial<{ people: boolean; suggested: PickerOption[]; startOpen: boolean; children: ReactNode }> = {}) => (
    <FieldPicker
      label={label}
      name={name}
      current={current}
      options={list}
      disabled={busy}
      scrolls
      {...extra}
      onPick={(picked, pickedName) => onSave(field, toChange(picked), pickedName)}
    />
  );

  const row = (field: ChangeField, label: string, unset: boolean, content: ReactNode) => (
    <FieldRow key={field} label={label} unset={unset} saving={savingField === field}>
      {content}
    </FieldRow>
  );

  const statusPill = <span className="pill">{item.status}</span>;
  const sprintName = item.sprint?.name ?? texts.none;
  const showSprint = item.sprint !== undefined || options?.sprints !== undefined;
  const showPoints = item.sprint !== undefined || item.storyPoints !== undefined || options?.storyPoints !== undefined;
  const pointsUnknown = item.storyPoints === undefined && item.sprint === undefined;
  const pointsShown = pointsUnknown ? texts.pointsUnknown : pointsText(item.storyPoints);
  const dueShown = item.dueDate ? shortDate(item.dueDate) : texts.none;
  const estimateShown = estimateText(item.estimatedHours);
  const assigneeName = item.assigneeIsMe ? texts.you : (item.assignee ?? texts.nobody);
  const assigneeFace = item.assigneeIsMe ? <Avatar name={meName} small me /> : item.assignee ? <Avatar name={item.assignee} small /> : null;
  const noneEntry: PickerOption = { id: '', name: texts.none };
  const suggested: PickerOption[] = (options?.suggested ?? []).map((s) => ({ id: s.id, name: s.name, why: s.why }));
  const authors = options ? named(options.members) : [];
  if (options && !authors.some((m) => m.id === options.authorId)) authors.push({ id: options.authorId, name: item.author });

  return (
    <div className="facts">
      <div className="fgroup">
        {row('status', texts.status, false, options ? picker('status', texts.status, item.status, options.statusId, named(options.statuses), (v) => ({ statusId: Number(v) }), { children: statusPill }) : statusPill)}
        {row('priority', texts.priority, false, options ? picker('priority', texts.priority, item.priority, options.priorityId, named(options.priorities), (v) => ({ priorityId: Number(v) })) : item.priority)}
        {row(
          'due',
          texts.due,
          !item.dueDate,
          options ? (
            <InlineField<string>
              label={texts.due}
              shown={dueShown}
              start={item.dueDate ?? ''}
              kind="date"
              disabled={busy}
              parse={(text) => text}
              onSave={(value) => {
                if (value === item.dueDate) return;
                onSave('due', { dueDate: value }, value ?? texts.none);
              }}
            />
          ) : (
            dueShown
          ),
        )}
        {showSprint &&
          row(
            'sprint',
            texts.sprint,
            !item.sprint,
            options ? picker('sprint', texts.sprint, sprintName, item.sprint?.id ?? '', [noneEntry, ...named(options.sprints ?? [])], (v) => ({ sprintId: v === '' ? null : Number(v) })) : sprintName,
          )}
        {showPoints &&
          row(
            'storyPoints',
            texts.storyPoints,
            pointsUnknown || item.storyPoints === undefined,
            options ? (
              picker(
                'storyPoints',
                texts.storyPoints,
                pointsShown,
                pointsUnknown ? null : (item.storyPoints ?? ''),
                [noneEntry, ...(options.storyPoints ?? []).map((p) => ({ id: p, name: pointsText(p) }))],
                (v) => ({ storyPoints: v === '' ? null : Number(v) }),
                pointsUnknown ? { children: <span className="n" data-tip={texts.pointsUnknownTip}>{pointsShown}</span> } : {},
              )
            ) : (
              <span data-tip={pointsUnknown ? texts.pointsUnknownTip : undefined}>{pointsShown}</span>
            ),
          )}
        {row(
          'estimate',
          texts.estimate,
          item.estimatedHours === undefined,
          options ? (
            <InlineField<number>
              label={texts.estimate}
              shown={estimateShown}
              start={item.estimatedHours === undefined ? '' : formatHours(item.estimatedHours)}
              kind="text"
              hint={texts.estimateHint}
              disabled={busy}
              parse={(text) => parseHours(text, null)}
              onSave={(value) => {
                if (value !== null && value === item.estimatedHours) return;
                if (value === null && item.estimatedHours === undefined) return;
                onSave('estimate', { estimatedHours: value }, estimateText(value));
              }}
            />
          ) : (
            estimateShown
          ),
        )}
      </div>
      <div className="fgroup">
        {row(
          'assignee',
          texts.assignee,
          !item.assigneeIsMe && !item.assignee,
          options ? (
            picker('assignee', texts.assignee, assigneeName, options.assigneeId, named(options.members), (v) => ({ assigneeId: Number(v) }), {
              people: true,
              suggested,
              startOpen: openAssignee,
              children: (
                <>
                  {assigneeFace}
                  <span className="n">{assigneeName}</span>
                </>
              ),
            })
          ) : (
            <>
              {assigneeFace} {assigneeName}
            </>
          ),
        )}
        {row(
          'author',
          texts.author,
          false,
          options ? (
            picker('author', texts.author, item.author, options.authorId, authors, (v) => ({ authorId: Number(v) }), {
              people: true,
              suggested,
              children: (
                <>
                  <Avatar name={item.author} small />
                  <span className="n">{item.author}</span>
                </>
              ),
            })
          ) : (
            <>
              <Avatar name={item.author} small /> {item.author}
            </>
          ),
        )}
        <FieldRow label={texts.parent} unset={!item.parent}>
          {item.parent ? (
            <button type="button" className="link fact-link" onClick={() => item.parent && onOpen(item.parent.id)}>
              {parentText(item.parent)}
            </button>
          ) : (
            texts.none
          )}
        </FieldRow>
        <FieldRow label={texts.lastChange}>{tipDay(item.updatedOn)}</FieldRow>
      </div>
    </div>
  );
}

function Description({ html, open, onToggle }: { html: string; open: boolean; onToggle: () => void }) {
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

function Attachments({ detail, all, onToggle, onView, onError }: { detail: IssueDetail; all: boolean; onToggle: () => void; onView: (id: number) => void; onError: (text: string) => void }) {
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

function Comments({ detail, html, all, now, reactions, onToggle }: { detail: IssueDetail; html: string[]; all: boolean; now: number; reactions: Reactions; onToggle: () => void }) {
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

function ReminderStrip(props: { text: string; snoozes: string[]; open: boolean; picker: ReactNode; onDone: () => void; onLater: () => void }) {
  const { text, snoozes, open, picker, onDone, onLater } = props;
  const pushed = snoozes.length >= 2;
  return (
    <div className="time-row" title={pushed ? `${text}.\n${texts.pushedOn(snoozes.map((at) => tipDay(at)))}` : undefined}>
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
