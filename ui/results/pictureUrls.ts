// One object URL per file (and media type), shared by everything that shows it. The engine
// keeps what it decoded from a URL: a picture decoded once under that URL (the card the
// pointer rests on, warmed below) is shown by the viewer at once, while a URL of its own
// would have the file read back from the engine's blob store and decoded again, the largest
// part of opening the viewer. The URL is revoked when its last holder lets go.

interface Shared {
  url: string;
  holders: number;
}

const shared = new WeakMap<Blob, Map<string, Shared>>();

export interface HeldUrl {
  url: string;
  release: () => void;
}

export function holdObjectUrl(file: Blob, mimeType: string): HeldUrl {
  let byType = shared.get(file);
  if (!byType) {
    byType = new Map();
    shared.set(file, byType);
  }
  let entry = byType.get(mimeType);
  if (!entry) {
    // The task's own type names the media; a slice with it shares the file's data.
    const typed = file.type === mimeType ? file : file.slice(0, file.size, mimeType);
    entry = { url: URL.createObjectURL(typed), holders: 0 };
    byType.set(mimeType, entry);
  }
  entry.holders += 1;
  const held = entry;
  let released = false;
  return {
    url: held.url,
    release: () => {
      if (released) return;
      released = true;
      held.holders -= 1;
      if (held.holders > 0) return;
      URL.revokeObjectURL(held.url);
      if (byType.get(mimeType) === held) byType.delete(mimeType);
    },
  };
}

// Pictures decoded ahead of a click: the last few a pointer rested on or the focus reached.
// A live image element keeps its decoded frames; letting go of it lets the engine drop them.
const WARM_KEPT = 2;

interface Warm {
  file: Blob;
  mimeType: string;
  image: HTMLImageElement;
  held: HeldUrl;
}

const warm: Warm[] = [];

export function warmPicture(file: Blob, mimeType: string): void {
  const index = warm.findIndex((entry) => entry.file === file && entry.mimeType === mimeType);
  if (index >= 0) {
    warm.push(...warm.splice(index, 1));
    return;
  }
  const held = holdObjectUrl(file, mimeType);
  const image = new Image();
  image.decoding = 'async';
  image.src = held.url;
  // A picture that does not decode is simply not warm; the viewer says why when opened.
  image.decode().catch(() => undefined);
  warm.push({ file, mimeType, image, held });
  while (warm.length > WARM_KEPT) {
    const oldest = warm.shift()!;
    oldest.image.removeAttribute('src');
    oldest.held.release();
  }
}
