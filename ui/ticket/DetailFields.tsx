// The ticket's facts: why it needs the user (or the noted mark), and every field, editable in
// place once the options are known; a hand-over opens the assignee list by itself.
import { useEffect, useRef, type ReactNode } from 'react';
import type { Item, TicketUpdate, UpdateOptions } from '../shell/contract';
import type { ChangeField } from '../text';
import { Avatar } from '../shell/Avatar';
import { ageAgo, formatHours, parseHours, shortDate, tipDay } from '../shell/format';
import { FieldPicker, type PickerId, type PickerOption } from '../forms/FieldPicker';
import { texts } from '../text';
import { FieldRow, InlineField, estimateText, parentText, pointsText } from './fields';

const named = (list: readonly { id: number; name: string }[]): PickerOption[] => list.map((e) => ({ id: e.id, name: e.name }));

export function Banner({ item, now, onAccept }: { item: Item; now: number; onAccept: (on: boolean) => void }) {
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
  now: number;
  onOpen: (id: number) => void;
  onSave: (field: ChangeField, change: Partial<TicketUpdate>, expected: string) => void;
}

export function Fields({ item, options, meName, savingField, handOver, now, onOpen, onSave }: FieldsProps) {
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
  const dueShown = item.dueDate ? shortDate(item.dueDate, now) : texts.none;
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
        <FieldRow label={texts.lastChange}>{tipDay(item.updatedOn, now)}</FieldRow>
      </div>
    </div>
  );
}

