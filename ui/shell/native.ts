// The only module that touches the web view's script message handler. Every call is
// posted as {name, args} and answered through the handler's reply; events arrive through
// one global entry point that the native side calls with the event name and payload.
import { eventEntryPoint, messageHandlerName } from './contract';

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface WebkitWindow {
  webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  [eventEntryPoint]?: (name: string, payload: unknown) => void;
}

function replyHandler(): ReplyHandler | null {
  const w = window as unknown as WebkitWindow;
  return w.webkit?.messageHandlers?.[messageHandlerName] ?? null;
}

/** The text a rejection carries, whatever form the web view gave it. */
export function rejectionText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Calls a native command; rejects with the command's error text. */
export function post(name: string, args: Record<string, unknown>): Promise<unknown> {
  const handler = replyHandler();
  if (!handler) return Promise.reject('Command ' + name + ' not found');
  let reply: Promise<unknown>;
  try {
    reply = Promise.resolve(handler.postMessage({ name, args }));
  } catch (error) {
    return Promise.reject(rejectionText(error));
  }
  return reply.then(
    (value) => (value === undefined ? null : value),
    (error: unknown) => Promise.reject(rejectionText(error)),
  );
}

type EventSink = (name: string, payload: unknown) => void;

let sink: EventSink | null = null;

/** Installs the one receiver of native events; the last call wins. */
export function receiveEvents(receiver: EventSink): void {
  sink = receiver;
  const w = window as unknown as WebkitWindow;
  w[eventEntryPoint] = (name: string, payload: unknown) => {
    if (typeof name === 'string') sink?.(name, payload === undefined ? null : payload);
  };
}
