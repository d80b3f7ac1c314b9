// An object URL for a file held in memory, alive exactly as long as the component that
// shows it (and the file) stay: it is revoked on unmount and when the file changes.
// Made before the browser paints, so a viewer stepping to a work whose file is already in
// memory never shows a frame without it.
import { useLayoutEffect, useState } from 'react';
import { isOversizeFile, type OversizeFile } from '../gateway/core';

export function useObjectUrl(file: Blob | OversizeFile | undefined, mimeType: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useLayoutEffect(() => {
    // A file too large to have been downloaded has no URL.
    if (!file || isOversizeFile(file)) {
      setUrl(null);
      return undefined;
    }
    // The task's own type names the media; a slice with it shares the file's data.
    const typed = file.type === mimeType ? file : file.slice(0, file.size, mimeType);
    const created = URL.createObjectURL(typed);
    setUrl(created);
    return () => URL.revokeObjectURL(created);
  }, [file, mimeType]);
  return url;
}
