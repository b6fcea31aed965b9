// What the detail view does with a ticket's rendered text: copy buttons, pictures and links
// inside it, and the one-line and subject forms other views share.
import { bridge } from '../shell/bridge';
import { rejectionText } from '../shell/native';
import { texts } from '../text';

export const codeCopiedMs = 1_500;

const spacedTags = 'p, li, br, div, pre, blockquote, h1, h2, h3, h4, h5, h6';

/** One line of text from a piece of HTML: blocks and breaks become spaces. */
export function plainText(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const element of Array.from(doc.body.querySelectorAll(spacedTags))) element.after(' ');
  return (doc.body.textContent ?? '').replace(/\s+/g, ' ').trim();
}

/** A subject's leading bracketed tag, split off when some text follows it. */
export function subjectParts(subject: string): { main: string; tag: string | null } {
  const match = /^(\[[^\]]*\])\s*(\S[\s\S]*)$/.exec(subject);
  if (!match?.[1] || !match[2]) return { main: subject, tag: null };
  return { main: match[2], tag: match[1] };
}

const copyTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

/** Copies the text of the button's code block; "Copied" shows until 1.5 s after the last copy. */
export function copyCodeBlock(button: HTMLElement, onError: (text: string) => void): void {
  const text = button.closest('.code-block')?.querySelector('pre')?.textContent ?? '';
  bridge.copyText(text).then(
    () => {
      clearTimeout(copyTimers.get(button));
      button.textContent = texts.copied;
      copyTimers.set(
        button,
        setTimeout(() => {
          button.textContent = texts.copyCode;
          copyTimers.delete(button);
        }, codeCopiedMs),
      );
    },
    (error: unknown) => onError(rejectionText(error)),
  );
}

export interface BodyActions {
  onError: (text: string) => void;
  onView: (attachmentId: number) => void;
}

/** The click handler of the detail body: code copy, then pictures, then links. */
export function handleBodyClick(event: { target: EventTarget | null; preventDefault: () => void }, actions: BodyActions): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  const copy = target.closest('.code-copy');
  if (copy instanceof HTMLElement) {
    copyCodeBlock(copy, actions.onError);
    return;
  }
  const picture = target.closest('img[data-att]');
  if (picture) {
    event.preventDefault();
    const id = Number(picture.getAttribute('data-att'));
    if (Number.isInteger(id)) actions.onView(id);
    return;
  }
  const link = target.closest('a');
  if (link) {
    event.preventDefault();
    const href = link.getAttribute('href') ?? '';
    // a refused address is said, not swallowed: the user clicked and expects something
    if (href !== '') bridge.openExternal(href).catch((error: unknown) => actions.onError(rejectionText(error)));
  }
}

/** Gives every attachment picture of the body its thumbnail; a failed one stays hidden. */
export function fillPictures(body: HTMLElement | null): void {
  if (!body) return;
  for (const img of Array.from(body.querySelectorAll<HTMLImageElement>('img[data-att]:not([src])'))) {
    const id = Number(img.getAttribute('data-att'));
    if (!Number.isInteger(id)) {
      img.classList.add('broken');
      continue;
    }
    bridge.attachmentImage(id).then(
      (src) => {
        img.src = src;
      },
      () => img.classList.add('broken'),
    );
  }
}
