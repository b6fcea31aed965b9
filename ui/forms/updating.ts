// The native side keeps pending files while any form that takes files is open, and drops them
// all when the flag goes off. Forms are counted here so one form closing never drops the
// files of another that is still open.
import { bridge } from '../shell/bridge';

let openForms = 0;

/** A form that takes files opened; answers the function that closes it (once). */
export function openFileForm(): () => void {
  openForms += 1;
  if (openForms === 1) bridge.setUpdating(true).catch(() => undefined);
  let closed = false;
  return () => {
    if (closed) return;
    closed = true;
    openForms -= 1;
    if (openForms === 0) bridge.setUpdating(false).catch(() => undefined);
  };
}

/** Whether a form that takes files is open (keyboard shortcuts open no second one). */
export const fileFormOpen = () => openForms > 0;
