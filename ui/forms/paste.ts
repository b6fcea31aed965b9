// The files of a paste. WebKitGTK gives a pasted picture to the page only through the
// asynchronous clipboard: its paste event carries no files and no types. A paste with files
// is taken at once; one without files and without text reads the pictures from the clipboard.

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
export function takePastedFiles(event: ClipboardEvent, take: (files: File[]) => void): void {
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
