// A page with one note editor for the browser tests: the test sets window.__harness before
// the page loads, and reaches the editor and the pure helpers through window.__note.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../style/tokens.css';
import '../../../style/palettes.css';
import '../../../style/layout.css';
import '../../../style/classes.css';
import '../../../style/motion.css';
import type { Me } from '../../../shell/contract';
import { TooltipLayer } from '../../../shell/TooltipLayer';
import { setServerKind } from '../../../shell/language';
import { NoteEditor, type EditorHandle } from '../../../editor/NoteEditor';
import { formatCommands, insertPictureRefs, removePictureRefs } from '../../../editor/commands';
import { isPictureName, noteForServer, noteToHtml, pictureRef } from '../../../editor/markdown';
import { longestLogin } from '../../../editor/marks';
import { mentionQuery, ticketQuery, ticketSearchTerm } from '../../../editor/suggest';

interface Setup {
  people?: Me[];
  initial?: string;
  server?: string;
  autoFocus?: boolean;
}

const setup: Setup = (window as unknown as { __harness?: Setup }).__harness ?? {};
const handle: EditorHandle = { current: null };
const changes: string[] = [];
const escapes: number[] = [];

Object.assign(window, {
  __note: {
    handle,
    changes,
    escapes,
    text: () => handle.current?.state.doc.toString() ?? null,
    set: (doc: string) => {
      const view = handle.current;
      view?.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: doc }, selection: { anchor: doc.length } });
    },
    select: (anchor: number, head = anchor) => handle.current?.dispatch({ selection: { anchor, head } }),
    run: (key: keyof typeof formatCommands) => handle.current && formatCommands[key](handle.current),
    insertPictures: (names: string[]) => handle.current && insertPictureRefs(handle.current, names.filter(isPictureName)),
    removePicture: (name: string) => handle.current && removePictureRefs(handle.current, name),
    mentionQuery: () => handle.current && mentionQuery(handle.current.state),
    ticketQuery: () => handle.current && ticketQuery(handle.current.state),
    noteToHtml,
    noteForServer,
    pictureRef,
    isPictureName,
    longestLogin,
    ticketSearchTerm,
  },
});

setServerKind(setup.server ?? 'velmo');

function Harness() {
  const [people] = useState<Me[]>(setup.people ?? []);
  const [mounted, setMounted] = useState(true);
  const [disabled, setDisabled] = useState(false);
  Object.assign(window, { __unmount: () => setMounted(false), __disable: (on: boolean) => setDisabled(on) });
  return (
    <div
      className="sheet reply"
      style={{ top: 0, maxHeight: 'none' }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') escapes.push(Date.now());
      }}
    >
      <div className="sheet-h">Update</div>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: '0 16px 16px' }}>
      {mounted ? (
        <NoteEditor
          label="Note"
          placeholder="Note, everyone on the ticket sees it"
          people={people}
          initial={setup.initial ?? ''}
          editor={handle}
          autoFocus={setup.autoFocus ?? true}
          disabled={disabled}
          onChange={(text) => changes.push(text)}
        />
      ) : null}
      <button type="button" id="after">
        after
      </button>
      </div>
    </div>
  );
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Harness />
      <TooltipLayer />
    </StrictMode>,
  );
}
