// The ticket's data: the detail and its update options loaded at opening, the companion's
// proposals for it, one-field saves with their hint and error, and the noted mark.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { IssueDetail, Proposal, TicketUpdate, UpdateOptions, UpdateResult } from '../shell/contract';
import type { ChangeField } from '../text';
import { bridge } from '../shell/bridge';
import { rejectionText } from '../shell/native';
import { trackSaving } from '../queue/clock';
import { heldReason } from '../queue/WaitingSheet';
import { texts } from '../text';
import { shownValue } from './fields';
import { fieldUpdate } from './update';

/** Why a change that was queued waits, when not only for the connection (the waiting list says that). */
export function waitHint(result: UpdateResult): string | null {
  if (!result.queued) return null;
  switch (result.wait) {
    case 'sender':
      return texts.waitsForSender;
    case 'earlier':
      return texts.waitsForEarlier;
    case 'saving':
      return texts.waitsForSaving;
    case 'held':
      return texts.timeHeld;
    case 'changed':
      return texts.waitsForCheck;
    default:
      return null;
  }
}

export function useDetail(id: number) {
  const [detail, setDetail] = useState<IssueDetail | null>(null);
  const [options, setOptions] = useState<UpdateOptions | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const [savingField, setSavingField] = useState<ChangeField | null>(null);
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const alive = useRef(true);
  const shownId = useRef(id);
  const current = () => alive.current && shownId.current === id;

  const requestOptions = useCallback(
    (clear: boolean) => {
      if (clear) setOptions(null);
      bridge.updateOptions(id).then(
        (answer) => alive.current && setOptions(answer),
        () => undefined,
      );
    },
    [id],
  );

  useEffect(() => {
    alive.current = true;
    shownId.current = id;
    bridge.openIssue(id).then(
      (answer) => {
        if (!alive.current) return;
        setDetail(answer);
        requestOptions(true);
      },
      (e: unknown) => alive.current && setError(rejectionText(e)),
    );
    bridge.proposals().then(
      (list) => {
        if (!alive.current || !Array.isArray(list)) return;
        setProposals(list.filter((p) => p.issueId === id).sort((a, b) => b.id - a.id));
      },
      () => undefined,
    );
    return () => {
      alive.current = false;
      bridge.forgetOptions(id);
    };
  }, [id, requestOptions]);

  const fail = useCallback((e: unknown) => alive.current && setError(rejectionText(e)), []);

  const saveField = (field: ChangeField, change: Partial<TicketUpdate>, expected: string) => {
    setSavingField(field);
    setError(null);
    setHint(null);
    trackSaving(id, bridge.updateTicket(id, fieldUpdate(change), true))
      .then(
        (result) => {
          if (!current()) return;
          if (result.detail === null) {
            setError(texts.sentNotReloaded);
            return;
          }
          setDetail(result.detail);
          if (result.checking) setHint(texts.sentChecking);
          if (result.queued || result.checking) return;
          requestOptions(false);
          if (shownValue(result.detail.item, field) !== expected) setHint(texts.notChanged(field));
        },
        (e: unknown) => {
          if (current()) setError(rejectionText(e));
        },
      )
      .finally(() => {
        if (current()) setSavingField(null);
      });
  };

  const setAccepted = useCallback(
    (on: boolean) =>
      bridge.setAccepted(id, on).then((answer) => {
        if (alive.current) setDetail(answer);
      }, fail),
    [id, fail],
  );

  /** A reply or update saved by the sheet: the detail it answered, fresh options, the time line's
   * failure, and why what is left waits. */
  const saved = (result: UpdateResult) => {
    if (!current()) return false;
    const { detail: next, timeError } = result;
    const checking = result.checking === true;
    if (next !== null) setDetail(next);
    requestOptions(true);
    if (timeError !== null) setError(texts.timeNotLogged(timeError));
    else if (result.restHeld && (result.restHeld.kind === 'changed' || (result.restHeld.kind === 'refused' && (result.restHeld.kept ?? []).length > 0)))
      setError(texts.restHeld(heldReason(result.restHeld)));
    else if (typeof result.restError === 'string') setError(texts.restNotSent(result.restError));
    else setError(next === null && !checking ? texts.sentNotReloaded : null);
    setHint(
      checking
        ? texts.sentChecking
        : result.queued
          ? waitHint(result)
          : result.wait === 'held'
            ? texts.sentTimeHeld
            : result.hoursWaiting === true
              ? texts.sentTimeWaits
              : null,
    );
    return true;
  };

  return { detail, options, error, setError, hint, savingField, proposals, alive, fail, saveField, setAccepted, saved };
}
