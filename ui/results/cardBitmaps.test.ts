import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UNUSED_BITMAP_LIFETIME_MS, cardBitmap, coverCrop, forgetCardBitmaps } from './cardBitmaps';

describe('coverCrop', () => {
  it.each([
    // picture, box → the centred part `object-fit: cover` shows
    [1024, 1024, 260, 260, { sx: 0, sy: 0, sw: 1024, sh: 1024 }],
    [1024, 1024, 260, 130, { sx: 0, sy: 256, sw: 1024, sh: 512 }],
    [1920, 1080, 260, 260, { sx: 420, sy: 0, sw: 1080, sh: 1080 }],
    [100, 400, 300, 300, { sx: 0, sy: 150, sw: 100, sh: 100 }],
  ])('%i×%i in %i×%i', (width, height, boxWidth, boxHeight, crop) => {
    expect(coverCrop(width, height, boxWidth, boxHeight)).toEqual(crop);
  });
});

describe('cardBitmap', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] }));
  afterEach(async () => {
    // Whatever a test left is swept, so each one starts from an empty cache.
    await vi.advanceTimersByTimeAsync(2 * UNUSED_BITMAP_LIFETIME_MS);
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  function stubDecoder() {
    const made: { width: number; height: number; close: ReturnType<typeof vi.fn> }[] = [];
    const decode = vi.fn(async (source: unknown, ...rest: unknown[]) => {
      const options = rest[4] as { resizeWidth: number; resizeHeight: number } | undefined;
      if (source instanceof Blob && (await source.text()) === 'broken') throw new DOMException('undecodable');
      const bitmap = { width: options?.resizeWidth ?? 1024, height: options?.resizeHeight ?? 1024, close: vi.fn() };
      made.push(bitmap);
      return bitmap;
    });
    vi.stubGlobal('createImageBitmap', decode);
    return { decode, made };
  }

  it('decodes a file once per size, closes the whole picture, and closes its bitmaps when the file is forgotten', async () => {
    const { decode, made } = stubDecoder();
    const file = new Blob(['png'], { type: 'image/png' });
    const first = await cardBitmap(file, 260, 260);
    expect(await cardBitmap(file, 260, 260)).toBe(first);
    expect(decode).toHaveBeenCalledTimes(2); // the whole picture, then the box-sized copy
    expect(made[0].close).toHaveBeenCalled();
    expect(first.width).toBe(260);

    const wider = await cardBitmap(file, 300, 260);
    expect(wider).not.toBe(first);
    forgetCardBitmaps(file);
    await Promise.resolve();
    expect(first.close).toHaveBeenCalled();
    expect(wider.close).toHaveBeenCalled();
  });

  it('keeps a bounded number of bitmaps, closing the oldest', async () => {
    const { made } = stubDecoder();
    const files = Array.from({ length: 60 }, (_, i) => new Blob([`png ${i}`]));
    for (const file of files) await cardBitmap(file, 100, 100);
    const small = made.filter((bitmap) => bitmap.width === 100);
    await Promise.resolve();
    expect(small.filter((bitmap) => bitmap.close.mock.calls.length > 0)).toHaveLength(12);
    expect(small[0].close).toHaveBeenCalled();
    expect(small[59].close).not.toHaveBeenCalled();
  });

  it('does not keep a failed decode, so a later try decodes again', async () => {
    const { decode } = stubDecoder();
    const file = new Blob(['broken']);
    await expect(cardBitmap(file, 100, 100)).rejects.toThrow();
    await expect(cardBitmap(file, 100, 100)).rejects.toThrow();
    expect(decode).toHaveBeenCalledTimes(2);
  });

  it('closes a bitmap nobody asked for in half a minute, and keeps one asked for again', async () => {
    const { decode } = stubDecoder();
    const shown = new Blob(['png shown']);
    const left = new Blob(['png left']);
    const shownBitmap = await cardBitmap(shown, 100, 100);
    const leftBitmap = await cardBitmap(left, 100, 100);

    await vi.advanceTimersByTimeAsync(UNUSED_BITMAP_LIFETIME_MS - 5000);
    expect(await cardBitmap(shown, 100, 100)).toBe(shownBitmap);
    await vi.advanceTimersByTimeAsync(10000);
    expect(leftBitmap.close).toHaveBeenCalled();
    expect(shownBitmap.close).not.toHaveBeenCalled();

    // Back on screen after that, the file is decoded again.
    decode.mockClear();
    expect(await cardBitmap(left, 100, 100)).not.toBe(leftBitmap);
    expect(decode).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(UNUSED_BITMAP_LIFETIME_MS);
    expect(shownBitmap.close).toHaveBeenCalled();
  });
});

