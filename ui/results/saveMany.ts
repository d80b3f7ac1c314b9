// Saving many works into one folder: each is downloaded and handed to the host in turn, at
// most two at once, so only their bytes are ever held, whatever the count. A cancel lets
// the works already under way finish (no file is left half written) and starts no other.
import type { TaskRecord } from '../gateway/tasks';

export interface SaveManyWork {
  id: string;
  fileName: string;
}

export interface SaveManySteps {
  /** The work's bytes, the save's own: they are handed back once their write has settled. */
  download: (id: string) => Promise<Uint8Array>;
  /** Writes the bytes into the chosen folder; answers the file's path. */
  write: (fileName: string, bytes: Uint8Array) => Promise<string>;
}

export interface SaveManyReport {
  total: number;
  saved: number;
  /** Why each failed work failed, in the order the failures came. */
  failures: unknown[];
  cancelled: boolean;
}

export const SAVES_UNDER_WAY = 2;

/**
 * Hands a written work's memory back at once. Left to the collector, the bytes of the works
 * already written pile up until it comes round: a pass through hundreds of works then holds
 * far more than the two under way. Detaching the buffer frees its contents now; an engine
 * without `transfer` leaves them to the collector as before.
 */
export function releaseBytes(bytes: Uint8Array): void {
  const buffer = bytes.buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer; detached?: boolean };
  if (typeof buffer.transfer !== 'function' || buffer.detached === true) return;
  buffer.transfer(0);
}

export async function saveMany(
  works: readonly SaveManyWork[],
  steps: SaveManySteps,
  options: { isCancelled: () => boolean; onProgress: (finished: number, total: number) => void },
): Promise<SaveManyReport> {
  const report: SaveManyReport = { total: works.length, saved: 0, failures: [], cancelled: false };
  let next = 0;
  const worker = async () => {
    while (next < works.length && !options.isCancelled()) {
      const work = works[next];
      next += 1;
      try {
        // The bytes live only in this turn of the loop.
        const bytes = await steps.download(work.id);
        try {
          await steps.write(work.fileName, bytes);
        } finally {
          releaseBytes(bytes);
        }
        report.saved += 1;
      } catch (failure) {
        report.failures.push(failure);
      }
      options.onProgress(report.saved + report.failures.length, works.length);
    }
  };
  await Promise.all(Array.from({ length: Math.min(SAVES_UNDER_WAY, works.length) }, worker));
  report.cancelled = report.saved + report.failures.length < works.length;
  return report;
}

/** Failures grouped by their explanation, the most frequent first. */
export function groupFailures<T extends { detail: string }>(
  failures: readonly unknown[],
  explain: (failure: unknown) => T,
): { failure: T; count: number }[] {
  const groups = new Map<string, { failure: T; count: number }>();
  for (const failure of failures) {
    const explained = explain(failure);
    const group = groups.get(explained.detail);
    if (group) group.count += 1;
    else groups.set(explained.detail, { failure: explained, count: 1 });
  }
  return [...groups.values()].sort((a, b) => b.count - a.count);
}

/** A finished work with a file to save; running and failed tasks have none. */
export function isSavableWork(task: TaskRecord | undefined): boolean {
  return task !== undefined && task.status === 'succeeded' && task.result_asset !== null && task.result_asset !== undefined;
}
