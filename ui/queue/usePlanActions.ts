// The queue's actions on today's plan: "Not today", the pick, bringing a put-off ticket
// back, each with the user-action stamp that lets the rows it moves settle at once; and the
// morning, which opens the queue on the plan.
import { useCallback, useEffect, type MutableRefObject, type RefObject } from 'react';
import type { Plan } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { storageSet } from '../shell/storage';
import { texts } from '../text';
import { noteUserAction } from './clock';
import { setPlanFolded, untilWordOf } from './PlanBlock';
import type { UndoOffer } from './stability';

export function usePlanActions(shownPlan: Plan | null, onPlan: (plan: Plan | null) => void, undo: { offer: (offer: UndoOffer) => void }) {
  const takePlan = useCallback(
    (next: Plan | null) => {
      noteUserAction(true);
      onPlan(next);
    },
    [onPlan],
  );

  const skipPlan = useCallback(
    (id: number) => {
      const wasPicked = shownPlan?.entries.find((e) => e.issueId === id)?.kind === 'picked';
      bridge.skipPlan(id).then(
        (answer) => {
          takePlan(answer.plan);
          undo.offer({
            text: texts.hiddenUntil(untilWordOf(answer.until, Date.now())),
            revert: () =>
              void bridge
                .unskipPlan(id)
                .then((back) => (wasPicked ? bridge.pickPlan(id) : back))
                .then(takePlan, () => undefined),
          });
        },
        () => undefined,
      );
    },
    [shownPlan, takePlan, undo],
  );

  const pickPlan = useCallback(
    (id: number) => {
      bridge.pickPlan(id).then(
        (next) => {
          takePlan(next);
          undo.offer({ text: texts.addedToToday, revert: () => void bridge.unpickPlan(id).then(takePlan, () => undefined) });
        },
        () => undefined,
      );
    },
    [takePlan, undo],
  );

  const bringBack = useCallback(
    (id: number) => {
      bridge.unskipPlan(id).then(takePlan, () => undefined);
    },
    [takePlan],
  );

  return { skipPlan, pickPlan, bringBack };
}

/** The first popover of a working day opens on the plan, at the top, its hint shown once. */
export function useMorning(input: {
  morning: boolean;
  planEmptyBrief: boolean;
  listRef: RefObject<HTMLDivElement | null>;
  memory: MutableRefObject<{ scroll: number; id: number | null }>;
  setSelectedIndex: (index: number) => void;
  setFolded: (folded: boolean) => void;
}) {
  const { morning, planEmptyBrief, listRef, memory, setSelectedIndex, setFolded } = input;
  useEffect(() => {
    if (!morning) return;
    setPlanFolded(false, Date.now());
    setFolded(false);
    setSelectedIndex(0);
    memory.current = { scroll: 0, id: null };
    if (listRef.current) listRef.current.scrollTop = 0;
  }, [morning, memory, listRef, setSelectedIndex, setFolded]);
  useEffect(() => {
    if (planEmptyBrief) storageSet('planHinted', '1');
  }, [planEmptyBrief]);
}