describe('cardBitmap with a worker', () => {
  afterEach(() => {
    vi.doUnmock('./startBitmapWorker');
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  /**
   * A fresh cache whose engine offers workers: the stand-in runs the real worker script on this
   * thread (its `self` is `scope`), or, with `starts: false`, fails the way a worker that cannot
   * load its script does.
   */
  async function cacheWithWorker({ starts }: { starts: boolean }) {
    vi.resetModules();
    const decode = vi.fn(async (source: unknown, ...rest: unknown[]) => {
      const options = rest[4] as { resizeWidth: number } | undefined;
      if (source instanceof Blob && (await source.text()) === 'broken') throw new DOMException('undecodable');
      return { width: options?.resizeWidth ?? 1024, height: options?.resizeWidth ?? 1024, close: vi.fn() };
    });
    vi.stubGlobal('createImageBitmap', decode);
    const answers: { answer: unknown; transfer?: unknown[] }[] = [];
    const scope = { onmessage: null as ((event: { data: unknown }) => void) | null, postMessage: (_answer: unknown, _transfer?: unknown[]) => {} };
    vi.stubGlobal('self', scope);
    await import('./cardBitmapWorker');
    const workers: { terminate: ReturnType<typeof vi.fn> }[] = [];
    class FakeWorker {
        onmessage: ((event: { data: unknown }) => void) | null = null;
        onerror: ((event: { preventDefault(): void }) => void) | null = null;
        terminate = vi.fn();
        constructor() {
          workers.push(this);
          scope.postMessage = (answer, transfer) => {
            answers.push({ answer, transfer });
            this.onmessage?.({ data: answer });
          };
        }
        postMessage(ask: unknown) {
          if (starts) scope.onmessage?.({ data: ask });
          else queueMicrotask(() => this.onerror?.({ preventDefault: () => {} }));
        }
    }
    vi.doMock('./startBitmapWorker', () => ({ startBitmapWorker: () => new FakeWorker() }));
    return { cache: await import('./cardBitmaps'), decode, answers, workers };
  }

  it('has the worker make the bitmap and hand it over, and passes on its failures', async () => {
    const { cache, answers, workers } = await cacheWithWorker({ starts: true });
    const bitmap = await cache.cardBitmap(new Blob(['png']), 260, 260);
    expect(bitmap.width).toBe(260);
    expect(workers).toHaveLength(1);
    // Moved, not copied, out of the worker.
    expect(answers).toEqual([{ answer: { id: 1, bitmap }, transfer: [bitmap] }]);

    await expect(cache.cardBitmap(new Blob(['broken']), 260, 260)).rejects.toThrow('undecodable');
    expect(await cache.cardBitmap(new Blob(['png 2']), 100, 100)).toMatchObject({ width: 100 });
    expect(workers).toHaveLength(1);
  });

  it('makes the bitmaps on the page when the worker cannot start', async () => {
    const { cache, decode, workers } = await cacheWithWorker({ starts: false });
    const [first, second] = await Promise.all([cache.cardBitmap(new Blob(['a']), 260, 260), cache.cardBitmap(new Blob(['b']), 120, 120)]);
    expect([first.width, second.width]).toEqual([260, 120]);
    expect(workers).toHaveLength(1);
    expect(workers[0].terminate).toHaveBeenCalled();
    // Later ones go straight to the page, with no second try at a worker.
    decode.mockClear();
    expect(await cache.cardBitmap(new Blob(['c']), 80, 80)).toMatchObject({ width: 80 });
    expect(decode).toHaveBeenCalledTimes(2);
    expect(workers).toHaveLength(1);
  });
});
