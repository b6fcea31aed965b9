// The address of the server of the latest snapshot.
import { clearCaches } from './bridge';
import { applyServerChange } from './storage';

export let currentBaseUrl: string | null = null;

export function adoptBaseUrl(url: string | null | undefined): void {
  const next = url ?? null;
  // pictures and options belong to one server: never show another server's
  if (next !== currentBaseUrl) clearCaches();
  currentBaseUrl = next;
  if (next !== null) applyServerChange(next);
}

/** The server page where the user finds the API key. */
export const accountPageUrl = (address: string) => address + '/my/account';
