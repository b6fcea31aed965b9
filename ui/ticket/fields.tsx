// The fields block of the detail: value texts, the row frame and the in-place text or
// date editor.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { ChangeField } from '../text';
import type { Item, Named } from '../shell/contract';
import { formatHours } from '../shell/format';
import { useDelayed } from '../queue/stability';
import { icons } from '../style/icons';
import { texts } from '../text';

export function pointsText(points: number | null | undefined): string {
  if (points === null || points === undefined) return texts.none;
  return String(points).replace('.', texts.decimalMark);
}

export function estimateText(hours: number | null | undefined): string {
  if (hours === null || hours === undefined) return texts.none;
  return texts.hoursUnit(formatHours(hours) || '0');
}

export function parentText(parent: Named): string {
  return parent.name ? `#${parent.id} ${parent.name}` : `#${parent.id}`;
}

/** A field's value as the detail shows it, for telling whether a save took. */
export function shownValue(item: Item, field: ChangeField): string {
  switch (field) {
    case 'status':
      return item.status;
    case 'priority':
      return item.priority;
    case 'assignee':
      return item.assignee ?? texts.nobody;
    case 'author':
      return item.author;
    case 'sprint':
      return item.sprint?.name ?? texts.none;
    case 'storyPoints':
      return pointsText(item.storyPoints);
    case 'due':
      return item.dueDate ?? texts.none;
    case 'estimate':
      return estimateText(item.estimatedHours);
  }
}

export function FieldRow({ label, unset = false, saving = false, children }: { label: string; unset?: boolean; saving?: boolean; children: ReactNode }) {
  const late = useDelayed(saving ? true : null);
  return (
    <>
      <div className="fl">{label}</div>
      <div className={'fv' + (unset ? ' unset' : '')}>
        {children}
        {late && (
          <span className="saving-note" role="status">
            {' '}
            {texts.savingNow}
          </span>
        )}
      </div>
    </>
  );
}

export interface InlineFieldProps<T> {
  label: string;
  shown: string;
  start: string;
  kind: 'date' | 'text';
  hint?: string;
  disabled: boolean;
  parse: (text: string) => T | null | 'invalid';
  onSave: (value: T | null) => void;
}

/** A value that turns into an input on click; Enter or leaving commits, Escape cancels. */
export function InlineField<T>({ label, shown, start, kind, hint, disabled, parse, onSave }: InlineFieldProps<T>) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const [invalid, setInvalid] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const wantFocus = useRef(false);
  const closed = useRef(false);

  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);

  // the button takes the focus back only once it is enabled again after the save
  useEffect(() => {
    if (editing || disabled || !wantFocus.current) return;
    wantFocus.current = false;
    button.current?.focus();
  }, [editing, disabled]);

  const begin = () => {
    closed.current = false;
    setText(start);
    setInvalid(false);
    setEditing(true);
  };
  const finish = (focus: boolean) => {
    closed.current = true;
    wantFocus.current = focus;
    setEditing(false);
  };
  const commit = (focus: boolean) => {
    if (closed.current) return;
    if (text === start || (kind === 'date' && text === '')) {
      finish(focus);
      return;
    }
    const value = parse(text);
    if (value === 'invalid') {
      setInvalid(true);
      return;
    }
    finish(focus);
    onSave(value);
  };

  if (!editing) {
    return (
      <button ref={button} type="button" className="fpick" aria-label={`${label}: ${shown}`} disabled={disabled} onClick={begin}>
        <span className="n">{shown}</span>
        {icons.chevDown()}
      </button>
    );
  }
  return (
    <span className="fedit">
      <input
        ref={input}
        type={kind === 'date' ? 'date' : 'text'}
        className={kind === 'date' ? 'select' : 'fld num'}
        inputMode={kind === 'date' ? undefined : 'decimal'}
        aria-label={label}
        aria-invalid={invalid}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setInvalid(false);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit(true);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            e.nativeEvent.stopImmediatePropagation();
            finish(true);
          }
        }}
        onBlur={() => commit(false)}
      />
      {start !== '' && (
        <button
          type="button"
          className="link-btn"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            finish(false);
            onSave(null);
          }}
        >
          {texts.none}
        </button>
      )}
      {invalid && hint && <span className="fhint">{hint}</span>}
    </span>
  );
}

