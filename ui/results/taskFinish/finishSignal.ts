// Noticing, from the polled task list alone, that a task has just reached its end: one
// that was still on its way in the previous answer is final now, or gone from the list.
// The signed-in user's figures (credits, active tasks, the ledger) change at that moment,
// so whoever watches reloads them then rather than waiting for a screen to ask.
import type { QueryClient } from '@tanstack/react-query';
import { queryKeys } from '../../common/queries';
import type { TaskRecord } from '../../gateway/tasks';
import { isRunning } from '../galleryModel';

export function activeTaskIds(tasks: readonly TaskRecord[] | undefined): ReadonlySet<string> {
  return new Set((tasks ?? []).filter(isRunning).map((task) => task.id));
}

/** Whether a task active in the previous answer is final or absent in this one. */
export function someTaskFinished(previousActive: ReadonlySet<string> | null, tasks: readonly TaskRecord[]): boolean {
  if (previousActive === null || previousActive.size === 0) return false;
  const byId = new Map(tasks.map((task) => [task.id, task]));
  for (const id of previousActive) {
    const task = byId.get(id);
    if (!task || !isRunning(task)) return true;
  }
  return false;
}

/**
 * Calls `onFinish` after each task list answer in which a task reached its end. The first
 * answer only sets the baseline; a list taken out of the cache (sign-out) starts over.
 */
export function watchTaskFinishes(client: QueryClient, onFinish: () => void): () => void {
  const cache = client.getQueryCache();
  const current = cache.find<TaskRecord[]>({ queryKey: queryKeys.tasks, exact: true });
  let previous: ReadonlySet<string> | null = current?.state.data ? activeTaskIds(current.state.data) : null;
  return cache.subscribe((event) => {
    if (event.query.queryKey[0] !== queryKeys.tasks[0] || event.query.queryKey.length !== 1) return;
    if (event.type === 'removed') {
      previous = null;
      return;
    }
    if (event.type !== 'updated' || event.action.type !== 'success') return;
    const tasks = event.query.state.data as TaskRecord[] | undefined;
    if (!Array.isArray(tasks)) return;
    const finished = someTaskFinished(previous, tasks);
    previous = activeTaskIds(tasks);
    if (finished) onFinish();
  });
}
