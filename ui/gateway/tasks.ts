// Tasks and input files. Listing, deleting and downloading are direct requests; task
// creation and uploads are handed to the native relay, which answers status, content
// type and body for this module to judge.
import { invoke } from '../native/bridge';
import { gatewayBaseUrl } from './config';
import {
  type AuthState,
  GatewayError,
  type HeaderMap,
  REQUEST_FAILED_DETAIL,
  bearer,
  buildRequestTrace,
  describeFailure,
  detailText,
  gatewayDownload,
  gatewayDownloadBlob,
  gatewayListRequest,
  gatewayRequestOptional,
  isRecord,
  isSuccessStatus,
  type OversizeFile,
  recordRequestTrace,
  withSession,
} from './core';

export interface TaskResultAsset {
  kind: 'image' | 'video' | 'audio' | 'json' | 'binary' | string;
  mime_type: string;
  file_name: string;
}

export interface TaskRecord {
  id: string;
  workflow_key: string;
  status: string;
  queue_position?: number | null;
  queue_ahead_count?: number | null;
  params_json: Record<string, unknown>;
  result_asset: TaskResultAsset | null;
  result_payload: unknown;
  /** Slot name → the asset id the task was created with; read only to submit it again. */
  asset_bindings?: Record<string, unknown> | null;
  /** Why a failed task failed, in the gateway's words. */
  error_message?: string | null;
  created_at: string;
  updated_at: string;
}

export interface UploadedAsset {
  id: string;
  file_name: string;
  [member: string]: unknown;
}

export interface NativeJsonResponse {
  status: number;
  body: string;
  contentType: string;
}

export interface NativeUploadResponse extends NativeJsonResponse {
  sizeBytes: number;
}

const TASKS_PATH = '/api/v1/tasks';
const ASSETS_PATH = '/api/v1/assets';
const UPLOAD_TRANSPORT = 'native-relay:upload_asset_native';
const MAX_UPLOAD_NAME_LENGTH = 120;

/** The part of a local path after its last "/" or "\". */
export function pathBaseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The file name sent with an upload: the path's base name reduced to a safe character set. */
export function sanitizeUploadFileName(path: string): string {
  const cleaned = pathBaseName(path)
    .trim()
    .replace(/[^A-Za-z0-9._-]+/g, '_')
    .slice(0, MAX_UPLOAD_NAME_LENGTH);
  return cleaned === '' ? 'upload.bin' : cleaned;
}

function segment(id: string): string {
  return encodeURIComponent(id);
}

// --- Relay ----------------------------------------------------------------------------

class UnreadableRelayResult extends Error {
  constructor() {
    super('relay answered an unreadable result');
    this.name = 'UnreadableRelayResult';
  }
}

function readRelayResult(value: unknown): NativeUploadResponse {
  if (!isRecord(value) || typeof value.status !== 'number' || typeof value.body !== 'string') {
    throw new UnreadableRelayResult();
  }
  return {
    status: value.status,
    body: value.body,
    contentType: typeof value.contentType === 'string' ? value.contentType : '',
    sizeBytes: typeof value.sizeBytes === 'number' ? value.sizeBytes : 0,
  };
}

function relayErrorDetail(result: NativeJsonResponse): string {
  let detail = result.body;
  if (result.contentType.includes('application/json')) {
    const parsed: unknown = JSON.parse(result.body);
    const member = isRecord(parsed) ? parsed.detail : undefined;
    if (member !== undefined && member !== null) detail = detailText(member);
  }
  return detail === '' ? REQUEST_FAILED_DETAIL : detail;
}

interface RelayedRequest {
  stage: string;
  traceUrl: string;
  traceHeaders: HeaderMap;
  /** The traced payload; `result` is absent when the relay gave none. */
  tracePayload: (result?: NativeUploadResponse) => unknown;
  send: () => Promise<unknown>;
}

