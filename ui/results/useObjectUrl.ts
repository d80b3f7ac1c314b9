// An object URL for a file held in memory, alive as long as the component that shows it (and
// the file) stay: it is let go on unmount and when the file changes. The URL is the file's
// shared one (pictureUrls.ts), so a picture decoded ahead of the click is not decoded again.
// Made before the browser paints, so a viewer stepping to a work whose file is already in
// memory never shows a frame without it.
import { useLayoutEffect, useState } from 'react';
import { isOversizeFile, type OversizeFile } from '../gateway/core';
import { holdObjectUrl } from './pictureUrls';

export function useObjectUrl(file: Blob | OversizeFile | undefined, mimeType: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useLayoutEffect(() => {
    // A file too large to have been downloaded has no URL.
    if (!file || isOversizeFile(file)) {
      setUrl(null);
      return undefined;
    }
    const held = holdObjectUrl(file, mimeType);
    setUrl(held.url);
    return held.release;
  }, [file, mimeType]);
  return url;
}
