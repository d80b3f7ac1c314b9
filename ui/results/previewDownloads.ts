// Result files for card previews and the viewer: the shared "artifact-preview" entry,
// downloaded a few at a time so that scrolling through thousands of works never piles up
// hundreds of downloads. The newest request goes first: it belongs to the cards the user
// is looking at now. A request whose cards left the screen before it started is dropped.
import { queryOptions, type Query, type QueryClient } from '@tanstack/react-query';
import { artifactPreviewQuery } from '../common/queries';
import { downloadTaskArtifact } from '../gateway/tasks';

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

/** Runs `download` once a slot is free; a signal aborted while waiting drops it. */
export function queueDownload<T>(download: () => Promise<T>, signal?: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const job: Job = {
      signal,
      drop: () => reject(signal?.reason),
      start: () => {
        running += 1;
        Promise.resolve()
          .then(download)
          .then(resolve, reject)
          .finally(() => {
            running -= 1;
            pump();
          });
      },
    };
    signal?.addEventListener(
      'abort',
      () => {
        const index = waiting.indexOf(job);
        if (index >= 0) {
          waiting.splice(index, 1);
          job.drop();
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
 * earlier visit is stale and fetched again (and shown meanwhile).
 */
export function previewQuery(taskId: string, visitStartedAt: number) {
  return queryOptions({
    ...artifactPreviewQuery(taskId),
    queryFn: ({ signal }) => queueDownload(() => downloadTaskArtifact(taskId), signal),
    refetchOnMount: (query) => query.state.dataUpdatedAt < visitStartedAt,
  });
}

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
    .filter((query) => isPreviewQuery(query) && query.state.fetchStatus === 'idle' && query.state.data instanceof Uint8Array)
    .sort((a, b) => (lastUsed.get(b) ?? b.state.dataUpdatedAt) - (lastUsed.get(a) ?? a.state.dataUpdatedAt));
  let kept = 0;
  for (const query of unused) {
    const size = (query.state.data as Uint8Array).byteLength;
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
    if (event.type === 'observerRemoved') {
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
