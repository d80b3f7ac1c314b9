// Progress of a relayed upload, when the native relay reports it on the event channel as
// "upload-progress" {filePath, sentBytes, totalBytes}. Without such reports the slot
// simply reads "加入中...".
import { useLayoutEffect, useState } from 'react';
import { listenNative } from '../native/events';

export const UPLOAD_PROGRESS_EVENT = 'upload-progress';

export interface UploadProgress {
  sentBytes: number;
  totalBytes: number;
}

function readProgress(payload: unknown, filePath: string): UploadProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const record = payload as Record<string, unknown>;
  if (record.filePath !== filePath) return null;
  const sent = record.sentBytes;
  const total = record.totalBytes;
  if (typeof sent !== 'number' || typeof total !== 'number' || !(total > 0) || sent < 0) return null;
  return { sentBytes: Math.min(sent, total), totalBytes: total };
}

/** The latest progress report for `filePath` while `active`; null before the first one. */
export function useUploadProgress(filePath: string | undefined, active: boolean): UploadProgress | null {
  const [progress, setProgress] = useState<UploadProgress | null>(null);
  // Listening starts as the slot shows the upload, not a frame later: the relay reports as soon
  // as it sends, and a report that came before the listener would be lost.
  useLayoutEffect(() => {
    setProgress(null);
    if (!active || !filePath) return undefined;
    return listenNative(UPLOAD_PROGRESS_EVENT, (payload) => {
      const next = readProgress(payload, filePath);
      if (next) setProgress(next);
    });
  }, [filePath, active]);
  return active ? progress : null;
}

const UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatBytes(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

export function uploadingText(progress: UploadProgress | null): string {
  if (!progress) return '加入中...';
  return `加入中... ${formatBytes(progress.sentBytes)} / ${formatBytes(progress.totalBytes)}`;
}
