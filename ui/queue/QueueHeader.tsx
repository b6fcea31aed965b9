// The queue's top block: the header with its title and four actions, and the search field.
import { useContext, type RefObject } from 'react';
import { dragRegion } from '../shell/drag';
import { WidgetContext } from '../shell/contexts';
import { bridge } from '../shell/bridge';
import { icons } from '../style/icons';
import { texts } from '../text';

export function QueueHeader({ onNew, onKeepOnDesktop, onSettings }: { onNew: () => void; onKeepOnDesktop: () => void; onSettings: () => void }) {
  const widget = useContext(WidgetContext);
  return (
    <div className="hdr" {...dragRegion(widget)}>
      <span className="hdr-title">Brimwick</span>
      <div className="hdr-actions">
        <button type="button" className="icon-btn" aria-label={texts.newTicket} onClick={onNew}>
          {icons.plus({ size: 16 })}
        </button>
        <button type="button" className="icon-btn" aria-label={texts.refresh} onClick={() => bridge.refresh().catch(() => undefined)}>
          {icons.refresh()}
        </button>
        <button type="button" className="icon-btn" aria-label={texts.keepOnDesktop} title={texts.keepOnDesktop} aria-pressed={widget} onClick={onKeepOnDesktop}>
          {widget ? icons.widgetOn() : icons.widget()}
        </button>
        <button type="button" className="icon-btn" aria-label={texts.settings} onClick={onSettings}>
          {icons.sliders()}
        </button>
      </div>
    </div>
  );
}

export function SearchField({ inputRef, text, onText }: { inputRef: RefObject<HTMLInputElement | null>; text: string; onText: (text: string) => void }) {
  return (
    <label className="search">
      {icons.search()}
      <input
        ref={inputRef}
        type="text"
        placeholder={texts.filterTickets}
        aria-label={texts.filterTickets}
        spellCheck={false}
        value={text}
        onChange={(e) => onText(e.target.value)}
      />
    </label>
  );
}
