// The card bitmaps' worker, on its own so that the cache's tests can stand in for it.

/** A new worker running cardBitmapWorker.ts, or null where the engine runs no workers. */
export function startBitmapWorker(): Worker | null {
  if (typeof Worker !== 'function') return null;
  return new Worker(new URL('./cardBitmapWorker.ts', import.meta.url));
}
