// The rules of a feedback report that need no page: what may be sent, which contact is
// accepted, and how the native side's rejection codes read.
import type { FeedbackContext, FeedbackKind } from '../shell/contract';
import { texts } from '../text';

export const feedbackKindOrder: readonly FeedbackKind[] = ['bug', 'missing', 'unclear', 'idea'];
export const maxPictures = 6;
const minTextLength = 5;
const maxTextLength = 5000;
const maxContactLength = 254;

export const picturePattern = /\.(png|jpe?g|webp)$/i;
// one at sign; after it some characters, a dot and more characters, none blank or another at sign
const contactPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// counted in code points, so an emoji is one character as the user sees it
const lengthOf = (text: string) => Array.from(text).length;

/** Whether a text, once trimmed, has a length a report accepts. */
export function textFits(text: string): boolean {
  const length = lengthOf(text.trim());
  return length >= minTextLength && length <= maxTextLength;
}

/** The contact as sent: trimmed, null when empty; undefined when it cannot be sent. */
export function contactToSend(contact: string): string | null | undefined {
  const trimmed = contact.trim();
  if (trimmed === '') return null;
  if (trimmed.length > maxContactLength || !contactPattern.test(trimmed)) return undefined;
  return trimmed;
}

const rejectionCodes = ['offline', 'no_destination', 'too_large', 'rate_limited', 'server'] as const;
type RejectionCode = (typeof rejectionCodes)[number];

/** The banner text of a rejected send: its code's text, else the server's; `host` is where reports go. */
export function sendErrorText(rejection: string, host: string | null): string {
  const code = (rejectionCodes as readonly string[]).includes(rejection) ? (rejection as RejectionCode) : 'server';
  return code === 'offline' ? texts.feedbackErrors.offline(host) : texts.feedbackErrors[code];
}

/** The application and its version as the report names them. */
export function appLine(context: FeedbackContext): string {
  return (context.app === 'tray' ? 'Brimwick Tray' : 'Brimwick') + ' ' + context.version;
}
