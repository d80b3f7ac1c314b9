// The viewer's previous / next: which works neighbour the one shown, their files loaded
// ahead so a step shows them at once, and the step itself, which waits for a file that is
// not in memory yet rather than letting the viewer vanish meanwhile.
import { useQueries, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { previewQuery } from './previewDownloads';
import { viewerNeighbours, type ViewerNeighbours, type ViewerStep } from './viewerNavigation';

export interface ViewerNavigation extends ViewerNeighbours {
  step: (step: ViewerStep) => void;
  /** The step that brought the viewer to the work it shows; none when a card opened it. */
  arrivedBy: ViewerStep | null;
}

export function useViewerNavigation(
  cards: readonly TaskRecord[],
  viewerId: string | null,
  workflowByKey: ReadonlyMap<string, WorkflowSummary>,
  visitStartedAt: number,
  show: (taskId: string) => void,
): ViewerNavigation {
  const client = useQueryClient();
  const neighbours = useMemo(() => viewerNeighbours(cards, viewerId, workflowByKey), [cards, viewerId, workflowByKey]);
  const ahead = [neighbours.previous, neighbours.next].filter((id): id is string => id !== null);
  useQueries({ queries: ahead.map((id) => previewQuery(id, visitStartedAt)) });

  const [arrival, setArrival] = useState<{ taskId: string; by: ViewerStep } | null>(null);
  useEffect(() => {
    if (viewerId === null) setArrival(null);
  }, [viewerId]);

  const latest = useRef({ neighbours, viewerId, show });
  latest.current = { neighbours, viewerId, show };
  const step = useCallback(
    (direction: ViewerStep) => {
      const from = latest.current.viewerId;
      const target = latest.current.neighbours[direction];
      if (target === null) return;
      client.ensureQueryData(previewQuery(target, visitStartedAt)).then(
        () => {
          // The user may have closed the viewer or moved on while the file was loading.
          if (latest.current.viewerId !== from) return;
          setArrival({ taskId: target, by: direction });
          latest.current.show(target);
        },
        // A neighbour whose file cannot be loaded is not shown; the viewer stays where it is.
        () => undefined,
      );
    },
    [client, visitStartedAt],
  );
  const arrivedBy = arrival !== null && arrival.taskId === viewerId ? arrival.by : null;
  return { ...neighbours, step, arrivedBy };
}
