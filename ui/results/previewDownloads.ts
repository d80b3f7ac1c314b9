// Result files for card previews and the viewer: the shared "artifact-preview" entry,
// downloaded a few at a time so that scrolling through thousands of works never piles up
// hundreds of downloads. The newest request goes first: it belongs to the cards the user
// is looking at now. A request whose cards left the screen is dropped, and one already
// under way is aborted, which frees its place at once. A file is held as a Blob.
import { queryOptions, type Query, type QueryClient } from '@tanstack/react-query';
import { artifactPreviewQuery } from '../common/queries';
import { forgetCardBitmaps } from './cardBitmaps';
import { downloadTaskPreview } from '../gateway/tasks';

const MAX_PARALLEL_DOWNLOADS = 4;

interface Job {
  start: () => void;
  drop: () => void;
  signal?: AbortSignal;
}

let running = 0;
const waiting: Job[] = [];

function pump(): void {
  while (running < MAX_PARALLEL_DOWNLOADS && waiting.length > 0) {
    const job = waiting.pop()!;
    if (job.signal?.aborted) job.drop();
    else job.start();
  }
}

/**
 * Runs `download` once a slot is free, handing it `signal`. A signal aborted while waiting
 * drops the request; aborted while it runs, the request fails at once and its slot goes to
 * the next one (the download itself ends on the same signal).
 */
export function queueDownload<T>(download: (signal?: AbortSignal) => Promise<T>, signal?: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let started = false;
    let settled = false;
    const finish = () => {
      if (settled) return false;
      settled = true;
      if (started) {
        running -= 1;
        // Cards leave the screen together: the next request is chosen once all of their
        // aborts are in, so none of them is started only to be aborted.
        queueMicrotask(pump);
      }
      return true;
    };
    const job: Job = {
      signal,
      drop: () => reject(signal?.reason),
      start: () => {
        running += 1;
        started = true;
        Promise.resolve()
          .then(() => download(signal))
          .then(
            (value) => finish() && resolve(value),
            (failure) => finish() && reject(failure),
          );
      },
    };
    signal?.addEventListener(
      'abort',
      () => {
        const index = waiting.indexOf(job);
        if (index >= 0) {
          waiting.splice(index, 1);
          job.drop();
        } else if (started && finish()) {
          reject(signal.reason);
        }
      },
      { once: true },
    );
    waiting.push(job);
    pump();
  });
}

/**
 * The preview entry of one task. Within one visit of the gallery a file is fetched once:
 * cards that scroll back into view reuse what this visit loaded, while data from an
 * earlier visit is stale and fetched again (and shown meanwhile). With `limitBytes` (a
 * video card), a larger file is not downloaded: the entry holds its oversize mark, which
 * the viewer replaces with the whole file when it shows the work.
 */
export function previewQuery(taskId: string, visitStartedAt: number, limitBytes?: number) {
  return queryOptions({
    ...artifactPreviewQuery(taskId),
    queryFn: ({ signal }) => queueDownload((own) => downloadTaskPreview(taskId, own, limitBytes), signal),
    refetchOnMount: (query) => query.state.dataUpdatedAt < visitStartedAt,
  });
}

/** The largest video a card plays from a download of its own; larger ones show a placeholder. */
export const CARD_VIDEO_LIMIT_BYTES = 24 * 1024 * 1024;

const PREVIEW_KEY_HEAD = artifactPreviewQuery('').queryKey[0];

function isPreviewQuery(query: Query): boolean {
  return query.queryKey[0] === PREVIEW_KEY_HEAD;
}

const lastUsed = new WeakMap<Query, number>();

/**
 * Bounds the memory of previews nobody shows: beyond `budgetBytes` of such files, the
 * ones left longest ago are dropped at once instead of after the cache's five minutes.
 */
export function trimUnusedPreviews(client: QueryClient, budgetBytes: number): void {
  const cache = client.getQueryCache();
  const unused = cache
    .findAll({ type: 'inactive' })
    .filter((query) => isPreviewQuery(query) && query.state.fetchStatus === 'idle' && query.state.data instanceof Blob)
    .sort((a, b) => (lastUsed.get(b) ?? b.state.dataUpdatedAt) - (lastUsed.get(a) ?? a.state.dataUpdatedAt));
  let kept = 0;
  for (const query of unused) {
    const size = (query.state.data as Blob).size;
    if (kept + size <= budgetBytes) kept += size;
    else cache.remove(query);
  }
}

/** Keeps `trimUnusedPreviews` running while subscribed; answers the unsubscribe. */
export function retainPreviewsWithin(client: QueryClient, budgetBytes: number): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const schedule = () => {
    if (timer !== undefined) return;
    timer = setTimeout(() => {
      timer = undefined;
      trimUnusedPreviews(client, budgetBytes);
    }, 250);
  };
  const stop = client.getQueryCache().subscribe((event) => {
    if (!isPreviewQuery(event.query)) return;
    if (event.type === 'removed') {
      const file: unknown = event.query.state.data;
      if (file instanceof Blob) forgetCardBitmaps(file);
    } else if (event.type === 'observerRemoved') {
      lastUsed.set(event.query, Date.now());
      schedule();
    } else if (event.type === 'updated' && event.action.type === 'success') {
      schedule();
    }
  });
  return () => {
    stop();
    if (timer !== undefined) clearTimeout(timer);
    trimUnusedPreviews(client, budgetBytes);
  };
}
