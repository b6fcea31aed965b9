// Helpers of the connect screen: the server address as the user pasted it, cut back to
// the server's base, and where a rejection of set_api_key shows.

// Path segments that only occur inside the server's own pages: the base ends before them.
export const addressCutSegments: readonly string[] = ['my', 'issues', 'projects', 'login', 'search', 'time_entries', 'easy_timesheets'];
export const localHosts: readonly string[] = ['localhost', '127.0.0.1', '[::1]'];

/** The server's base address, or null when the text is no http(s) address. */
export function normalizeAddress(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const full = trimmed.includes('://') ? trimmed : 'https://' + trimmed;
  let url: URL;
  try {
    url = new URL(full);
  } catch {
    return null;
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') return null;
  const segments = url.pathname.replace(/^\//, '').split('/');
  const cut = segments.findIndex((segment) => addressCutSegments.includes(segment));
  const kept = cut < 0 ? segments : segments.slice(0, cut);
  return (url.origin + '/' + kept.join('/')).replace(/\/+$/, '');
}

/** True for an http address whose host is not this machine. */
export function isPlainHttp(address: string | null): boolean {
  if (address === null) return false;
  const url = new URL(address);
  return url.protocol === 'http:' && !localHosts.includes(url.hostname);
}

/** The host with its port when the port is not the scheme's default; null when there is no
 *  address or it does not parse. */
export function addressHost(address: string | null): string | null {
  if (!address) return null;
  try {
    return new URL(address).host || null;
  } catch {
    return null;
  }
}

export type ConnectField = 'address' | 'key' | 'general';
export interface ConnectRejection {
  field: ConnectField;
  message: string;
}

/** Where a rejection of set_api_key shows: a record at its field, a plain text at the key. */
export function connectError(error: unknown): ConnectRejection {
  if (error && typeof error === 'object' && 'message' in error) {
    const record = error as { field?: unknown; message: unknown };
    const field: ConnectField = record.field === 'address' || record.field === 'general' ? record.field : 'key';
    return { field, message: String(record.message) };
  }
  return { field: 'key', message: typeof error === 'string' ? error : String(error) };
}
