// The primary button of a sheet that sends: a spinner and "Sending" while busy, and the
// Mod+Enter shortcut that the sheet's window keys answer.
import { keysText } from '../shell/format';
import { texts } from '../text';

export function SendButton({ disabled, sending, onClick }: { disabled: boolean; sending: boolean; onClick: () => void }) {
  return (
    <button type="button" className="btn pri" disabled={disabled} aria-busy={sending} onClick={onClick}>
      {sending && <span className="spin" aria-hidden="true" />}
      {sending ? texts.sending : texts.send}
      <kbd>{keysText(['Mod', 'Enter'])}</kbd>
    </button>
  );
}