/** One relayed request; fails only with GatewayError (status 0 when no answer could be read). */
async function relay<T>(request: RelayedRequest): Promise<T> {
  const { stage, traceUrl, traceHeaders, tracePayload } = request;
  let result: NativeUploadResponse | undefined;
  try {
    result = readRelayResult(await request.send());
    if (!isSuccessStatus(result.status)) {
      const detail = relayErrorDetail(result);
      const trace = buildRequestTrace(stage, 'POST', traceUrl, tracePayload(result), traceHeaders, result.status, detail);
      recordRequestTrace(trace);
      throw new GatewayError(result.status, detail, trace);
    }
    recordRequestTrace(buildRequestTrace(stage, 'POST', traceUrl, tracePayload(result), traceHeaders, result.status));
    return JSON.parse(result.body) as T;
  } catch (failure) {
    if (failure instanceof GatewayError) throw failure;
    const text = describeFailure(failure);
    const trace = buildRequestTrace(stage, 'POST', traceUrl, tracePayload(result), traceHeaders, null, null, text);
    recordRequestTrace(trace);
    throw new GatewayError(0, text, trace);
  }
}

// --- Operations -----------------------------------------------------------------------

export function listTasks(): Promise<TaskRecord[]> {
  return withSession((session) => gatewayListRequest<TaskRecord>(session, TASKS_PATH));
}

function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const aKeys = Object.keys(a);
  if (aKeys.length !== Object.keys(b).length) return false;
  const aRecord = a as Record<string, unknown>;
  const bRecord = b as Record<string, unknown>;
  return aKeys.every((key) => Object.hasOwn(bRecord, key) && sameJson(aRecord[key], bRecord[key]));
}

/**
 * `next` with every task that equals the previous list's task of the same id replaced by
 * that earlier object, so screens that key on object identity render only what changed.
 * When nothing changed at all (same tasks, same order) the previous list itself comes back.
 */
export function shareTasks(previous: readonly TaskRecord[] | null, next: TaskRecord[]): TaskRecord[] {
  if (!previous) return next;
  const byId = new Map<unknown, TaskRecord>();
  for (const task of previous) if (task !== null && typeof task === 'object') byId.set(task.id, task);
  let unchanged = previous.length === next.length;
  const shared = next.map((task, index) => {
    const earlier = task !== null && typeof task === 'object' ? byId.get(task.id) : undefined;
    const kept = earlier !== undefined && sameJson(earlier, task) ? earlier : task;
    if (kept !== previous[index]) unchanged = false;
    return kept;
  });
  return unchanged ? (previous as TaskRecord[]) : shared;
}

const isSpace = (code: number) => code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;

/** Where one element of a JSON array lies in its UTF-8 bytes, with a hash of those bytes. */
export interface ArrayElementSpan {
  start: number;
  end: number;
  hash: number;
}

/**
 * The elements of a JSON array in its UTF-8 bytes, found without decoding or parsing them:
 * strings are skipped whole (escapes included) and brackets counted; the bytes of a UTF-8
 * sequence never look like JSON's punctuation. Null when the bytes are not an array at the
 * top level or are cut short; an element's own faults are left to whoever parses it.
 */
export function splitJsonArray(bytes: Uint8Array): ArrayElementSpan[] | null {
  const end = bytes.length;
  let at = 0;
  while (at < end && isSpace(bytes[at])) at += 1;
  if (bytes[at] !== 0x5b) return null;
  at += 1;
  const elements: ArrayElementSpan[] = [];
  while (at < end && isSpace(bytes[at])) at += 1;
  if (bytes[at] === 0x5d) {
    at += 1;
  } else {
    const split = splitElements(bytes, at, elements, -1);
    if (split === null) return null;
    at = split.at;
  }
  while (at < end && isSpace(bytes[at])) at += 1;
  return at === end ? elements : null;
}

/**
 * Adds to `elements` the array elements from `at` (where one begins) on, until the array's
 * closing bracket, or until the element after a comma would begin at `stop`. Answers where
 * it stopped and whether the array was closed there; null when the bytes are cut short or
 * an element runs past `stop`.
 */
