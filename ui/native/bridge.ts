// The page's only door to the native host. Every call resolves with the command's
// JSON result or rejects with the command's failure text (always a plain string).

export type NativeInvoker = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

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

export const webkitInvoker: NativeInvoker = async (command, args) => {
  const handler = nativeHandler();
  if (!handler) throw 'native bridge unavailable';
  const message: Record<string, unknown> = { cmd: command };
  if (args !== undefined) {
    const { plain, binary } = splitBinaryArgs(args);
    message.args = JSON.stringify(plain);
    if (binary) message.binary = binary;
  }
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
};

let currentInvoker: NativeInvoker = webkitInvoker;

/** Replaces the transport (tests use this to script the native side). */
export function setNativeInvoker(invoker: NativeInvoker | null): void {
  currentInvoker = invoker ?? webkitInvoker;
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return currentInvoker(command, args).catch((reason: unknown) => {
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
