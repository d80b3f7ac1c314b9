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

  it('abort a download under way when its cards leave, and give its slot to the next at once', async () => {
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    const started: number[] = [];
    const seen: (AbortSignal | undefined)[] = [];
    const gates = Array.from({ length: 5 }, () => gate<number>());
    const aborts = gates.map(() => new AbortController());
    const results = gates.map((g, index) =>
      queueDownload((signal) => {
        started.push(index);
        seen.push(signal);
        return g.promise;
      }, aborts[index].signal).catch((failure: unknown) => failure),
    );
    await settle();
    expect(started).toEqual([0, 1, 2, 3]);
    expect(seen[2]).toBe(aborts[2].signal);

    aborts[2].abort(new DOMException('left the screen', 'AbortError'));
    await settle();
    // The aborted download has not settled yet; its slot is free all the same.
    expect(started).toEqual([0, 1, 2, 3, 4]);
    expect(((await results[2]) as DOMException).name).toBe('AbortError');
    // Its late answer frees nothing more: with four under way the next one waits.
    gates[2].open(2);
    await settle();
    const last = gate<number>();
    const sixth = queueDownload(() => {
      started.push(5);
      return last.promise;
    });
    await settle();
    expect(started).toEqual([0, 1, 2, 3, 4]);
    gates.forEach((g, index) => g.open(index));
    last.open(5);
    expect(await sixth).toBe(5);
    expect(await results[4]).toBe(4);
  });

  it('drop unused previews beyond the budget, keeping the most recent ones and those on screen', () => {
    const client = new QueryClient();
    const cache = client.getQueryCache();
    const add = (id: string, size: number, at: number) => {
      client.setQueryData(queryKeys.artifactPreview(id), new Blob([new Uint8Array(size)]), { updatedAt: at });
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
