// The one road to the gateway: authorised requests, failure values, request traces and
// the session wrapper that refreshes the tokens once when the gateway answers 401.
import { invoke } from '../native/bridge';
import { exposeToAutomation } from './automation';
import { gatewayBaseUrl, traceRecordingEnabled } from './config';
import { compactJson, failureText } from './errors';
import { transportFetch } from './transport';

/** The stored session, as the native host keeps it. */
export interface AuthState {
  user_id: string;
  access_token: string;
  refresh_token: string;
}

export type HttpMethod = 'GET' | 'POST' | 'DELETE';

export type HeaderMap = Record<string, string>;

/** Diagnostic record of one gateway request. Never holds a token. */
export interface RequestTrace {
  timestamp: string;
  stage: string;
  method: string;
  url: string;
  gateway_url: string;
  request_payload: string | null;
  request_headers: HeaderMap | null;
  response_status: number | null;
  response_detail: string | null;
  raw_error: string | null;
}

/** Failure of a gateway operation; `status` is 0 when no readable answer arrived. */
export class GatewayError extends Error {
  readonly status: number;
  readonly detail: string;
  readonly debug?: RequestTrace;

  constructor(status: number, detail: string, debug?: RequestTrace) {
    super(detail);
    this.name = 'GatewayError';
    this.status = status;
    this.detail = detail;
    if (debug !== undefined) this.debug = debug;
  }
}

export const REQUEST_FAILED_DETAIL = '请求失败';
export const NOT_SIGNED_IN_DETAIL = '当前未登录，请先登录账号。';
export const UNREADABLE_LIST_DETAIL = '创作服务返回的列表无法识别，请稍后重试。';
const REFRESH_PATH = '/api/v1/auth/refresh';
const REFRESH_STAGE = 'auth.refresh.fetch';
const MASKED_BEARER = 'Bearer ***';
const MASKED_SECRET = '***';
const TOKEN_MEMBERS = ['access_token', 'refresh_token'];
const TRACE_LIMIT = 30;
const JSON_CONTENT_TYPE = 'application/json';

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isSuccessStatus(status: number): boolean {
  return status >= 200 && status <= 299;
}

export function bearer(session: AuthState): string {
  return `Bearer ${session.access_token}`;
}

// --- Failures -------------------------------------------------------------------------

/** One line of text for any failure value. */
export function describeFailure(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return compactJson(failure) ?? String(failure);
}

/**
 * The gateway is expected to send `detail` as text. Anything else is turned into the
 * most readable text it holds: a list gives its items' messages, a structure its message.
 */
export function detailText(detail: unknown): string {
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) {
    const parts = detail.map((item) => failureText(item)).filter((part) => part !== undefined);
    if (parts.length > 0) return parts.join('; ');
  } else {
    const text = failureText(detail);
    if (text !== undefined) return text;
  }
  return compactJson(detail) ?? String(detail);
}

/** The detail of an error answer: its JSON `detail` member, or its text body. */
export async function readErrorDetail(response: Response): Promise<string> {
  const contentType = response.headers.get('content-type') ?? '';
  if (contentType.includes(JSON_CONTENT_TYPE)) {
    const body: unknown = await response.json();
    const detail = isRecord(body) ? body.detail : undefined;
    return detail === undefined || detail === null ? REQUEST_FAILED_DETAIL : detailText(detail);
  }
  const text = await response.text();
  return text === '' ? REQUEST_FAILED_DETAIL : text;
}

/** The JSON value of an answer to an unauthenticated request. */
export async function readJsonAnswer(response: Response): Promise<unknown> {
  if (!isSuccessStatus(response.status)) {
    throw new GatewayError(response.status, await readErrorDetail(response));
  }
  return response.json();
}

// --- Traces ---------------------------------------------------------------------------

function maskHeaders(headers: HeaderMap): HeaderMap {
  const masked: HeaderMap = {};
  for (const [name, value] of Object.entries(headers)) {
    masked[name] = name.toLowerCase() === 'authorization' ? MASKED_BEARER : value;
  }
  return masked;
}

