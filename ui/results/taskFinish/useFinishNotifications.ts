// Tells the user through a system notification when tasks finish while they work
// elsewhere. Every successful load of the shared task list is compared with the one
// before; the host shows the notification only while the main window is not in front of
// the user and the switch is on, and hands an activated one back as an "open-work" event.
import { QueryObserver, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router-dom';
import { creditLedgerQuery, queryKeys, tasksQuery } from '../../common/queries';
import type { LedgerEntry } from '../../gateway/billing';
import type { TaskRecord } from '../../gateway/tasks';
import type { WorkflowSummary } from '../../gateway/workflowTypes';
import { invoke } from '../../native/bridge';
import { listenNative } from '../../native/events';
import { isRunning } from '../galleryModel';
import { requestOpenWork } from '../openWorkRequest';
import { finishNotificationsKey } from './finishSwitch';
import { finishNotice, newlyFinished, refundedTaskIds, taskStatuses, type TaskStatuses } from './finishedTasks';

export const OPEN_WORK_EVENT = 'open-work';

function isTasksKey(key: readonly unknown[]): boolean {
  return key.length === queryKeys.tasks.length && key[0] === queryKeys.tasks[0];
}

/** Whether the credits of failed tasks came back: asks the ledger afresh, as the refund is recent. */
async function refundsOf(client: QueryClient, finished: readonly TaskRecord[]): Promise<Set<string>> {
  if (finished.every((task) => task.status === 'succeeded')) return new Set();
  try {
    const ledger = await client.fetchQuery({ ...creditLedgerQuery(), staleTime: 0 });
    return refundedTaskIds(ledger as LedgerEntry[]);
  } catch {
    // Unknown is not returned: the plain failure text claims nothing.
    return new Set();
  }
}

/**
 * Watches the task list of the cache until the returned function is called. The first list
 * is only the baseline. While the page is hidden (minimised) the sidebar's reload pauses,
 * so the watch keeps the list reloading itself, but only as long as a task is unfinished
 * and the switch is not off.
 */
export function startFinishWatch(client: QueryClient, workflowOf: (key: string) => WorkflowSummary | undefined) {
  let previous: TaskStatuses | null = null;
  let anyUnfinished = false;
  let stopped = false;
  // Notifications leave in the order their lists arrived.
  let queue: Promise<void> = Promise.resolve();
  let background: (() => void) | null = null;

  // Subscribing an observer reports itself to the cache at once, which calls back here
  // before `background` is set; without the guard every call made another observer until
  // the stack ran out, and the hidden page reloaded nothing.
  let updating = false;
  const updateBackgroundReload = () => {
    if (updating) return;
    updating = true;
    try {
      switchBackgroundReload();
    } finally {
      updating = false;
    }
  };
  const switchBackgroundReload = () => {
    const wanted =
      !stopped &&
      document.visibilityState === 'hidden' &&
      anyUnfinished &&
      client.getQueryData(finishNotificationsKey) !== false;
    if (wanted && !background) {
      const observer = new QueryObserver(client, { ...tasksQuery(), refetchIntervalInBackground: true });
      background = observer.subscribe(() => undefined);
    } else if (!wanted && background) {
      background();
      background = null;
    }
  };

  const notify = async (finished: TaskRecord[]) => {
    const refunded = await refundsOf(client, finished);
    if (stopped) return;
    const notice = finishNotice(finished, workflowOf, refunded);
    await invoke('show_finish_notification', {
      id: notice.id,
      title: notice.title,
      body: notice.body,
      target: notice.target,
    }).catch(() => undefined);
  };

  const onTasks = (tasks: readonly TaskRecord[]) => {
    const finished = newlyFinished(previous, tasks);
    previous = taskStatuses(tasks);
    anyUnfinished = tasks.some(isRunning);
    if (finished.length > 0) queue = queue.then(() => notify(finished));
  };

  const stopCache = client.getQueryCache().subscribe((event) => {
    if (event.type === 'updated' && event.action.type === 'success' && isTasksKey(event.query.queryKey)) {
      const data = event.query.state.data;
      if (Array.isArray(data)) onTasks(data as TaskRecord[]);
    }
    updateBackgroundReload();
  });
  document.addEventListener('visibilitychange', updateBackgroundReload);

  return () => {
    stopped = true;
    stopCache();
    document.removeEventListener('visibilitychange', updateBackgroundReload);
    updateBackgroundReload();
  };
}

/** Mounted once by the signed-in shell; a new user (sign-in) starts a new watch. */
export function useFinishNotifications(userId: unknown, workflows: readonly WorkflowSummary[]): void {
  const client = useQueryClient();
  const navigate = useNavigate();
  const workflowsRef = useRef(workflows);
  workflowsRef.current = workflows;

  useEffect(
    () =>
      startFinishWatch(client, (key) => workflowsRef.current.find((workflow) => workflow.workflow_key === key)),
    [client, userId],
  );

  useEffect(
    () =>
      listenNative(OPEN_WORK_EVENT, (payload) => {
        const target = (payload as { target?: unknown } | null)?.target;
        requestOpenWork(typeof target === 'string' && target !== '' ? target : null);
        navigate('/results');
      }),
    [navigate],
  );
}
