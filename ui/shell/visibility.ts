/**
 * Runs `start` while the page is on screen: at once when it is, and again each time the page
 * comes back; the stop that `start` returns runs when the page is hidden. Timers that only matter
 * to a reader go through here, so a hidden window stays asleep. A change of visibility causes no
 * render. Returns the end, for an effect's clean-up.
 */
export function whileVisible(start: () => () => void): () => void {
  let stop: (() => void) | undefined;
  const follow = () => {
    if (document.visibilityState === 'hidden') {
      stop?.();
      stop = undefined;
    } else if (!stop) {
      stop = start();
    }
  };
  follow();
  document.addEventListener('visibilitychange', follow);
  return () => {
    document.removeEventListener('visibilitychange', follow);
    stop?.();
    stop = undefined;
  };
}
