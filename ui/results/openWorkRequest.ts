// A request that the gallery open one work in the viewer, made by an activated finish
// notification. It waits here until the gallery is shown and its results hold the work.
import { useEffect, useSyncExternalStore } from 'react';

let pending: string | null = null;
const listeners = new Set<() => void>();

function announce(): void {
  for (const listener of [...listeners]) listener();
}

/** Asks the gallery to open `taskId`; a later request replaces an earlier one. */
export function requestOpenWork(taskId: string | null): void {
  pending = taskId;
  announce();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Opens the requested work once the results hold it, then drops the request. */
export function useOpenWorkRequest(results: ReadonlyMap<string, unknown>, open: (taskId: string) => void): void {
  const requested = useSyncExternalStore(subscribe, () => pending);
  const ready = requested !== null && results.has(requested);
  useEffect(() => {
    if (!ready || requested === null) return;
    pending = null;
    open(requested);
    announce();
  }, [ready, requested, open]);
}
