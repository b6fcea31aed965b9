// What a note becomes on the server: HTML by our own rules for Velmo, the Markdown as
// typed for a plain Redmine. Raw HTML never passes through; only web and mail links do.
import { Marked, type Tokens } from 'marked';
import { serverKind } from '../shell/language';

export const safeLinkPattern = /^(https?|mailto):/i;
export const plainPicturePattern = /^[^/\\:"?#]*\.(bmp|gif|jpe?g|png|webp)$/i;
const pictureNamePattern = /\.(bmp|gif|jpe?g|png|webp)$/i;

export const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

export const isPictureName = (name: string) => pictureNamePattern.test(name);

/** The Markdown picture reference of an attached file. */
export function pictureRef(name: string): string {
  const alt = name.replace(/[[\]]/g, '');
  const target = encodeURIComponent(name).replace(/\(/g, '%28').replace(/\)/g, '%29');
  return `![${alt}](${target})`;
}

const converter = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    html({ text, block }: Tokens.HTML | Tokens.Tag) {
      if (!block) return escapeHtml(text);
      const body = escapeHtml(text.replace(/\n+$/, '')).replace(/\n/g, '<br>');
      return `<p>${body}</p>\n`;
    },
    link({ href, tokens }: Tokens.Link) {
      const inner = this.parser.parseInline(tokens);
      return safeLinkPattern.test(href) ? `<a href="${escapeHtml(href)}">${inner}</a>` : inner;
    },
    image({ href, text }: Tokens.Image) {
      if (!plainPicturePattern.test(href)) return escapeHtml(text);
      return `<img src="${escapeHtml(href)}" alt="${escapeHtml(text)}">`;
    },
    checkbox({ checked }: Tokens.Checkbox) {
      return checked ? '[x] ' : '[ ] ';
    },
  },
});

export function noteToHtml(markdown: string): string {
  return converter.parse(markdown, { async: false });
}

export function noteForServer(markdown: string): string {
  return serverKind() === 'redmine' ? markdown : noteToHtml(markdown);
}
