// What the gallery, the viewer and the delete dialog show of a task: its place in the
// card wall, its result kind, its queue label and its texts. Pure, so it can be tested
// as tables.
import { displayTime } from '../common/displayTime';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { taskHasResult, type TaskRecord } from '../gateway/tasks';
import { bareSaveName, extensionForType } from './saveName';

export const TERMINAL_STATUSES: ReadonlySet<string> = new Set(['succeeded', 'failed', 'cancelled']);

export type ResultKind = 'image' | 'video' | 'audio' | 'json' | 'binary' | string;

/** Kinds the viewer can show (and so the only ones that can be opened and saved). */
export const VIEWABLE_KINDS: ReadonlySet<string> = new Set(['image', 'video', 'audio']);

const WORKFLOW_RESULT_KINDS: ReadonlySet<string> = new Set(['image', 'video', 'audio', 'json']);

const KIND_LABELS: Readonly<Record<string, string>> = {
  image: '图像',
  video: '视频',
  audio: '音频',
  json: '文本结果',
  binary: '文件',
};

const NO_KIND_LABEL = '待生成';
const NO_PROMPT = '未提供文字提示词';
const PROMPT_PARAMS = ['prompt', 'lyrics', 'script', 'text', 'tags'] as const;

/** Card overlays cut the prompt here; the audio stage of the viewer at 180. */
export const CARD_EXCERPT_LIMIT = 88;
export const AUDIO_EXCERPT_LIMIT = 180;

export function isRunning(task: TaskRecord): boolean {
  return !TERMINAL_STATUSES.has(task.status);
}

export const hasResultData = taskHasResult;

export function resultKind(task: TaskRecord, workflow: WorkflowSummary | undefined): ResultKind {
  const assetKind = task.result_asset?.kind;
  if (typeof assetKind === 'string' && assetKind !== '' && assetKind !== 'binary') return assetKind;
  if (workflow && WORKFLOW_RESULT_KINDS.has(workflow.result_kind)) return workflow.result_kind;
  return 'binary';
}

export function kindLabel(kind: string | null | undefined): string {
  if (kind === null || kind === undefined) return NO_KIND_LABEL;
  return Object.hasOwn(KIND_LABELS, kind) ? KIND_LABELS[kind] : kind;
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function queueLabel(task: Pick<TaskRecord, 'status' | 'queue_ahead_count' | 'queue_position'>): string {
  const status = task.status;
  const base =
    status === 'queued' ? '排队中' : status === 'provisioning' || status === 'uploading' ? '准备中' : '生成中';
  if (status !== 'queued') return base;
  if (isNumber(task.queue_ahead_count)) {
    return task.queue_ahead_count > 0 ? `${base} · 前方 ${task.queue_ahead_count} 个任务` : `${base} · 即将开始`;
  }
  if (isNumber(task.queue_position)) return `${base} · 第 ${task.queue_position} 位`;
  return base;
}

export interface PromptSource {
  /** The parameter the prompt line comes from. */
  param: (typeof PROMPT_PARAMS)[number];
  /** Its text as the user wrote it, line breaks and all. */
  raw: string;
  /** The same text with white space runs collapsed. */
  line: string;
}

/** The first prompt-like parameter that holds text; none when no such parameter does. */
export function promptSource(params: unknown): PromptSource | null {
  if (params && typeof params === 'object') {
    const record = params as Record<string, unknown>;
    for (const name of PROMPT_PARAMS) {
      const value = record[name];
      if (typeof value !== 'string') continue;
      const cleaned = value.replace(/\s+/g, ' ').trim();
      if (cleaned !== '') return { param: name, raw: value.trim(), line: cleaned };
    }
  }
  return null;
}

/** The first prompt-like parameter that holds text, with white space runs collapsed. */
export function promptLine(params: unknown): string {
  return promptSource(params)?.line ?? NO_PROMPT;
}

/** At most `limit` UTF-16 code units; a longer text is cut, trimmed at its end and gets "...". */
export function excerpt(text: string, limit: number): string {
  if (text.length <= limit) return text;
  return `${text.slice(0, limit).trimEnd()}...`;
}

export interface ResultPresentation {
  title: string;
  prompt: string;
  timestamp: string;
}

export function resultPresentation(task: TaskRecord, workflow: WorkflowSummary | undefined): ResultPresentation {
  return {
    title: workflow?.entry_title ?? task.workflow_key,
    prompt: promptLine(task.params_json),
    timestamp: displayTime(task.updated_at),
  };
}

/** The asset can be shown as media (a JSON result's bytes are text, not media). */
export function hasMediaAsset(task: TaskRecord): boolean {
  const asset = task.result_asset;
  return asset !== null && asset !== undefined && asset.mime_type !== 'application/json';
}

/**
 * The name a result is offered under when saving it: the asset's name made bare, else
 * "{id}.{extension of its type}" (the id comes from the gateway too).
 */
export function saveFileName(task: TaskRecord): string {
  const name = task.result_asset?.file_name;
  const extension = extensionForType(task.result_asset?.mime_type);
  return (
    (typeof name === 'string' ? bareSaveName(name) : '') || bareSaveName(`${task.id}.${extension}`) || `download.${extension}`
  );
}

/** A task that ended in failure without any result: it can be submitted again. */
export function isFailedWithoutResult(task: TaskRecord): boolean {
  return task.status === 'failed' && !hasResultData(task);
}

export interface GalleryModel {
  /** Cards in wall order: running tasks without results, then every result. */
  cards: TaskRecord[];
  /** Ids of the results, in list order. */
  resultIds: string[];
  results: ReadonlyMap<string, TaskRecord>;
  /**
   * Failed tasks without results, in list order. They get no card on the wall; the gallery
   * lists them apart, where each can be sent again.
   */
  failedTasks: TaskRecord[];
  failed: ReadonlyMap<string, TaskRecord>;
}

export function galleryModel(tasks: readonly TaskRecord[]): GalleryModel {
  const waiting: TaskRecord[] = [];
  const finished: TaskRecord[] = [];
  const results = new Map<string, TaskRecord>();
  const failedTasks: TaskRecord[] = [];
  const failed = new Map<string, TaskRecord>();
  for (const task of tasks) {
    if (hasResultData(task)) {
      finished.push(task);
      results.set(task.id, task);
    } else if (isRunning(task)) {
      waiting.push(task);
    } else if (isFailedWithoutResult(task)) {
      failedTasks.push(task);
      failed.set(task.id, task);
    }
  }
  return { cards: waiting.concat(finished), resultIds: finished.map((task) => task.id), results, failedTasks, failed };
}

/** The current result after a change of the results: kept while present, else the first. */
export function settleCurrentResult(
  current: string | null,
  resultIds: readonly string[],
  results: ReadonlyMap<string, unknown>,
): string | null {
  if (resultIds.length === 0) return null;
  if (current !== null && results.has(current)) return current;
  return resultIds[0];
}