function payloadText(payload: unknown): string | null {
  if (payload === undefined || payload === null) return null;
  if (typeof payload === 'string') return payload;
  let shown = payload;
  if (isRecord(payload) && TOKEN_MEMBERS.some((member) => member in payload)) {
    shown = { ...payload };
    for (const member of TOKEN_MEMBERS) {
      if (member in payload) (shown as Record<string, unknown>)[member] = MASKED_SECRET;
    }
  }
  return compactJson(shown) ?? String(shown);
}

export function buildRequestTrace(
  stage: string,
  method: string,
  url: string,
  payload?: unknown,
  headers?: HeaderMap | null,
  responseStatus?: number | null,
  responseDetail?: string | null,
  rawError?: string | null,
): RequestTrace {
  return {
    timestamp: new Date().toISOString(),
    stage,
    method,
    url,
    gateway_url: gatewayBaseUrl,
    request_payload: payloadText(payload),
    request_headers: headers ? maskHeaders(headers) : null,
    response_status: responseStatus ?? null,
    response_detail: responseDetail ?? null,
    raw_error: rawError ?? null,
  };
}

export type RequestTraceListener = (traces: readonly RequestTrace[]) => void;

let recording = traceRecordingEnabled;
let traces: readonly RequestTrace[] = [];
const traceListeners = new Set<RequestTraceListener>();

/** Switches trace recording on or off while the program runs (diagnostics only). */
export function setTraceRecording(enabled: boolean): void {
  recording = enabled;
}

export function recordRequestTrace(trace: RequestTrace): void {
  if (!recording) return;
  traces = [...traces.slice(-(TRACE_LIMIT - 1)), trace];
  for (const listener of [...traceListeners]) listener(traces);
  console.debug('[Brushwell]', trace);
}

export function getRequestTraces(): readonly RequestTrace[] {
  return traces;
}

export function subscribeRequestTraces(listener: RequestTraceListener): () => void {
  traceListeners.add(listener);
  return () => {
    traceListeners.delete(listener);
  };
}

// --- Requests -------------------------------------------------------------------------

/**
 * Sends one request with full tracing: a missing answer and an error answer both fail
 * with a GatewayError carrying the trace; a success is traced and handed back.
 */
export async function sendTracedRequest(
  method: HttpMethod,
  path: string,
  headers: HeaderMap,
  payload: unknown,
  stage: string,
): Promise<Response> {
  const url = gatewayBaseUrl + path;
  const init: RequestInit = { method, headers };
  if (payload !== undefined) init.body = JSON.stringify(payload);

  let response: Response;
  try {
    response = await transportFetch(url, init);
  } catch (failure) {
    const text = describeFailure(failure);
    const trace = buildRequestTrace(stage, method, url, payload, headers, null, null, text);
    recordRequestTrace(trace);
    throw new GatewayError(0, text, trace);
  }

  if (!isSuccessStatus(response.status)) {
    const detail = await readErrorDetail(response);
    const trace = buildRequestTrace(stage, method, url, payload, headers, response.status, detail);
    recordRequestTrace(trace);
    throw new GatewayError(response.status, detail, trace);
  }

  recordRequestTrace(buildRequestTrace(stage, method, url, payload, headers, response.status));
  return response;
}

function authorisedHeaders(session: AuthState): HeaderMap {
  return { Authorization: bearer(session), 'Content-Type': JSON_CONTENT_TYPE };
}

/** Authorised request whose answer must be JSON. */
export async function gatewayRequest<T = unknown>(
  session: AuthState,
  method: HttpMethod,
  path: string,
  payload?: unknown,
  stage: string = path,
): Promise<T> {
  const response = await sendTracedRequest(method, path, authorisedHeaders(session), payload, stage);
  return (await response.json()) as T;
}

/**
 * A list answer, checked: the screens iterate what they get, so an answer that is not a
 * list fails here as the gateway's fault instead of deep inside a screen. Status 0, as for
 * an answer that cannot be read.
 */
export function requireListAnswer<T>(value: unknown): T[] {
  if (!Array.isArray(value)) throw new GatewayError(0, UNREADABLE_LIST_DETAIL);
  return value as T[];
}

/**
 * Authorised GET whose answer must be a JSON list; the failure's trace names the status that
 * arrived. `read` turns the answer into a value (a poll may answer its last value unread).
 */
