// The window shell's own operations, as far as the main window may use them.
import { invoke } from './bridge';
import { listenNative } from './events';

export interface WindowOptions {
  url: string;
  title: string;
  width: number;
  height: number;
  center: boolean;
  resizable: boolean;
  focus: boolean;
}

export interface WindowHandle {
  label: string;
}

export const WINDOW_CREATED_EVENT = 'window-created';
export const WINDOW_ERROR_EVENT = 'window-error';
export const WINDOW_DESTROYED_EVENT = 'window-destroyed';

interface WindowEventPayload {
  label?: string;
  error?: unknown;
}

function forLabel(label: string) {
  return (payload: unknown) => (payload as WindowEventPayload | null)?.label === label;
}

export async function findWindow(label: string): Promise<WindowHandle | null> {
  return invoke<WindowHandle | null>('window.find', { label });
}

export async function closeWindow(label: string): Promise<void> {
  await invoke('window.close', { label });
}

/**
 * Asks the host for a new window and settles with its first notification:
 * created resolves, creation-failed rejects with the notification's payload.
 */
export function createWindow(label: string, options: WindowOptions): Promise<WindowHandle> {
  return new Promise<WindowHandle>((resolve, reject) => {
    const matches = forLabel(label);
    const stops: Array<() => void> = [];
    const finish = () => stops.forEach((stop) => stop());
    stops.push(
      listenNative(WINDOW_CREATED_EVENT, (payload) => {
        if (!matches(payload)) return;
        finish();
        resolve({ label });
      }),
      listenNative(WINDOW_ERROR_EVENT, (payload) => {
        if (!matches(payload)) return;
        finish();
        reject((payload as WindowEventPayload).error ?? payload);
      }),
    );
    invoke('window.create', { label, ...options }).catch((reason: unknown) => {
      finish();
      reject(reason);
    });
  });
}

export function onWindowDestroyed(label: string, listener: () => void): () => void {
  const matches = forLabel(label);
  return listenNative(WINDOW_DESTROYED_EVENT, (payload) => {
    if (matches(payload)) listener();
  });
}

export async function relaunchApp(): Promise<void> {
  await invoke('process.relaunch');
}
