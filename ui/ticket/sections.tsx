// Smaller blocks of the detail: timeline lines, where the user left off, subtasks.
import { useEffect, useId, useRef, useState } from 'react';
import type { Comment, LastEntry, Named, Subtask } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { Avatar } from '../shell/Avatar';
import { ageShort, formatHours, proposalDay } from '../shell/format';
import { icons } from '../style/icons';
import { texts } from '../text';
import { plainText } from './body';
import { SubjectText } from './SubjectText';

export function TimelineLine({ text, time }: { text: string; time: string }) {
  return (
    <div className="tl">
      <span className="tl-dot" />
      <span className="tl-t" title={text}>
        {text}
      </span>
      <span className="tl-x">{time}</span>
    </div>
  );
}

export function ResumeBlock({ issueId, comments, now }: { issueId: number; comments: readonly Comment[]; now: number }) {
  // taken once: the block says where the user left off when the view opened
  const [comment] = useState(() => [...comments].reverse().find((c) => c.mine) ?? null);
  const [entry, setEntry] = useState<LastEntry | null>(null);
  useEffect(() => {
    let live = true;
    bridge.lastOwnEntry(issueId).then(
      (answer) => live && setEntry(answer ?? null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [issueId]);
  if (!comment && !entry) return null;
  return (
    <section className="block">
      <h2 className="bt">{texts.resumeTitle}</h2>
      <div className="stack">
        {comment && <TimelineLine text={`${texts.resumeComment} · ${plainText(comment.html)}`} time={ageShort(comment.at, now)} />}
        {entry && (
          <TimelineLine
            text={texts.resumeTime(formatHours(entry.hours) || '0') + (entry.comments ? ` · ${entry.comments}` : '')}
            time={proposalDay(entry.spentOn, now)}
          />
        )}
      </div>
    </section>
  );
}

interface SubRow {
  id: number;
  subject: string;
  status: string | null;
  done: boolean | null;
  assignee: Named | null;
}

const fromChild = (child: Named): SubRow => ({ id: child.id, subject: child.name, status: null, done: null, assignee: null });
const fromSubtask = (sub: Subtask): SubRow => ({ ...sub });

export function SubtaskList({ id, children, meName, onOpen }: { id: number; children: readonly Named[]; meName: string; onOpen: (id: number) => void }) {
  const [rows, setRows] = useState<SubRow[]>(() => children.map(fromChild));
  const [answered, setAnswered] = useState(false);
  const titleId = useId();
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    bridge.subtasks(id).then(
      (list) => {
        if (!live.current) return;
        setRows(list.map(fromSubtask));
        setAnswered(true);
      },
      () => undefined,
    );
    return () => {
      live.current = false;
    };
  }, [id]);
  const closed = rows.filter((row) => row.done === true).length;
  return (
    <section className="block" role="group" aria-labelledby={titleId}>
      <h2 className="bt">
        <span>
          <span id={titleId}>{texts.subtasks}</span> <span className="sub-n">{rows.length}</span>
        </span>
        {answered && <span className="sub-closed">{texts.closedOf(closed, rows.length)}</span>}
      </h2>
      <div className="subs">
        {rows.map((row) => (
          <button key={row.id} type="button" className={'sub-row' + (row.done ? ' done' : '')} onClick={() => onOpen(row.id)}>
            <span className="sub-mark">{row.done === null ? null : row.done ? icons.ringCheck() : icons.ring()}</span>
            <span className="sub-subj">
              <SubjectText text={row.subject} />
            </span>
            {row.assignee ? (
              <Avatar name={row.assignee.name} small tip me={row.assignee.name === meName} />
            ) : (
              <span className="sub-gap" />
            )}
            <span className="sub-status">{row.status ?? ''}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
