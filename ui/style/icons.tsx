// The icon set: inline SVG on a 16 by 16 view box, stroked in the current text colour.
import type { ReactNode } from 'react';

export function Icon({ size = 16, strokeWidth = 1.5, children }: { size?: number; strokeWidth?: number; children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

const filled = { fill: 'currentColor' } as const;

const pinPath = 'M9.5 2.5 13.5 6.5 11 7.5 8.5 10 8.5 12.5 3.5 7.5 6 7.5 8.5 5Z';
const bellPath = 'M4 11.5V7a4 4 0 0 1 8 0v4.5l1 1H3Z';
const windowPath = <rect x="2" y="3" width="12" height="10" rx="2" />;

export const icons = {
  refresh: () => (
    <Icon>
      <path d="M13 8a5 5 0 1 1-1.5-3.6" />
      <path d="M13 2.5v3h-3" />
    </Icon>
  ),
  sliders: () => (
    <Icon>
      <path d="M2.5 5h11M2.5 11h11" />
      <circle cx="6" cy="5" r="1.6" {...filled} />
      <circle cx="10.5" cy="11" r="1.6" {...filled} />
    </Icon>
  ),
  search: () => (
    <Icon size={14}>
      <circle cx="7" cy="7" r="4.5" />
      <path d="m10.5 10.5 3 3" />
    </Icon>
  ),
  chevLeft: () => (
    <Icon>
      <path d="M10 3 5 8l5 5" />
    </Icon>
  ),
  chevDown: () => (
    <Icon size={12}>
      <path d="m4 6 4 4 4-4" />
    </Icon>
  ),
  chevRight: () => (
    <Icon size={12}>
      <path d="m6 4 4 4-4 4" />
    </Icon>
  ),
  external: () => (
    <Icon size={14}>
      <path d="M12 9v3.5a1 1 0 0 1-1 1H3.5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1H7" />
      <path d="M9.5 2.5h4v4M13.5 2.5 8 8" />
    </Icon>
  ),
  externalSm: () => (
    <Icon size={12}>
      <path d="M12 9v3.5a1 1 0 0 1-1 1H3.5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1H7" />
      <path d="M9.5 2.5h4v4M13.5 2.5 8 8" />
    </Icon>
  ),
  link: () => (
    <Icon size={14}>
      <path d="M6.5 9.5a3 3 0 0 0 4.2 0l2-2a3 3 0 0 0-4.2-4.2l-.8.8" />
      <path d="M9.5 6.5a3 3 0 0 0-4.2 0l-2 2a3 3 0 0 0 4.2 4.2l.8-.8" />
    </Icon>
  ),
  check: () => (
    <Icon size={14}>
      <path d="m3 8.5 3 3 7-7" />
    </Icon>
  ),
  ring: () => (
    <Icon size={14}>
      <circle cx="8" cy="8" r="5.5" />
    </Icon>
  ),
  ringCheck: () => (
    <Icon size={14}>
      <circle cx="8" cy="8" r="5.5" />
      <path d="m5.5 8 1.8 1.8 3.2-3.3" />
    </Icon>
  ),
  copy: () => (
    <Icon size={14}>
      <rect x="5.5" y="5.5" width="8" height="8" rx="2" />
      <path d="M10.5 3.5a1.5 1.5 0 0 0-1.5-1H4a1.5 1.5 0 0 0-1.5 1.5V9A1.5 1.5 0 0 0 3.5 10.5" />
    </Icon>
  ),
  pin: () => (
    <Icon size={14}>
      <path d={pinPath} />
      <path d="M6 10 2.5 13.5" />
    </Icon>
  ),
  pinned: () => (
    <Icon size={14}>
      <path d={pinPath} {...filled} />
      <path d="M6 10 2.5 13.5" />
    </Icon>
  ),
  widget: () => (
    <Icon>
      {windowPath}
      <rect x="8.5" y="8.5" width="3.5" height="2.5" rx=".5" />
    </Icon>
  ),
  widgetOn: () => (
    <Icon>
      {windowPath}
      <rect x="8.5" y="8.5" width="3.5" height="2.5" rx=".5" {...filled} />
    </Icon>
  ),
  file: () => (
    <Icon>
      <path d="M4 1.5h5l3.5 3.5v9.5H4Z" />
      <path d="M9 1.5V5h3.5" />
    </Icon>
  ),
  lock: () => (
    <Icon size={12}>
      <rect x="3" y="7" width="10" height="7" rx="1.5" />
      <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
    </Icon>
  ),
  minus: () => (
    <Icon size={14}>
      <circle cx="8" cy="8" r="5.5" />
      <path d="M5.5 8h5" />
    </Icon>
  ),
  close: () => (
    <Icon size={14}>
      <path d="m4 4 8 8M12 4l-8 8" />
    </Icon>
  ),
  plus: ({ size = 14 }: { size?: number } = {}) => (
    <Icon size={size}>
      <path d="M8 3v10M3 8h10" />
    </Icon>
  ),
  bell: ({ size = 14 }: { size?: number } = {}) => (
    <Icon size={size}>
      <path d={bellPath} />
      <path d="M6.5 14h3" />
    </Icon>
  ),
  bellOn: () => (
    <Icon size={14}>
      <path d={bellPath} {...filled} />
      <path d="M6.5 14h3" />
    </Icon>
  ),
  people: () => (
    <Icon size={14}>
      <circle cx="6" cy="5.5" r="2.2" />
      <path d="M2 13.5a4 4 0 0 1 8 0" />
      <path d="M10.5 3.5a2.2 2.2 0 0 1 0 4.2M12 9.8a4 4 0 0 1 2 3.7" />
    </Icon>
  ),
  team: () => (
    <Icon size={14}>
      <circle cx="3.5" cy="6" r="1.5" />
      <circle cx="8" cy="5" r="1.7" />
      <circle cx="12.5" cy="6" r="1.5" />
      <path d="M1 13.5h14M1.5 11a2 2 0 0 1 4 0M5.5 11a2.5 2.5 0 0 1 5 0M10.5 11a2 2 0 0 1 4 0" />
    </Icon>
  ),
  smile: () => (
    <Icon size={14}>
      <circle cx="8" cy="8" r="6" />
      <path d="M5.5 9.5a3 3 0 0 0 5 0" />
      <path d="M6 6.5h0M10 6.5h0" strokeWidth={2} />
    </Icon>
  ),
  clock: () => (
    <Icon>
      <circle cx="8" cy="8" r="6" />
      <path d="M8 4.5V8l2.5 1.5" />
    </Icon>
  ),
  forward: () => (
    <Icon>
      <path d="M2.5 13V10a4 4 0 0 1 4-4h7" />
      <path d="m10.5 3 3 3-3 3" />
    </Icon>
  ),
  hourglass: () => (
    <Icon>
      <path d="M4 1.5h8M4 14.5h8M5 1.5v2.5L8 8l3-4V1.5M5 14.5V12L8 8l3 4v2.5" />
    </Icon>
  ),
  stack: () => (
    <Icon>
      <path d="M8 2 14 5 8 8 2 5Z" />
      <path d="m2 8 6 3 6-3M2 11l6 3 6-3" />
    </Icon>
  ),
  sparkles: () => (
    <Icon>
      <path d="M6 2 7.2 5.8 11 7 7.2 8.2 6 12 4.8 8.2 1 7 4.8 5.8Z" />
      <path d="M12 9.5l.6 1.9 1.9.6-1.9.6-.6 1.9-.6-1.9-1.9-.6 1.9-.6Z" />
    </Icon>
  ),
  comment: () => (
    <Icon size={14}>
      <path d="M2.5 3.5h11v7.5H7L4 13.5V11H2.5Z" />
    </Icon>
  ),
  note: () => (
    <Icon>
      <path d="M3.5 1.5h9v13h-9Z" />
      <path d="M6 6h4M6 9h4" />
    </Icon>
  ),
  bold: () => (
    <Icon strokeWidth={1.9}>
      <path d="M4.5 2.5h4a2.7 2.7 0 0 1 0 5.5h-4ZM4.5 8h4.8a2.8 2.8 0 0 1 0 5.5H4.5Z" />
    </Icon>
  ),
  italic: () => (
    <Icon>
      <path d="M7 2.5h5M4 13.5h5M9.5 2.5l-3 11" />
    </Icon>
  ),
  code: () => (
    <Icon>
      <path d="M5.5 4 1.5 8l4 4M10.5 4l4 4-4 4" />
    </Icon>
  ),
  bullets: () => (
    <Icon>
      <circle cx="2.5" cy="4" r=".9" fill="currentColor" stroke="none" />
      <circle cx="2.5" cy="8" r=".9" fill="currentColor" stroke="none" />
      <circle cx="2.5" cy="12" r=".9" fill="currentColor" stroke="none" />
      <path d="M6 4h8M6 8h8M6 12h8" />
    </Icon>
  ),
  numbers: () => (
    <Icon>
      <path d="M2 3.5 3 3v4M2 7h2M1.8 9.7a1.1 1.1 0 0 1 2 .6c0 .8-2 1.7-2 2.7h2.2" strokeWidth={1.1} />
      <path d="M7 5h7M7 11h7" />
    </Icon>
  ),
  checks: () => (
    <Icon>
      <rect x="1.5" y="3" width="3" height="3" rx=".6" />
      <rect x="1.5" y="10" width="3" height="3" rx=".6" />
      <path d="M7 4.5h7M7 11.5h7" />
    </Icon>
  ),
  appIcon: () => (
    <svg width={52} height={52} viewBox="0 0 1024 1024" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id="app-icon-bg" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#ffffff" />
          <stop offset="1" stopColor="#e8eff7" />
        </linearGradient>
      </defs>
      <rect width="1024" height="1024" fill="url(#app-icon-bg)" />
      <g fill="#ff3b30">
        <circle cx="512" cy="330" r="112" />
        <rect x="392" y="448" width="240" height="52" rx="26" />
        <path d="M452 500h120l52 244H400Z" />
        <rect x="318" y="744" width="388" height="92" rx="46" />
      </g>
    </svg>
  ),
};

export type IconName = keyof typeof icons;
