// Pictures for the cards of the wall, decoded once at the pixel size of the card's box.
// A card is some 260 px wide and its file usually a 1024 px picture: handed to an <img>,
// the engine scales the whole picture again on every frame the wall moves (painting is in
// software here) and keeps the full decoded picture, 4 MiB, per card. A bitmap made once
// at the box's size, already cropped the way `object-fit: cover` would, is only copied.
//
// Bitmaps are kept a little while (keyed by the file and the size) so that cards scrolling
// back into view are not decoded again. A card's canvas holds its own copy of the pixels once
// drawn, so a bitmap nobody asked for in half a minute is closed: the wall's memory stays that
// of the cards on screen, however many works came and went. At most a few dozen are kept (the
// oldest is closed when a newer one comes in), and a file's bitmaps are closed when its preview
// entry leaves the cache.

import type { BitmapAnswer, BitmapAsk } from './cardBitmapWorker';
import { scaledBitmap } from './scaledBitmap';
import { startBitmapWorker } from './startBitmapWorker';

export { coverCrop } from './scaledBitmap';

const KEPT_BITMAPS = 48;
export const UNUSED_BITMAP_LIFETIME_MS = 30 * 1000;

interface Entry {
  // The file's number, not the file: the cache must not keep files alive.
  file: number;
  bitmap: Promise<ImageBitmap>;
  lastUsed: number;
}

let nextFileNumber = 1;
const fileNumbers = new WeakMap<Blob, number>();
// Insertion order is use order: a hit is moved to the end.
const kept = new Map<string, Entry>();

function fileNumber(file: Blob): number {
  let number = fileNumbers.get(file);
  if (number === undefined) {
    number = nextFileNumber++;
    fileNumbers.set(file, number);
  }
  return number;
}

function close(entry: Entry): void {
  entry.bitmap.then(
    (bitmap) => bitmap.close(),
    () => undefined,
  );
}

// The bitmaps are made in a worker where the engine runs one (see cardBitmapWorker.ts), on
// the page's thread otherwise: a worker that cannot start or stops hands its work back here.
let worker: Worker | null | undefined;
let nextAsk = 1;
const asked = new Map<number, { file: Blob; width: number; height: number; resolve: (bitmap: ImageBitmap) => void; reject: (error: Error) => void }>();

function bitmapWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  try {
    const started = startBitmapWorker();
    if (!started) return null;
    started.onmessage = (event: MessageEvent<BitmapAnswer>) => {
      const answer = event.data;
      const ask = asked.get(answer.id);
      if (!ask) return;
      asked.delete(answer.id);
      if ('bitmap' in answer) ask.resolve(answer.bitmap);
      else ask.reject(new Error(answer.error));
    };
    started.onerror = (event) => {
      event.preventDefault();
      started.terminate();
      worker = null;
      const left = [...asked.values()];
      asked.clear();
      for (const ask of left) scaledBitmap(ask.file, ask.width, ask.height).then(ask.resolve, ask.reject);
    };
    worker = started;
  } catch {
    // Refused (a content policy, say): the page makes them itself.
  }
  return worker;
}

function makeBitmap(file: Blob, width: number, height: number): Promise<ImageBitmap> {
  const helper = bitmapWorker();
  if (!helper) return scaledBitmap(file, width, height);
  return new Promise((resolve, reject) => {
    const id = nextAsk++;
    asked.set(id, { file, width, height, resolve, reject });
    helper.postMessage({ id, file, width, height } satisfies BitmapAsk);
  });
}

/** Whether the engine can make card bitmaps at all (a test page without them shows the file itself). */
export const canMakeCardBitmaps = (): boolean => typeof createImageBitmap === 'function';

/**
 * The card bitmap of `file` at `width`×`height` device pixels. Rejects when the file is
 * no picture the engine can decode. The bitmap stays owned by this cache: draw it, do not
 * close it.
 */
export function cardBitmap(file: Blob, width: number, height: number): Promise<ImageBitmap> {
  const number = fileNumber(file);
  const key = `${number}:${width}x${height}`;
  const hit = kept.get(key);
  if (hit) {
    kept.delete(key);
    kept.set(key, hit);
    hit.lastUsed = Date.now();
    return hit.bitmap;
  }
  const entry: Entry = { file: number, bitmap: makeBitmap(file, width, height), lastUsed: Date.now() };
  entry.bitmap.then(
    // The card draws it now: its half minute starts here, however long the decode took.
    () => {
      entry.lastUsed = Date.now();
    },
    // A failed decode is not kept: the card shows its placeholder, and a later file may decode.
    () => {
      if (kept.get(key) === entry) kept.delete(key);
    },
  );
  kept.set(key, entry);
  while (kept.size > KEPT_BITMAPS) {
    const [oldest, old] = kept.entries().next().value as [string, Entry];
    kept.delete(oldest);
    close(old);
  }
  scheduleSweep();
  return entry.bitmap;
}

let sweepTimer: ReturnType<typeof setTimeout> | undefined;

/** Closes the bitmaps unused for their lifetime; runs again while any are kept. */
function sweep(): void {
  sweepTimer = undefined;
  const now = Date.now();
  for (const [key, entry] of kept) {
    if (now - entry.lastUsed >= UNUSED_BITMAP_LIFETIME_MS) {
      kept.delete(key);
      close(entry);
    }
  }
  scheduleSweep();
}

function scheduleSweep(): void {
  if (sweepTimer !== undefined || kept.size === 0) return;
  let oldest = Infinity;
  for (const entry of kept.values()) oldest = Math.min(oldest, entry.lastUsed);
  sweepTimer = setTimeout(sweep, Math.max(0, oldest + UNUSED_BITMAP_LIFETIME_MS - Date.now()) + 1000);
}

/** Closes every bitmap made from `file` (its preview entry is gone). */
export function forgetCardBitmaps(file: Blob): void {
  const number = fileNumbers.get(file);
  if (number === undefined) return;
  for (const [key, entry] of kept) {
    if (entry.file === number) {
      kept.delete(key);
      close(entry);
    }
  }
}
