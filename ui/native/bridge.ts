// The page's only door to the native host. Every call resolves with the command's
// JSON result or rejects with the command's failure text (always a plain string).

export interface InvokeOptions {
  /** Bytes of a large byte argument delivered so far, out of `total`. */
  onProgress?: (sent: number, total: number) => void;
}

export type NativeInvoker = (
  command: string,
  args?: Record<string, unknown>,
  options?: InvokeOptions,
) => Promise<unknown>;

interface NativeReply {
  ok: boolean;
  value?: unknown;
  error?: string;
}

interface WebKitMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, WebKitMessageHandler | undefined> };
    __BRUSHWELL__?: { invoke: NativeInvoker };
    __BRUSHWELL_NATIVE__?: { emit(event: string, payloadJson: string): void };
  }
}

const HANDLER_NAME = 'brushwell';

function nativeHandler(): WebKitMessageHandler | undefined {
  return window.webkit?.messageHandlers?.[HANDLER_NAME];
}

function failureString(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// WebKit's message channel carries texts but turns typed arrays into plain objects, so a
// byte run travels as a text whose characters are its bytes (U+0000-U+00FF).
const BYTE_TEXT_CHUNK = 0x8000;

export function byteText(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += BYTE_TEXT_CHUNK) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(start, start + BYTE_TEXT_CHUNK) as unknown as number[]));
  }
  return parts.join('');
}

// Typed arrays travel beside the JSON text so the host can read them without a
// round trip through a JSON array of numbers.
function splitBinaryArgs(args: Record<string, unknown>) {
  let binary: Record<string, string> | undefined;
  const plain: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value instanceof Uint8Array) {
      binary ??= {};
      binary[key] = byteText(value);
    } else {
      plain[key] = value;
    }
  }
  return { plain, binary };
}

async function send(handler: WebKitMessageHandler, message: Record<string, unknown>): Promise<unknown> {
  let raw: unknown;
  try {
    raw = await handler.postMessage(message);
  } catch (reason) {
    throw failureString(reason);
  }
  let reply: NativeReply;
  try {
    reply = JSON.parse(String(raw)) as NativeReply;
  } catch {
    throw 'native bridge sent an unreadable reply';
  }
  if (!reply.ok) throw reply.error ?? 'unknown native failure';
  return reply.value ?? null;
}

// Commands whose byte argument may travel as chunk requests on the app's own scheme: the
// host streams each chunk to its destination, so neither side ever holds a copy of the
// whole run as text.
const BYTE_RUN_COMMANDS = new Set(['save_download_file', 'save_into_folder', 'prepare_work_file', 'copy_work_picture']);
export const BYTE_RUN_CHUNK_BYTES = 4 * 1024 * 1024;
const BYTE_RUN_CONTENT_TYPE = 'application/x-brushwell-chunk';

// Chunks under way at once: while the host takes one, the next is already on its way.
const BYTE_RUN_CHUNKS_UNDER_WAY = 2;

async function postChunks(
  reference: string,
  bytes: Uint8Array,
  onProgress: InvokeOptions['onProgress'],
  signal: AbortSignal,
): Promise<void> {
  // In order, at most two under way: the host refuses anything else. The body is a view into
  // the page's bytes; a Blob body must never be sent (the host cannot read one).
  const post = async (offset: number) => {
    const chunk = bytes.subarray(offset, offset + BYTE_RUN_CHUNK_BYTES);
    const response = await fetch(`/byte-run/${encodeURIComponent(reference)}/${offset}`, {
      method: 'POST',
      headers: { 'Content-Type': BYTE_RUN_CONTENT_TYPE },
      body: chunk as Uint8Array<ArrayBuffer>,
      signal,
    });
    if (!response.ok) throw await response.text();
    return offset + chunk.length;
  };
  const underWay: Promise<number>[] = [];
  const settleOldest = async () => {
    const sent = await underWay.shift()!;
    onProgress?.(sent, bytes.length);
  };
  for (let offset = 0; offset < bytes.length && !signal.aborted; offset += BYTE_RUN_CHUNK_BYTES) {
    const chunk = post(offset);
    // A failed chunk ends the run on the host and rejects here when its turn comes; the one
    // after it may fail unheard.
    chunk.catch(() => {});
    underWay.push(chunk);
    if (underWay.length >= BYTE_RUN_CHUNKS_UNDER_WAY) await settleOldest();
  }
  while (underWay.length > 0 && !signal.aborted) await settleOldest();
}

async function invokeWithByteRun(
  handler: WebKitMessageHandler,
  command: string,
  args: Record<string, unknown>,
  key: string,
  options: InvokeOptions | undefined,
): Promise<unknown> {
  const bytes = args[key] as Uint8Array;
  const reference = String(await send(handler, { cmd: 'open_byte_run', args: JSON.stringify({ size: bytes.length }) }));
  const { plain } = splitBinaryArgs({ ...args, [key]: { byteRun: reference } });
  const answer = send(handler, { cmd: command, args: JSON.stringify(plain) });
  const stop = new AbortController();
  // The call's answer carries the outcome, a refused chunk's included; the chunks stop as
  // soon as it is known (a cancelled dialog answers before any byte is written).
  const sending = postChunks(reference, bytes, options?.onProgress, stop.signal).catch(() => {});
  try {
    return await answer;
  } finally {
    stop.abort();
    await sending;
  }
}

export const webkitInvoker: NativeInvoker = async (command, args, options) => {
  const handler = nativeHandler();
  if (!handler) throw 'native bridge unavailable';
  if (args !== undefined && BYTE_RUN_COMMANDS.has(command)) {
    const key = Object.keys(args).find((name) => args[name] instanceof Uint8Array);
    if (key !== undefined) return invokeWithByteRun(handler, command, args, key, options);
  }
  const message: Record<string, unknown> = { cmd: command };
  if (args !== undefined) {
    const { plain, binary } = splitBinaryArgs(args);
    message.args = JSON.stringify(plain);
    if (binary) message.binary = binary;
  }
  return send(handler, message);
};

let currentInvoker: NativeInvoker = webkitInvoker;

/** Replaces the transport (tests use this to script the native side). */
export function setNativeInvoker(invoker: NativeInvoker | null): void {
  currentInvoker = invoker ?? webkitInvoker;
}

export function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  options?: InvokeOptions,
): Promise<T> {
  try {
    return currentInvoker(command, args, options).catch((reason: unknown) => {
      throw failureString(reason);
    }) as Promise<T>;
  } catch (reason) {
    return Promise.reject(failureString(reason));
  }
}

export function isNativeAvailable(): boolean {
  return nativeHandler() !== undefined;
}

window.__BRUSHWELL__ = { invoke: (command, args) => invoke(command, args) };
