import { useEffect } from 'react';

/**
 * Runs a mount-time set-up that subscribes to native events. The set-up gets alive(),
 * false once the component unmounted (late answers are dropped), and returns the pending
 * subscriptions; each is unsubscribed once its promise resolved.
 */
export function useSubscriptions(setUp: (alive: () => boolean) => Promise<() => void>[]): void {
  useEffect(() => {
    let live = true;
    const pending = setUp(() => live);
    return () => {
      live = false;
      for (const subscription of pending) subscription.then((unlisten) => unlisten(), () => undefined);
    };
    // set-up runs once per mount by design
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
