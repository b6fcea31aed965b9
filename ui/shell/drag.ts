import { dragRegionAttribute } from './contract';

/** Props that make a header the window's drag region while the window is a desktop widget. */
export function dragRegion(widget: boolean): Record<string, string> {
  return widget ? { [dragRegionAttribute]: 'deep' } : {};
}
