// The two lines over the queue's sections: today's logged time with "Fill in", and the
// companion's pending proposals with the way to them.
import { useState } from 'react';
import type { Proposal, Snapshot } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { isoDay, proposalDay, proposalFutureDay, timeShortText } from '../shell/format';
import { rejectionText } from '../shell/native';
import { texts } from '../text';

/** What the pending proposals amount to: those for now, and the earliest day still ahead. */
export function proposalsLine(proposals: readonly Proposal[], now: number): string {
  const future = proposals.map((p) => proposalFutureDay(p, now));
  const r = future.filter((d) => d === null).length;
  const days = future.filter((d): d is string => d !== null).sort();
  const d = days[0];
  if (d === undefined) return texts.proposalsWaiting(r);
  const a = days.filter((x) => x === d).length;
  const w = proposalDay(d, now);
  return r > 0 ? `${texts.proposalsWaiting(r)}, ${texts.alsoComing(a, w)}` : texts.proposalsComing(a, w);
}

export function TimeLine({ time, now }: { time: Snapshot['time']; now: number }) {
  const [error, setError] = useState<string | null>(null);
  if (time.length === 0) return null;
  return (
    <div className="time-row hours">
      <span>{error ?? timeShortText(time, isoDay(new Date(now)))}</span>
      <button type="button" className="link-btn" onClick={() => bridge.openMyTime().then(() => setError(null), (e: unknown) => setError(rejectionText(e)))}>
        {texts.fillIn}
      </button>
    </div>
  );
}

export function ProposalsLine({ proposals, now }: { proposals: readonly Proposal[]; now: number }) {
  const [error, setError] = useState<string | null>(null);
  if (proposals.length === 0) return null;
  return (
    <div className="time-row draft">
      <span>{error ?? proposalsLine(proposals, now)}</span>
      <button type="button" className="link-btn" onClick={() => bridge.openProposals(null).then(() => setError(null), (e: unknown) => setError(rejectionText(e)))}>
        {texts.openProposals}
      </button>
    </div>
  );
}
