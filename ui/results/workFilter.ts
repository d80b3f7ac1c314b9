// Finding a work on the wall: a kind to show and a text to look for in the prompt or the
// tool's title. Pure, so the wall, its counts and the viewer's paging all read one answer.
//
// A task that has no result yet (running, or failed) is of the kind its workflow makes: it
// shows under 全部 and under that kind, so a picture on its way stays in the 图片 view
// and takes its place there when it arrives.
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { resultKind } from './galleryModel';

export type WorkKindFilter = 'all' | 'image' | 'video' | 'audio' | 'text';

export const WORK_KIND_FILTERS: readonly { key: WorkKindFilter; label: string }[] = [
  { key: 'all', label: '全部' },
  { key: 'image', label: '图片' },
  { key: 'video', label: '视频' },
  { key: 'audio', label: '音频' },
  { key: 'text', label: '文本' },
];

export interface WorkQuery {
  kind: WorkKindFilter;
  /** The text as typed; trimmed and compared without Latin case. */
  text: string;
}

export const NO_WORK_QUERY: WorkQuery = { kind: 'all', text: '' };

export type WorkCounts = Readonly<Record<WorkKindFilter, number>>;

export interface FilteredWorks {
  /** The cards shown, in wall order; the very input list when nothing narrows it. */
  cards: readonly TaskRecord[];
  /** Per kind, the cards that match the text (全部: all of them). */
  counts: WorkCounts;
  /** Something narrows the wall. */
  narrowed: boolean;
}

const PROMPT_PARAMS = ['prompt', 'lyrics', 'script', 'text', 'tags'] as const;

/** The filter a task falls under besides 全部; none for a file of no known kind. */
export function workKindOf(task: TaskRecord, workflow: WorkflowSummary | undefined): WorkKindFilter | null {
  const kind = resultKind(task, workflow);
  if (kind === 'image' || kind === 'video' || kind === 'audio') return kind;
  return kind === 'json' ? 'text' : null;
}

/** White space runs made one space, ends trimmed, Latin letters in lower case. */
export function normalizeSearch(text: string): string {
  return text.replace(/\s+/g, ' ').trim().toLowerCase();
}

function matchesText(task: TaskRecord, workflow: WorkflowSummary | undefined, needle: string): boolean {
  if (needle === '') return true;
  const title = workflow?.entry_title ?? task.workflow_key;
  if (typeof title === 'string' && normalizeSearch(title).includes(needle)) return true;
  const params = task.params_json;
  if (!params || typeof params !== 'object') return false;
  return PROMPT_PARAMS.some((name) => {
    const value = (params as Record<string, unknown>)[name];
    return typeof value === 'string' && normalizeSearch(value).includes(needle);
  });
}

export function filterWorks(
  cards: readonly TaskRecord[],
  workflowByKey: ReadonlyMap<string, WorkflowSummary>,
  query: WorkQuery,
): FilteredWorks {
  const needle = normalizeSearch(query.text);
  const counts: Record<WorkKindFilter, number> = { all: 0, image: 0, video: 0, audio: 0, text: 0 };
  const shown: TaskRecord[] = [];
  for (const task of cards) {
    const workflow = workflowByKey.get(task.workflow_key);
    if (!matchesText(task, workflow, needle)) continue;
    const kind = workKindOf(task, workflow);
    counts.all += 1;
    if (kind !== null) counts[kind] += 1;
    if (query.kind === 'all' || query.kind === kind) shown.push(task);
  }
  const narrowed = needle !== '' || query.kind !== 'all';
  return { cards: narrowed ? shown : cards, counts, narrowed };
}
