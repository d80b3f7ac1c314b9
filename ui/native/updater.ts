// The desktop shell's updater as the page uses it: one check against the update
// endpoint, and the install of what it found (download with progress, verification and
// installation by the host, then a restart into the installed version).
import { invoke } from './bridge';
import { listenNative } from './events';
import { relaunchApp } from './shell';

export const UPDATE_CHECK_TIMEOUT_MS = 15_000;
export const UPDATE_PROGRESS_EVENT = 'update-progress';

export interface UpdateProgress {
  phase: 'started' | 'progress' | 'finished';
  /** Bytes received so far (0 at "started"). */
  downloadedBytes: number;
  /** Size of the package when the server announced it. */
  totalBytes: number | null;
}

export type UpdateProgressReceiver = (progress: UpdateProgress) => void;

export interface DesktopUpdate {
  currentVersion: string;
  version: string;
  notes: string | null;
  publishedAt: string | null;
  /** Downloads, verifies and installs the update, then restarts into it. */
  install(onProgress?: UpdateProgressReceiver): Promise<void>;
}

/** What the host answers to `updater.check` when something newer is offered. */
interface NativeUpdate {
  currentVersion: string;
  version: string;
  notes?: string | null;
  pubDate?: string | null;
}

interface NativeProgress {
  phase?: unknown;
  downloadedBytes?: unknown;
  totalBytes?: unknown;
}

function progressOf(payload: unknown, downloaded: number): UpdateProgress {
  const event = (payload ?? {}) as NativeProgress;
  const phase = event.phase === 'started' || event.phase === 'progress' ? event.phase : 'finished';
  const downloadedBytes =
    phase === 'started' ? 0 : typeof event.downloadedBytes === 'number' ? event.downloadedBytes : downloaded;
  const totalBytes = typeof event.totalBytes === 'number' ? event.totalBytes : null;
  return { phase, downloadedBytes, totalBytes };
}

async function install(version: string, onProgress?: UpdateProgressReceiver): Promise<void> {
  let downloaded = 0;
  let total: number | null = null;
  const stop = listenNative(UPDATE_PROGRESS_EVENT, (payload) => {
    const progress = progressOf(payload, downloaded);
    if (progress.phase === 'started') total = progress.totalBytes;
    downloaded = progress.downloadedBytes;
    onProgress?.({ ...progress, totalBytes: progress.totalBytes ?? total });
  });
  try {
    await invoke('updater.download_and_install', { version });
  } finally {
    stop();
  }
  await relaunchApp();
}

function desktopUpdateOf(found: NativeUpdate): DesktopUpdate {
  return {
    currentVersion: found.currentVersion,
    version: found.version,
    notes: found.notes ?? null,
    publishedAt: found.pubDate ?? null,
    install: (onProgress) => install(found.version, onProgress),
  };
}

/**
 * Asks the update endpoint for a newer version. Resolves with none when nothing newer is
 * offered; rejects with the host's text when the check fails (including the
 * "None of the fallback platforms ..." text when no package fits this machine).
 */
export async function checkForUpdate(): Promise<DesktopUpdate | null> {
  const found = await invoke<NativeUpdate | null>('updater.check', { timeout: UPDATE_CHECK_TIMEOUT_MS });
  return found ? desktopUpdateOf(found) : null;
}
