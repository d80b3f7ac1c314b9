// An object URL for bytes held in memory, alive exactly as long as the component that
// shows it (and the bytes) stay: it is revoked on unmount and when the bytes change.
// Made before the browser paints, so a viewer stepping to a work whose file is already in
// memory never shows a frame without it.
import { useLayoutEffect, useState } from 'react';

export function useObjectUrl(bytes: Uint8Array | undefined, mimeType: string): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useLayoutEffect(() => {
    if (!bytes) {
      setUrl(null);
      return undefined;
    }
    const created = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType }));
    setUrl(created);
    return () => URL.revokeObjectURL(created);
  }, [bytes, mimeType]);
  return url;
}
