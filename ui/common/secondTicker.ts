// One clock for every live "time since" on screen. A single interval serves all
// subscribers and runs only while someone listens, so a wall of running cards costs one
// timer, and each tick renders only the small elements that read it.
import { useSyncExternalStore } from 'react';

const TICK_MS = 1000;

const listeners = new Set<() => void>();
let timer: ReturnType<typeof setInterval> | null = null;
let now = Date.now();

function tick(): void {
  now = Date.now();
  for (const listener of [...listeners]) listener();
}

export function subscribeSecondTick(listener: () => void): () => void {
  listeners.add(listener);
  if (timer === null) {
    // A clock that stood still while nobody listened must not show its old time.
    now = Date.now();
    timer = setInterval(tick, TICK_MS);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

/** The time of the last tick (stable between ticks, as the external store needs). */
export function secondTickNow(): number {
  return now;
}

/** The current time, renewed once a second for the component that calls it. */
export function useSecondTick(): number {
  return useSyncExternalStore(subscribeSecondTick, secondTickNow, secondTickNow);
}
