// Which tasks reached a final state between two task lists, and the one system
// notification they make. Pure, so it can be tested as tables.
import type { LedgerEntry } from '../../gateway/billing';
import type { TaskRecord } from '../../gateway/tasks';
import type { WorkflowSummary } from '../../gateway/workflowTypes';
import { CARD_EXCERPT_LIMIT, TERMINAL_STATUSES, excerpt, resultPresentation } from '../galleryModel';

/** Status by task id, as the previous task list had it. */
export type TaskStatuses = ReadonlyMap<string, string>;

/** A notification as the host shows it; `target` is the work activation opens, null for the gallery. */
export interface FinishNotice {
  id: string;
  title: string;
  body: string;
  target: string | null;
}

const NOTIFIED_STATUSES: ReadonlySet<string> = new Set(['succeeded', 'failed']);
const GROUP_LINES = 3;
const GROUP_EXCERPT_LIMIT = 40;

export function taskStatuses(tasks: readonly TaskRecord[]): TaskStatuses {
  return new Map(tasks.map((task) => [task.id, task.status]));
}

/**
 * The tasks of `tasks` that finished since `previous` was listed: succeeded or failed now,
 * and unfinished or not yet there before (a task made and finished between two lists).
 * Without a previous list nothing counts: what finished before the watch began is old.
 * A cancelled task is the user's own doing and needs no word.
 */
export function newlyFinished(previous: TaskStatuses | null, tasks: readonly TaskRecord[]): TaskRecord[] {
  if (previous === null) return [];
  return tasks.filter((task) => {
    if (!NOTIFIED_STATUSES.has(task.status)) return false;
    const before = previous.get(task.id);
    return before === undefined || !TERMINAL_STATUSES.has(before);
  });
}

/** Ids of the tasks whose credits the ledger shows as returned. */
export function refundedTaskIds(ledger: readonly LedgerEntry[]): Set<string> {
  const ids = new Set<string>();
  for (const item of ledger) {
    if (item.reason !== 'task_refund' || item.task_id === null || item.task_id === undefined) continue;
    const id = String(item.task_id);
    if (id !== '') ids.add(id);
  }
  return ids;
}

type WorkflowLookup = (workflowKey: string) => WorkflowSummary | undefined;

/** The notification for the tasks one task list found finished (at least one). */
export function finishNotice(
  finished: readonly TaskRecord[],
  workflowOf: WorkflowLookup,
  refunded: ReadonlySet<string>,
): FinishNotice {
  const id = `finished-${finished[0].id}`;
  const presentations = finished.map((task) => resultPresentation(task, workflowOf(task.workflow_key)));
  if (finished.length === 1) {
    const [task] = finished;
    const { title, prompt } = presentations[0];
    const body = `${title}\n${excerpt(prompt, CARD_EXCERPT_LIMIT)}`;
    if (task.status === 'succeeded') return { id, title: '作品已完成', body, target: task.id };
    return { id, title: refunded.has(task.id) ? '生成失败，积分已返还' : '生成失败', body, target: null };
  }

  const failures = finished.filter((task) => task.status !== 'succeeded');
  const successes = finished.length - failures.length;
  let title: string;
  if (failures.length === 0) title = `${finished.length} 个作品已完成`;
  else if (successes === 0)
    title = `${finished.length} 个作品生成失败${failures.every((task) => refunded.has(task.id)) ? '，积分已返还' : ''}`;
  else title = `${successes} 个作品已完成，${failures.length} 个生成失败`;

  const lines = presentations
    .slice(0, GROUP_LINES)
    .map(({ title: toolTitle, prompt }) => `${toolTitle}：${excerpt(prompt, GROUP_EXCERPT_LIMIT)}`);
  if (finished.length > GROUP_LINES) lines.push(`还有 ${finished.length - GROUP_LINES} 个`);
  return { id, title, body: lines.join('\n'), target: null };
}
