// Handing a work to other applications. The host keeps each work's file in the app's cache
// folder under the name saving would propose; a drag out of the window carries that file's
// address, and a copied picture goes on the desktop clipboard through the host (an image, the
// original type and the file). The file must exist before the drag starts: the web engine
// reads the drag's data once, when it begins, so it is prepared as soon as the pointer goes
// down on a work whose bytes are in memory.
import type { TaskRecord } from '../gateway/tasks';
import { invoke } from '../native/bridge';
import { saveFileName } from './galleryModel';

export interface WorkFile {
  path: string;
  /** file:// address, made by the host from its own folder. */
  uri: string;
}

const preparing = new Map<string, Promise<WorkFile>>();
const prepared = new Map<string, WorkFile>();

async function bytesOf(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer());
}

/** The work's file in the cache folder, written once per work (a failed attempt may be retried). */
export function prepareWorkFile(task: TaskRecord, file: Blob): Promise<WorkFile> {
  let pending = preparing.get(task.id);
  if (!pending) {
    pending = bytesOf(file).then((bytes) =>
      invoke<WorkFile>('prepare_work_file', { taskId: task.id, fileName: saveFileName(task), bytes }),
    );
    preparing.set(task.id, pending);
    pending.then(
      (done) => prepared.set(task.id, done),
      () => preparing.delete(task.id),
    );
  }
  return pending;
}

/**
 * Puts the work's file on a drag that is starting. A work whose file is not ready yet is not
 * dragged at all: an empty drag would land as nothing (or as the page's own text).
 */
export function offerWorkDrag(event: DragEvent, taskId: string): boolean {
  const file = prepared.get(taskId);
  if (!file || !event.dataTransfer) {
    event.preventDefault();
    return false;
  }
  event.dataTransfer.effectAllowed = 'copy';
  event.dataTransfer.setData('text/uri-list', `${file.uri}\r\n`);
  return true;
}

/** Puts the picture on the desktop clipboard (its file is prepared on the way). */
export async function copyWorkPicture(task: TaskRecord, file: Blob): Promise<void> {
  const bytes = await bytesOf(file);
  await invoke('copy_work_picture', {
    taskId: task.id,
    fileName: saveFileName(task),
    contentType: task.result_asset?.mime_type ?? file.type,
    bytes,
  });
}

/** Forgets which works' files are in place, so each test case starts afresh. */
export function forgetPreparedWorkFiles(): void {
  preparing.clear();
  prepared.clear();
}

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);

function takesText(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(element.type);
  return element instanceof HTMLElement && element.isContentEditable;
}

/**
 * Ctrl+C (Cmd+C) copies the picture only when it would copy nothing else: no text is
 * selected and no text box has the focus, so the page's own text copy stays as it is.
 */
export function wantsPictureCopy(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>,
  focused: Element | null,
  selectedText: string,
): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return false;
  if (event.key !== 'c' && event.key !== 'C') return false;
  return selectedText === '' && !takesText(focused);
}

/** The notice's words for a copy that failed. */
export function pictureCopyFailure(failure: unknown): string {
  const text = typeof failure === 'string' ? failure.toLowerCase() : '';
  if (text.includes('not a picture')) return '复制失败：这个作品不是可以识别的图片';
  return '复制图片失败，请稍后重试';
}
