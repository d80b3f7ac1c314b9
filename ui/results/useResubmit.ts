// The gallery's resubmissions: which failed tasks are being sent again or were sent, and why
// one was refused. Kept above the wall, since the virtual wall drops cards scrolled away and
// a card's state must outlive them; the failed cards read it through a context.
import { useQueryClient } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useMemo, useRef, useState } from 'react';
import { markTasksStale } from '../common/queries';
import { createTask, type TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { explainResubmitFailure, resubmissionOf, type ResubmitFailure } from './resubmit';

export type ResubmitStatus = { state: 'idle' } | { state: 'sending' } | { state: 'sent' } | { state: 'failed'; failure: ResubmitFailure };

export interface ResubmitControls {
  statusOf: (taskId: string) => ResubmitStatus;
  resubmit: (task: TaskRecord) => void;
  /** Opens the tool's form with the task's prompt (再次创作); absent where no form can be opened. */
  openForm?: (task: TaskRecord) => void;
}

const IDLE: ResubmitStatus = { state: 'idle' };

export const ResubmitContext = createContext<ResubmitControls | null>(null);

export function useResubmitControls(): ResubmitControls | null {
  return useContext(ResubmitContext);
}

export function useResubmit(
  workflowByKey: ReadonlyMap<string, WorkflowSummary>,
  openForm: ((task: TaskRecord) => void) | undefined,
): ResubmitControls {
  const client = useQueryClient();
  const [statuses, setStatuses] = useState<ReadonlyMap<string, ResubmitStatus>>(() => new Map());
  // A second click before the first has been answered sends nothing.
  const inFlight = useRef(new Set<string>());
  const latest = useRef(workflowByKey);
  latest.current = workflowByKey;

  const put = (taskId: string, status: ResubmitStatus) =>
    setStatuses((previous) => new Map(previous).set(taskId, status));

  const resubmit = useCallback(
    (task: TaskRecord) => {
      if (inFlight.current.has(task.id)) return;
      inFlight.current.add(task.id);
      put(task.id, { state: 'sending' });
      const submission = resubmissionOf(task);
      createTask(submission.workflowKey, submission.params, submission.assetBindings).then(
        () => {
          put(task.id, { state: 'sent' });
          // The new task shows on the wall with the next list; the failed one stays.
          void markTasksStale(client).finally(() => inFlight.current.delete(task.id));
        },
        (failure: unknown) => {
          inFlight.current.delete(task.id);
          put(task.id, { state: 'failed', failure: explainResubmitFailure(failure, submission, latest.current.get(task.workflow_key)) });
        },
      );
    },
    [client],
  );

  return useMemo(
    () => ({ statusOf: (taskId: string) => statuses.get(taskId) ?? IDLE, resubmit, openForm }),
    [statuses, resubmit, openForm],
  );
}
