import type { CSSProperties } from 'react';
import { avatarHue, initials } from './format';

export function Avatar({ name, me = false, small = false, tip = false }: { name: string; me?: boolean; small?: boolean; tip?: boolean }) {
  const className = 'av' + (small ? ' sm' : '') + (me ? ' me' : '');
  const style = { '--h': avatarHue(name) } as CSSProperties;
  return (
    <span className={className} style={style} aria-hidden="true" data-tip={tip ? name : undefined}>
      {initials(name)}
    </span>
  );
}