export async function gatewayListRequest<T>(
  session: AuthState,
  path: string,
  stage: string = path,
  read: (response: Response) => Promise<unknown> = (response) => response.json(),
): Promise<T[]> {
  const headers = authorisedHeaders(session);
  const response = await sendTracedRequest('GET', path, headers, undefined, stage);
  const value: unknown = await read(response);
  if (Array.isArray(value)) return value as T[];
  const url = gatewayBaseUrl + path;
  const trace = buildRequestTrace(stage, 'GET', url, undefined, headers, response.status, UNREADABLE_LIST_DETAIL);
  throw new GatewayError(0, UNREADABLE_LIST_DETAIL, trace);
}

/** Authorised request whose answer may have no JSON body (undefined then). */
export async function gatewayRequestOptional<T = unknown>(
  session: AuthState,
  method: HttpMethod,
  path: string,
  payload?: unknown,
  stage: string = path,
): Promise<T | undefined> {
  const response = await sendTracedRequest(method, path, authorisedHeaders(session), payload, stage);
  const contentType = response.headers.get('content-type') ?? '';
  if (response.status === 204 || !contentType.includes(JSON_CONTENT_TYPE)) return undefined;
  const text = await response.text();
  if (text.trim() === '') return undefined;
  return JSON.parse(text) as T;
}

/** Authorised GET of a file. Builds no trace; a connection failure is passed on as it is. */
async function fetchFile(session: AuthState, path: string, signal?: AbortSignal): Promise<Response> {
  const response = await transportFetch(gatewayBaseUrl + path, {
    method: 'GET',
    headers: { Authorization: bearer(session) },
    signal,
  });
  if (!isSuccessStatus(response.status)) {
    throw new GatewayError(response.status, await readErrorDetail(response));
  }
  return response;
}

/** Authorised GET of raw bytes. Builds no trace; a connection failure is passed on as it is. */
export async function gatewayDownload(session: AuthState, path: string): Promise<Uint8Array> {
  const response = await fetchFile(session, path);
  return new Uint8Array(await response.arrayBuffer());
}

/** A file not downloaded because it is larger than the caller wanted; its size when declared. */
export interface OversizeFile {
  oversize: true;
  bytes: number | null;
}

export function isOversizeFile(value: unknown): value is OversizeFile {
  return isRecord(value) && value.oversize === true;
}

/**
 * As `gatewayDownload`, for a file that is only shown: it stays a Blob, so the page holds
 * no copy of the bytes beside the one behind the object URL. With `limitBytes`, a file
 * larger than that is not read on: its declared length decides before any of it is read,
 * and an undeclared one is read only up to the limit.
 */
export async function gatewayDownloadBlob(
  session: AuthState,
  path: string,
  signal?: AbortSignal,
  limitBytes?: number,
): Promise<Blob | OversizeFile> {
  const response = await fetchFile(session, path, signal);
  if (limitBytes === undefined) return response.blob();
  const declared = response.headers.get('content-length');
  if (declared !== null && /^\d+$/.test(declared.trim())) {
    const bytes = Number(declared.trim());
    if (bytes <= limitBytes) return response.blob();
    // Not waited for: ending the transfer is the network's business, not the caller's.
    response.body?.cancel().catch(() => undefined);
    return { oversize: true, bytes };
  }
  if (!response.body) return response.blob();
  const reader = response.body.getReader();
  const parts: Uint8Array<ArrayBuffer>[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limitBytes) {
      reader.cancel().catch(() => undefined);
      return { oversize: true, bytes: null };
    }
    parts.push(value as Uint8Array<ArrayBuffer>);
  }
  return new Blob(parts, { type: response.headers.get('content-type') ?? '' });
}

// --- Session --------------------------------------------------------------------------

/** The three members of an authentication answer that make up the stored session. */
export function toAuthState(answer: unknown): AuthState {
  const source = isRecord(answer) ? answer : {};
  return {
    user_id: source.user_id,
    access_token: source.access_token,
    refresh_token: source.refresh_token,
  } as AuthState;
}

export async function requireSession(): Promise<AuthState> {
  const state = await invoke<AuthState | null>('load_auth_state');
  if (!state) throw new GatewayError(401, NOT_SIGNED_IN_DETAIL);
  return state;
}

