import { QueryClient, QueryObserver } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import { queryKeys } from '../common/queries';
import { queueDownload, trimUnusedPreviews } from './previewDownloads';

function gate<T>() {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => {
    open = resolve;
  });
  return { promise, open };
}

describe('preview downloads', () => {
  it('run four at a time, newest first, and drop a request aborted before it started', async () => {
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const started: number[] = [];
    const gates = Array.from({ length: 8 }, () => gate<number>());
    const aborts = gates.map(() => new AbortController());
    aborts[7].abort();
    const results = gates.map((g, index) =>
      queueDownload(() => {
        started.push(index);
        return g.promise;
      }, aborts[index].signal).catch(() => 'dropped'),
    );
    await settle();
    expect(started).toEqual([0, 1, 2, 3]);
    aborts[5].abort();
    gates[0].open(0);
    await settle();
    expect(started).toEqual([0, 1, 2, 3, 6]);
    gates[1].open(1);
    await settle();
    expect(started).toEqual([0, 1, 2, 3, 6, 4]);
    expect(await results[5]).toBe('dropped');
    expect(await results[7]).toBe('dropped');
    gates.forEach((g, index) => g.open(index));
  });

  it('drop unused previews beyond the budget, keeping the most recent ones and those on screen', () => {
    const client = new QueryClient();
    const cache = client.getQueryCache();
    const add = (id: string, size: number, at: number) => {
      client.setQueryData(queryKeys.artifactPreview(id), new Uint8Array(size), { updatedAt: at });
    };
    add('old', 400, 1);
    add('middle', 400, 2);
    add('new', 400, 3);
    add('shown', 5000, 0);
    // A card on screen keeps "shown" in use, whatever its size.
    const stop = new QueryObserver(client, {
      queryKey: queryKeys.artifactPreview('shown'),
      queryFn: () => new Promise<Uint8Array>(() => {}),
      staleTime: Infinity,
    }).subscribe(() => {});
    trimUnusedPreviews(client, 1000);
    const left = cache.findAll({ queryKey: ['artifact-preview'] }).map((query) => query.queryKey[1]);
    expect(left.sort()).toEqual(['middle', 'new', 'shown']);
    stop();
  });
});
