// The files of a paste. WebKitGTK gives a pasted picture to the page only through the
// asynchronous clipboard: its paste event carries no files and no types. A paste with files
// is taken at once; one without files and without text reads the pictures from the clipboard.
import type { PendingFile } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { pastedImageName } from '../shell/format';

function clipboardPictures(): Promise<File[]> {
  return navigator.clipboard.read().then((items) =>
    Promise.all(
      items.flatMap((item) => {
        const type = item.types.find((t) => t.startsWith('image/'));
        return type === undefined ? [] : [item.getType(type).then((blob) => new File([blob], '', { type }))];
      }),
    ),
  );
}

/** Hands the paste's files to `take`; a paste without files and with text is left to the page. */
function takePastedFiles(event: ClipboardEvent, take: (files: File[]) => void): void {
  const files = Array.from(event.clipboardData?.files ?? []);
  if (files.length > 0) {
    event.preventDefault();
    take(files);
    return;
  }
  const types = Array.from(event.clipboardData?.types ?? []);
  if (types.includes('text/plain') || typeof navigator.clipboard?.read !== 'function') return;
  // nothing readable was pasted; a clipboard that holds no picture (or is refused) adds nothing
  clipboardPictures().then(
    (pictures) => pictures.length > 0 && take(pictures),
    () => undefined,
  );
}

/** The file's bytes as base64, without the data-URL prefix; rejects with the reader's error. */
function readAsBase64(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? '');
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error?.message ?? file.name);
    reader.readAsDataURL(file);
  });
}

/** Hands every file pasted into the page to the native side under a dated name, and each
 *  answer to `added` or `failed`; returns the function that stops listening. */
export function listenPastedFiles(added: (file: PendingFile) => void, failed: (error: unknown) => void): () => void {
  const onPaste = (event: ClipboardEvent) =>
    takePastedFiles(event, (pasted) => {
      for (const file of pasted) {
        readAsBase64(file)
          .then((data) => bridge.addPastedFile(pastedImageName(file.name, file.type, new Date()), data))
          .then(added, failed);
      }
    });
  document.addEventListener('paste', onPaste);
  return () => document.removeEventListener('paste', onPaste);
}
