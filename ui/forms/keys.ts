// Window keys of an open sheet or form: Escape closes it, Mod+Enter sends it.
import { useEffect, useRef } from 'react';

/** Listens on the window while mounted; the newest `send` and `close` of each render are called,
 *  and a key another handler already took is left alone. */
export function useSheetKeys(send: () => void, close: () => void): void {
  const actions = useRef({ send, close });
  actions.current = { send, close };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        actions.current.close();
      } else if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) {
        event.preventDefault();
        actions.current.send();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
