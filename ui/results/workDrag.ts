// What makes an element drag its work out of the window: it becomes draggable once the work's
// bytes are in memory, writes the work's file when the pointer goes down (before the engine's
// dragstart, which reads the drag's data once) and puts that file on the drag.
import type { DragEvent, PointerEvent } from 'react';
import type { TaskRecord } from '../gateway/tasks';
import { offerWorkDrag, prepareWorkFile } from './handOut';
import './handOut.css';

export interface WorkDragProps {
  draggable: true;
  onPointerDown: (event: PointerEvent) => void;
  onDragStart: (event: DragEvent) => void;
}

/** Nothing when the work's file is not in memory: such a work does not drag out. */
export function workDragProps(task: TaskRecord, file: Blob | null): WorkDragProps | undefined {
  if (!file) return undefined;
  return {
    draggable: true,
    // Only the primary button starts a drag; a secondary click asks to delete.
    onPointerDown: (event) => {
      if (event.button === 0) prepareWorkFile(task, file).catch(() => undefined);
    },
    onDragStart: (event) => offerWorkDrag(event.nativeEvent, task.id),
  };
}