function splitElements(
  bytes: Uint8Array,
  at: number,
  elements: ArrayElementSpan[],
  stop: number,
): { at: number; closed: boolean } | null {
  const end = bytes.length;
  for (;;) {
    if (at === stop) return { at, closed: false };
    if (stop >= 0 && at > stop) return null;
    const start = at;
    let depth = 0;
    let hash = 0x811c9dc5;
    for (; at < end; at += 1) {
      const code = bytes[at];
      if (code === 0x22) {
        for (at += 1; at < end; at += 1) {
          const inner = bytes[at];
          hash = Math.imul(hash ^ inner, 0x01000193);
          if (inner === 0x5c) {
            at += 1;
            hash = Math.imul(hash ^ bytes[at], 0x01000193);
          } else if (inner === 0x22) {
            break;
          }
        }
      } else if (code === 0x7b || code === 0x5b) {
        depth += 1;
      } else if (code === 0x7d || code === 0x5d) {
        if (depth === 0) break;
        depth -= 1;
      } else if (code === 0x2c && depth === 0) {
        break;
      }
      hash = Math.imul(hash ^ code, 0x01000193);
    }
    if (at >= end) return null;
    elements.push({ start, end: at, hash: hash >>> 0 });
    const separator = bytes[at];
    at += 1;
    if (separator !== 0x2c) return { at, closed: true };
  }
}

/** How many bytes `a` and `b` share at their start. */
function sharedHead(a: Uint8Array, b: Uint8Array): number {
  const length = Math.min(a.length, b.length);
  let at = 0;
  if (a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
    const words = length >>> 2;
    const aWords = new Uint32Array(a.buffer, a.byteOffset, words);
    const bWords = new Uint32Array(b.buffer, b.byteOffset, words);
    let word = 0;
    while (word < words && aWords[word] === bWords[word]) word += 1;
    at = word * 4;
  }
  while (at < length && a[at] === b[at]) at += 1;
  return at;
}

/** How many bytes, up to `limit`, `a` and `b` share at their end. */
function sharedTail(a: Uint8Array, b: Uint8Array, limit: number): number {
  let count = 0;
  for (let aAt = a.length - 1, bAt = b.length - 1; count < limit && a[aAt] === b[bAt]; aAt -= 1, bAt -= 1) count += 1;
  return count;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && sharedHead(a, b) === a.length;
}

/** Whether `a[aStart, aEnd)` and `b[bStart, bStart + (aEnd - aStart))` hold the same bytes. */
function sameRange(a: Uint8Array, aStart: number, aEnd: number, b: Uint8Array, bStart: number): boolean {
  for (let at = aStart, other = bStart; at < aEnd; at += 1, other += 1) if (a[at] !== b[other]) return false;
  return true;
}

/**
 * The previous answer's tasks by the bytes they were read from: its elements' hashes lead to
 * their first index, and `nextSame` chains the indexes of elements sharing a hash.
 */
interface KnownAnswer {
  bytes: Uint8Array;
  spans: ArrayElementSpan[];
  tasks: TaskRecord[];
  firstByHash: Map<number, number>;
  nextSame: Int32Array;
}

function knownAnswer(bytes: Uint8Array, spans: ArrayElementSpan[], tasks: TaskRecord[]): KnownAnswer {
  const firstByHash = new Map<number, number>();
  const nextSame = new Int32Array(spans.length);
  for (let index = spans.length - 1; index >= 0; index -= 1) {
    const { hash } = spans[index];
    nextSame[index] = firstByHash.get(hash) ?? -1;
    firstByHash.set(hash, index);
  }
  return { bytes, spans, tasks, firstByHash, nextSame };
}

/** The previous answer's task read from exactly the bytes `bytes[span]`, if there was one. */
function knownTask(known: KnownAnswer, bytes: Uint8Array, { start, end, hash }: ArrayElementSpan): TaskRecord | undefined {
  const length = end - start;
  for (let index = known.firstByHash.get(hash) ?? -1; index >= 0; index = known.nextSame[index]) {
    const earlier = known.spans[index];
    if (earlier.end - earlier.start === length && sameRange(bytes, start, end, known.bytes, earlier.start)) {
      return known.tasks[index];
    }
  }
  return undefined;
}

/**
 * The elements of `bytes`, a list answer that differs from the known answer only between a
 * shared start and a shared end: the known elements wholly inside those keep their tasks
 * (moved by the change in length), and only the bytes between them are split; their tasks
 * are left out (undefined) for the caller. Null when the split between does not meet the
 * shared end exactly where one of its elements begins (then the whole answer is split).
 */
