// Figures the sidebar shows: the badges of "进度" and "作品" and the credit gauge.
import type { LedgerEntry } from '../gateway/billing';
import { taskHasResult, type TaskRecord } from '../gateway/tasks';

const FINISHED_STATUSES = new Set(['succeeded', 'failed', 'cancelled']);

export function runningTaskCount(tasks: readonly TaskRecord[] | undefined): number {
  return (tasks ?? []).filter((task) => !FINISHED_STATUSES.has(task.status)).length;
}

/** Ids of the tasks that carry a result. */
export function resultIds(tasks: readonly TaskRecord[] | undefined): string[] {
  return (tasks ?? []).filter(taskHasResult).map((task) => task.id);
}

export function newResultCount(tasks: readonly TaskRecord[] | undefined, viewed: readonly string[]): number {
  const seen = new Set(viewed);
  return resultIds(tasks).filter((id) => !seen.has(id)).length;
}

export interface CreditGauge {
  balance: number;
  capacity: number;
  /** 0..100 */
  percent: number;
}

/**
 * The capacity is what the balance was before the credits spent on tasks (refunds count
 * back), never less than the balance itself.
 */
export function creditGauge(balance: number, ledger: readonly LedgerEntry[] | undefined): CreditGauge {
  const safeBalance = Number.isFinite(balance) ? balance : 0;
  let taskDelta = 0;
  for (const entry of ledger ?? []) {
    if (entry.task_id !== null && entry.task_id !== undefined && entry.task_id !== '' && Number.isFinite(entry.delta)) {
      taskDelta += entry.delta;
    }
  }
  const capacity = Math.max(safeBalance - taskDelta, safeBalance, 0);
  const percent = capacity > 0 ? Math.min((safeBalance / capacity) * 100, 100) : 0;
  return { balance: safeBalance, capacity, percent: Math.max(percent, 0) };
}
