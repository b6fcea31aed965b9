// The full-window list of people to assign a ticket to, with the choice of nobody.
import { useContext, useEffect, useRef, useState } from 'react';
import { Avatar } from '../shell/Avatar';
import { WidgetContext } from '../shell/contexts';
import { dragRegion } from '../shell/drag';
import { matchesWords, searchWords } from '../shell/format';
import { icons } from '../style/icons';
import { texts } from '../text';
import { whyText } from './FieldPicker';

export interface AssigneePickerProps {
  members: { id: number; name: string }[];
  suggested: { id: number; name: string; why: string }[];
  back: string;
  current: number | null;
  me: number;
  nobody?: boolean;
  onPick: (id: number | null) => void;
  onBack: () => void;
}

export function AssigneePicker({ members, suggested, back, current, me, nobody = false, onPick, onBack }: AssigneePickerProps) {
  const widget = useContext(WidgetContext);
  const [search, setSearch] = useState('');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);

  const blank = search.trim() === '';
  const words = searchWords(search);
  const matching = members.filter((m) => matchesWords(words, m.name));
  const personRow = (person: { id: number; name: string; why?: string }) => (
    <button key={person.id} type="button" className={'prow' + (person.id === current ? ' sel' : '')} onClick={() => onPick(person.id)}>
      <Avatar name={person.name} me={person.id === me} />
      <span className="pn">{person.name}</span>
      {person.why && <span className="pw">{whyText(person.why)}</span>}
    </button>
  );

  return (
    <div className="picker" role="dialog" aria-label={texts.assignTo}>
      <div className="dhdr" {...dragRegion(widget)}>
        <button type="button" className="back" onClick={onBack}>
          {icons.chevLeft()}
          {back}
        </button>
        <span className="vname">{texts.assignTo}</span>
        <span />
      </div>
      <label className="search">
        {icons.search()}
        <input
          ref={input}
          placeholder={texts.searchPeople(members.length)}
          aria-label={texts.searchPeopleLabel}
          spellCheck={false}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </label>
      <div className="list">
        {nobody && blank && (
          <button type="button" className={'prow' + (current === null ? ' sel' : '')} onClick={() => onPick(null)}>
            <span className="pn">{texts.nobody}</span>
          </button>
        )}
        {blank && suggested.length > 0 && (
          <section>
            <div className="sec">{texts.suggested}</div>
            {suggested.map(personRow)}
          </section>
        )}
        <section>
          <div className="sec">
            <span>{blank ? texts.everyone : texts.matching}</span> <span className="count">{matching.length}</span>
          </div>
          {matching.map(personRow)}
        </section>
      </div>
    </div>
  );
}