/** The detail of an error answer relayed by the host: its JSON `detail` member, or its text. */
function relayedErrorDetail(contentType: string, body: string): string {
  if (contentType.includes(JSON_CONTENT_TYPE)) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(body);
    } catch {
      return body === '' ? REQUEST_FAILED_DETAIL : body;
    }
    const detail = isRecord(parsed) ? parsed.detail : undefined;
    return detail === undefined || detail === null ? REQUEST_FAILED_DETAIL : detailText(detail);
  }
  return body === '' ? REQUEST_FAILED_DETAIL : body;
}

const UNREADABLE_SESSION_DETAIL = '创作服务返回的登录信息无法识别，请稍后重试。';

/** What the host answers to a renewal: the stored session, or the gateway's answer. */
interface HostRefreshAnswer {
  state?: AuthState | null;
  status?: number;
  body?: string;
  contentType?: string;
  stored?: boolean;
}

/**
 * Renews the session whose access token the gateway refused. The host sends the request and
 * stores the answer itself, so new tokens are kept even when this page goes away (a reload)
 * before they arrive; the session commands wait for it meanwhile. When the store already
 * holds another session (renewed by an earlier page), that one is the answer.
 */
async function postRefresh(used: AuthState): Promise<AuthState> {
  const url = gatewayBaseUrl + REFRESH_PATH;
  const headers: HeaderMap = { 'Content-Type': JSON_CONTENT_TYPE };
  let answer: HostRefreshAnswer;
  try {
    answer = await invoke<HostRefreshAnswer>('refresh_auth_state_native', {
      gatewayUrl: gatewayBaseUrl,
      accessToken: used.access_token,
    });
  } catch (failure) {
    const text = describeFailure(failure);
    const trace = buildRequestTrace(REFRESH_STAGE, 'POST', url, { refresh_token: MASKED_SECRET }, headers, null, null, text);
    recordRequestTrace(trace);
    throw new GatewayError(0, text, trace);
  }
  if ('state' in answer) {
    if (!answer.state) throw new GatewayError(401, NOT_SIGNED_IN_DETAIL);
    return answer.state;
  }
  const status = answer.status ?? 0;
  if (!isSuccessStatus(status)) {
    throw new GatewayError(status, relayedErrorDetail(answer.contentType ?? '', answer.body ?? ''));
  }
  if (!answer.stored) throw new GatewayError(0, UNREADABLE_SESSION_DETAIL);
  return toAuthState(JSON.parse(answer.body ?? ''));
}

// Refreshes in flight, by the refresh token they use. Calls that meet a 401 together
// share one refresh: a gateway that rotates refresh tokens accepts each token once, so
// separate refreshes would sign all but one of those calls out.
const refreshesInFlight = new Map<string, Promise<AuthState>>();

exposeToAutomation('openRefreshes', () => refreshesInFlight.size);

/** New tokens for `session`, already stored (or the stored session, when it is newer). */
export function refreshSession(session: AuthState): Promise<AuthState> {
  const token = session.refresh_token;
  const running = refreshesInFlight.get(token);
  if (running) return running;
  const refresh = postRefresh(session).finally(() => {
    refreshesInFlight.delete(token);
  });
  refreshesInFlight.set(token, refresh);
  return refresh;
}

/**
 * The session to repeat a request with after the gateway refused `used` with a 401. A
 * refusal can arrive after another call has already renewed the tokens (the request left
 * before that refresh ended); the refresh token of `used` is spent by then, so the stored,
 * newer session is the answer. Only when the store still holds `used` is it refreshed.
 */
export async function renewSession(used: AuthState): Promise<AuthState> {
  const running = refreshesInFlight.get(used.refresh_token);
  if (running) return running;
  const stored = await requireSession();
  if (stored.access_token !== used.access_token) return stored;
  return refreshSession(stored);
}

/**
 * Runs an operation with the stored session. On a 401 it renews the session once (see
 * `renewSession`) and runs the operation once more; that second outcome is final.
 */
export async function withSession<T>(operation: (session: AuthState) => Promise<T>): Promise<T> {
  const session = await requireSession();
  try {
    return await operation(session);
  } catch (failure) {
    if (!(failure instanceof GatewayError) || failure.status !== 401) throw failure;
  }
  const renewed = await renewSession(session);
  return operation(renewed);
}
