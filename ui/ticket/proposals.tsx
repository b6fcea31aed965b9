// What the companion team application proposes for the open ticket: one line per
// proposal with a button that opens it there.
import { useState, type ReactNode } from 'react';
import type { Proposal } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { proposalMeta, proposalText } from '../shell/format';
import { rejectionText } from '../shell/native';
import { icons } from '../style/icons';
import { texts } from '../text';

const proposalLinesShown = 2;

const proposalIcons: Record<Proposal['kind'], () => ReactNode> = {
  logTime: () => icons.clock(),
  estimate: () => icons.hourglass(),
  points: () => icons.stack(),
  handOff: () => icons.forward(),
  comment: () => icons.comment(),
  nudge: () => icons.comment(),
  reminder: () => icons.bell({ size: 16 }),
  note: () => icons.note(),
  newIssue: () => icons.plus({ size: 16 }),
  set: () => icons.sliders(),
};

/** The ticket's proposals, newest first as given; the first two show, the rest are counted. */
export function ProposalLines({ proposals, now }: { proposals: readonly Proposal[]; now: number }) {
  // a failed open replaces that line's text until an open of it succeeds
  const [errors, setErrors] = useState<ReadonlyMap<number, string>>(new Map());
  if (proposals.length === 0) return null;

  const setError = (id: number, text: string | null) =>
    setErrors((old) => {
      const next = new Map(old);
      if (text === null) next.delete(id);
      else next.set(id, text);
      return next;
    });
  const open = (id: number) =>
    bridge.openProposals(id).then(
      () => setError(id, null),
      (e: unknown) => setError(id, rejectionText(e)),
    );

  const shown = proposals.slice(0, proposalLinesShown);
  const more = proposals.length - shown.length;
  return (
    <div className="plines">
      {shown.map((p) => {
        const error = errors.get(p.id);
        const title = proposalText(p, now);
        const meta = proposalMeta(p, now);
        return (
          <div key={p.id} className="time-row draft pline">
            {proposalIcons[p.kind]()}
            <span className="ptext" title={error ?? `${title} ${meta}`}>
              {error ?? (
                <>
                  <span className="ptitle">{title}</span> <span className="pmeta">{meta}</span>
                </>
              )}
            </span>
            <button type="button" className="link-btn" onClick={() => void open(p.id)}>
              {texts.openInTeam}
            </button>
          </div>
        );
      })}
      {more > 0 && <div className="pmore">{texts.proposalsMore(more)}</div>}
    </div>
  );
}
