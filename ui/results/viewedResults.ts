// Which finished works the user has already looked at, kept in local storage so that it
// survives restarts and is shared by every window of the application.

export const VIEWED_RESULTS_KEY = 'brushwell-client:viewed-results';
export const VIEWED_RESULTS_CHANGED_EVENT = 'brushwell-client:viewed-results-changed';

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    // Access itself throws where storage is disabled.
    return null;
  }
}

function parseIds(text: string): string[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const ids: string[] = [];
  const seen = new Set<string>();
  for (const item of value) {
    if (typeof item !== 'string' || item.trim() === '' || seen.has(item)) continue;
    seen.add(item);
    ids.push(item);
  }
  return ids;
}

/** The ids of the results already viewed, in the order they were marked. */
export function readViewedResults(): string[] {
  const store = storage();
  if (!store) return [];
  let text: string | null;
  try {
    text = store.getItem(VIEWED_RESULTS_KEY);
  } catch {
    return [];
  }
  return parseIds(text ?? '[]');
}

function writeViewedResults(ids: string[]): void {
  const store = storage();
  if (!store) return;
  try {
    store.setItem(VIEWED_RESULTS_KEY, JSON.stringify(ids));
  } catch {
    return; // full or refused: nothing changed, so nothing is announced
  }
  window.dispatchEvent(new CustomEvent<string[]>(VIEWED_RESULTS_CHANGED_EVENT, { detail: [...ids] }));
}

export function markResultViewed(id: string): string[] {
  const ids = readViewedResults();
  if (id.trim() === '' || ids.includes(id)) return ids;
  const next = [...ids, id];
  writeViewedResults(next);
  return next;
}

/** Drops every viewed id that is not among the given (still existing) results. */
export function pruneViewedResults(existing: Iterable<string>): string[] {
  const keep = existing instanceof Set ? (existing as Set<string>) : new Set(existing);
  const ids = readViewedResults();
  const kept = ids.filter((id) => keep.has(id));
  if (kept.length !== ids.length) writeViewedResults(kept);
  return kept;
}

/**
 * Calls the listener with the new list whenever it changes, in this window (the change
 * event) or in another one (local storage's own notification). Answers the unsubscribe.
 */
export function subscribeViewedResults(listener: (ids: string[]) => void): () => void {
  const onLocal = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    listener(Array.isArray(detail) ? [...(detail as string[])] : readViewedResults());
  };
  const onStorage = (event: StorageEvent) => {
    if (event.key === VIEWED_RESULTS_KEY || event.key === null) listener(readViewedResults());
  };
  window.addEventListener(VIEWED_RESULTS_CHANGED_EVENT, onLocal);
  window.addEventListener('storage', onStorage);
  return () => {
    window.removeEventListener(VIEWED_RESULTS_CHANGED_EVENT, onLocal);
    window.removeEventListener('storage', onStorage);
  };
}
