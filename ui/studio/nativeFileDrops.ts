// File drags from other applications, as the native host reports them. WebKit keeps the
// local paths of a real drag from the page, so the host takes file drags on the view and
// tells the page where the pointer is and which path was dropped.
import { useEffect, useRef } from 'react';
import { listenNative } from '../native/events';

export interface FileDragPoint {
  phase: 'enter' | 'motion' | 'leave';
  x?: number;
  y?: number;
}

export interface FileDropAt {
  path: string | null;
  x: number;
  y: number;
}

function isFinite2(x: unknown, y: unknown): x is number {
  return typeof x === 'number' && Number.isFinite(x) && typeof y === 'number' && Number.isFinite(y);
}

/** The slot name of the slot card under a view point, or null. */
export function slotAtPoint(x: number, y: number): string | null {
  const element = document.elementFromPoint(x, y);
  const card = element?.closest<HTMLElement>('[data-slot]');
  return card?.dataset.slot ?? null;
}

export interface NativeFileDropHandlers {
  /** The slot under a dragged file changed (null: none). */
  onTarget: (slotName: string | null) => void;
  /** A file was dropped on a slot; path is null when it is not a local file. */
  onDrop: (slotName: string, path: string | null) => void;
}

/** Follows the host's file drags while the calling screen is shown. */
export function useNativeFileDrops(handlers: NativeFileDropHandlers): void {
  const current = useRef(handlers);
  current.current = handlers;
  useEffect(() => {
    let target: string | null = null;
    const setTarget = (next: string | null) => {
      if (next === target) return;
      target = next;
      current.current.onTarget(next);
    };
    const stopDrag = listenNative('file-drag', (payload) => {
      const point = payload as FileDragPoint | null;
      if (!point || point.phase === 'leave' || !isFinite2(point.x, point.y)) {
        setTarget(null);
        return;
      }
      setTarget(slotAtPoint(point.x, point.y as number));
    });
    const stopDrop = listenNative('file-drop', (payload) => {
      const drop = payload as FileDropAt | null;
      setTarget(null);
      if (!drop || !isFinite2(drop.x, drop.y)) return;
      const slot = slotAtPoint(drop.x, drop.y as number);
      if (!slot) return;
      const path = typeof drop.path === 'string' && drop.path !== '' ? drop.path : null;
      current.current.onDrop(slot, path);
    });
    return () => {
      stopDrag();
      stopDrop();
    };
  }, []);
}