function spliceKnown(known: KnownAnswer, bytes: Uint8Array): { spans: ArrayElementSpan[]; tasks: (TaskRecord | undefined)[] } | null {
  const { spans, bytes: old } = known;
  const count = spans.length;
  const head = sharedHead(old, bytes);
  const tail = sharedTail(old, bytes, Math.min(old.length, bytes.length) - head);
  // Known elements whose bytes and separator lie in the shared start, and the first one
  // that lies wholly in the shared end.
  let first = 0;
  while (first < count && spans[first].end < head) first += 1;
  if (first === count) return null;
  let last = first;
  while (last < count && spans[last].start < old.length - tail) last += 1;
  const shift = bytes.length - old.length;
  const elements = spans.slice(0, first);
  let at: number;
  if (first > 0) {
    at = spans[first - 1].end + 1;
  } else {
    at = 0;
    while (at < bytes.length && isSpace(bytes[at])) at += 1;
    if (bytes[at] !== 0x5b) return null;
    at += 1;
    while (at < bytes.length && isSpace(bytes[at])) at += 1;
    if (bytes[at] === 0x5d) return null;
  }
  const split = splitElements(bytes, at, elements, last < count ? spans[last].start + shift : -1);
  if (split === null) return null;
  const between = elements.length - first;
  if (last < count) {
    if (split.closed) return null;
    for (let index = last; index < count; index += 1) {
      const { start, end, hash } = spans[index];
      elements.push({ start: start + shift, end: end + shift, hash });
    }
  } else {
    let after = split.at;
    while (after < bytes.length && isSpace(bytes[after])) after += 1;
    if (after !== bytes.length) return null;
  }
  const tasks: (TaskRecord | undefined)[] = known.tasks.slice(0, first);
  tasks.length = first + between;
  for (let index = last; index < count; index += 1) tasks.push(known.tasks[index]);
  return { spans: elements, tasks };
}

/**
 * A reader of the task list for a poll. An answer whose bytes are the previous answer's is
 * neither decoded nor parsed (WebKit spends about as long turning a large answer into text as
 * parsing it): the previous list comes back as it was (the same object, so nothing renders
 * again). A changed answer is split into its tasks' bytes, and only tasks whose bytes were not
 * in the previous answer are decoded and parsed; every other task keeps its object (as does a
 * re-parsed task equal to the previous one of its id, see shareTasks). The comparison works on
 * offsets into the two answers, so a poll of thousands of tasks allocates little besides the
 * new list; where the two answers share their start and end, only the bytes between are split.
 */
export function createTaskListPoll(
  parse: (text: string) => unknown = (text) => JSON.parse(text),
): () => Promise<TaskRecord[]> {
  let lastBytes: Uint8Array | null = null;
  let lastTasks: TaskRecord[] | null = null;
  let known: KnownAnswer | null = null;
  const read = async (response: Response): Promise<unknown> => {
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (lastBytes !== null && lastTasks !== null && sameBytes(bytes, lastBytes)) return lastTasks;
    const decoder = new TextDecoder();
    // Usually the answer changed in one place (a new task at the top, one task's state): only
    // the bytes there are read.
    const spliced = known ? spliceKnown(known, bytes) : null;
    const elements = spliced ? spliced.spans : splitJsonArray(bytes);
    if (elements === null) {
      const value = parse(decoder.decode(bytes));
      if (!Array.isArray(value)) return value;
      lastTasks = shareTasks(lastTasks, value as TaskRecord[]);
      known = null;
      lastBytes = bytes;
      return lastTasks;
    }
    let parsedAny = false;
    const tasks = elements.map((span, index) => {
      const earlier = spliced?.tasks[index] ?? (known ? knownTask(known, bytes, span) : undefined);
      if (earlier) return earlier;
      parsedAny = true;
      return parse(decoder.decode(bytes.subarray(span.start, span.end))) as TaskRecord;
    });
    const shared = parsedAny ? shareTasks(lastTasks, tasks) : tasks;
    const unchanged =
      lastTasks !== null && shared.length === lastTasks.length && shared.every((task, index) => task === lastTasks![index]);
    lastTasks = unchanged ? lastTasks : shared;
    known = knownAnswer(bytes, elements, shared);
    lastBytes = bytes;
    return lastTasks;
  };
  return () => withSession((session) => gatewayListRequest<TaskRecord>(session, TASKS_PATH, TASKS_PATH, read));
}

