// Test doubles: a gateway faked at the fetch level and a scripted native host.
import { vi } from 'vitest';
import { type InvokeOptions, setNativeInvoker } from '../../native/bridge';
import { gatewayBaseUrl } from '../config';
import type { AuthState } from '../core';

export interface SeenRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string | null;
  /** The request's abort signal, when it has one. */
  signal?: AbortSignal;
}

type Outcome = Response | 'network-error';
export type Reply = Outcome | ((request: SeenRequest) => Outcome | Promise<Outcome>);

export function json(status: number, body: unknown, contentType = 'application/json'): Response {
  return new Response(status === 204 ? null : JSON.stringify(body), { status, headers: { 'Content-Type': contentType } });
}

export function text(status: number, body: string, contentType = 'text/plain'): Response {
  return new Response(status === 204 ? null : body, { status, headers: contentType ? { 'Content-Type': contentType } : {} });
}

/**
 * Routes by "METHOD /path". Each request takes the next scripted reply of its route;
 * the last reply repeats. Unscripted routes answer 599 so a test notices them.
 */
export function fakeGateway(routes: Record<string, Reply[]> = {}) {
  const scripted = new Map(Object.entries(routes).map(([route, replies]) => [route, [...replies]]));
  const requests: SeenRequest[] = [];
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((value, name) => {
      headers[name] = value;
    });
    const request: SeenRequest = {
      method: init?.method ?? 'GET',
      path: url.startsWith(gatewayBaseUrl) ? url.slice(gatewayBaseUrl.length) : url,
      headers,
      body: typeof init?.body === 'string' ? init.body : null,
      signal: init?.signal ?? undefined,
    };
    requests.push(request);
    const queue = scripted.get(`${request.method} ${request.path}`);
    const reply = !queue || queue.length === 0 ? text(599, 'unscripted') : queue.length > 1 ? queue.shift()! : queue[0];
    const outcome = typeof reply === 'function' ? await reply(request) : reply;
    if (outcome === 'network-error') throw new TypeError('Load failed');
    return outcome.clone();
  });
  vi.stubGlobal('fetch', fetchMock);
  return {
    requests,
    on(route: string, ...replies: Reply[]) {
      scripted.set(route, replies);
    },
    count(route: string) {
      return requests.filter((request) => `${request.method} ${request.path}` === route).length;
    },
  };
}

export interface NativeCall {
  command: string;
  args?: Record<string, unknown>;
}

type NativeHandler = (args: Record<string, unknown> | undefined, options?: InvokeOptions) => unknown;

/**
 * A native host holding one stored session. `save_auth_state` checks the record as the
 * real bridge does; other commands can be scripted (a thrown string is a failure text).
 */
export function fakeNative(session: AuthState | null, handlers: Record<string, NativeHandler> = {}) {
  const state = { stored: session as AuthState | null };
  const calls: NativeCall[] = [];
  const builtIn: Record<string, NativeHandler> = {
    load_auth_state: () => state.stored,
    clear_auth_state: () => {
      state.stored = null;
      return null;
    },
    save_auth_state: (args) => {
      const record = args?.state as Record<string, unknown> | undefined;
      for (const member of ['user_id', 'access_token', 'refresh_token']) {
        if (typeof record?.[member] !== 'string') {
          throw `invalid args \`state\` for command \`save_auth_state\`: missing field \`${member}\``;
        }
      }
      state.stored = { ...(record as unknown as AuthState) };
      return null;
    },
    // As the host does: renews the stored session through the (faked) gateway and stores the
    // answer itself; a store that holds another session answers it without a request.
    refresh_auth_state_native: async (args) => {
      const stored = state.stored;
      if (!stored || stored.access_token !== args?.accessToken) return { state: stored };
      const url = `${String(args?.gatewayUrl)}/api/v1/auth/refresh`;
      let response: Response;
      try {
        response = await fetch(url, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ refresh_token: stored.refresh_token }),
        });
      } catch {
        throw `error sending request for url (${url})`;
      }
      const body = await response.text();
      const answer = { status: response.status, body, contentType: response.headers.get('content-type') ?? '' };
      if (response.status < 200 || response.status > 299) return answer;
      let parsed: Record<string, unknown> | null = null;
      try {
        parsed = JSON.parse(body) as Record<string, unknown>;
      } catch {
        parsed = null;
      }
      const members = ['user_id', 'access_token', 'refresh_token'];
      if (!parsed || members.some((member) => typeof parsed[member] !== 'string')) return { ...answer, stored: false };
      state.stored = {
        user_id: parsed.user_id,
        access_token: parsed.access_token,
        refresh_token: parsed.refresh_token,
      } as AuthState;
      return { ...answer, stored: true };
    },
  };
  setNativeInvoker(async (command, args, options) => {
    calls.push({ command, args });
    const handler = handlers[command] ?? builtIn[command];
    if (!handler) throw `Command ${command} not found`;
    return handler(args, options);
  });
  return {
    state,
    calls,
    commands: () => calls.map((call) => call.command),
  };
}

export const SESSION: AuthState = { user_id: 'u1', access_token: 'access-1', refresh_token: 'refresh-1' };
export const RENEWED: AuthState = { user_id: 'u1', access_token: 'access-2', refresh_token: 'refresh-2' };

/** A successful refresh answer carrying extra members the client must drop. */
export function refreshAnswer(tokens: AuthState = RENEWED): Response {
  return json(200, { ...tokens, token_type: 'bearer', expires_in: 900 });
}