/** Creates a task through the relay; answers the created task as the gateway sent it. */
export function createTask(
  workflow_key: string,
  params: Record<string, string>,
  asset_bindings: Record<string, string> = {},
): Promise<unknown> {
  const payload = { workflow_key, params, asset_bindings };
  const payloadJson = JSON.stringify(payload);
  return withSession((session: AuthState) =>
    relay<unknown>({
      stage: 'tasks.create',
      traceUrl: gatewayBaseUrl + TASKS_PATH,
      traceHeaders: { Authorization: bearer(session), 'Content-Type': 'application/json' },
      tracePayload: () => payload,
      send: () =>
        invoke('post_json_native', {
          gatewayUrl: gatewayBaseUrl,
          accessToken: session.access_token,
          path: TASKS_PATH,
          payloadJson,
        }),
    }),
  );
}

/** Uploads a local file through the relay; only the path crosses the bridge. */
export function uploadAsset(path: string, assetKind: string): Promise<UploadedAsset> {
  const fileName = sanitizeUploadFileName(pathBaseName(path));
  return withSession((session: AuthState) =>
    relay<UploadedAsset>({
      stage: 'assets.upload',
      traceUrl: gatewayBaseUrl + ASSETS_PATH,
      traceHeaders: { Authorization: bearer(session), 'X-File-Name': fileName, 'X-Asset-Kind': assetKind },
      tracePayload: (result) => ({
        file_path: path,
        file_name: fileName,
        ...(result ? { size_bytes: result.sizeBytes } : {}),
        asset_kind: assetKind,
        transport: UPLOAD_TRANSPORT,
      }),
      send: () =>
        invoke('upload_asset_native', {
          gatewayUrl: gatewayBaseUrl,
          accessToken: session.access_token,
          filePath: path,
          fileNameOverride: fileName,
          assetKind,
        }),
    }),
  );
}

function isGatewayStatus(failure: unknown, status: number): boolean {
  return failure instanceof GatewayError && failure.status === status;
}

/**
 * Deletes a task. Gateways that refuse the DELETE verb (405) are asked through the two
 * POST fallbacks in turn; a 404 there moves on to the next one.
 */
export function deleteTask(id: string): Promise<unknown> {
  const base = `${TASKS_PATH}/${segment(id)}`;
  return withSession(async (session) => {
    try {
      return await gatewayRequestOptional(session, 'DELETE', base, undefined, 'tasks.delete');
    } catch (failure) {
      if (!isGatewayStatus(failure, 405)) throw failure;
    }
    let notFound: unknown;
    for (const fallback of ['/delete', '/remove']) {
      try {
        return await gatewayRequestOptional(session, 'POST', base + fallback, undefined, 'tasks.delete');
      } catch (failure) {
        if (!isGatewayStatus(failure, 404)) throw failure;
        notFound = failure;
      }
    }
    throw notFound;
  });
}

/** The task's result file, whole, in memory. */
export function downloadTaskArtifact(id: string): Promise<Uint8Array> {
  return withSession((session) => gatewayDownload(session, `${TASKS_PATH}/${segment(id)}/artifact`));
}

/**
 * The task's result file for showing it: a Blob, or with `limitBytes` the mark of a file
 * larger than that (not downloaded); the download ends when `signal` aborts.
 */
export function downloadTaskPreview(id: string, signal?: AbortSignal, limitBytes?: number): Promise<Blob | OversizeFile> {
  return withSession((session) =>
    gatewayDownloadBlob(session, `${TASKS_PATH}/${segment(id)}/artifact`, signal, limitBytes),
  );
}

/** A result payload counts only when it is set: null, false, 0 and empty text are not. */
function isSetPayload(payload: unknown): boolean {
  return payload !== null && payload !== undefined && payload !== false && payload !== 0 && payload !== '';
}

/** Whether a task carries a result: a result file, or a payload that is set. */
export function taskHasResult(task: Pick<TaskRecord, 'result_asset' | 'result_payload'>): boolean {
  return (task.result_asset !== null && task.result_asset !== undefined) || isSetPayload(task.result_payload);
}
