// Starting playback of clips held in memory. The web engine autoplays a non-looping media
// element only once it reports enough data, which it never does for a blob URL, so
// `autoPlay` alone leaves such a clip standing on its first frame.
import type { SyntheticEvent } from 'react';

const startedSources = new WeakMap<HTMLMediaElement, string>();

/**
 * A `canplay` handler that starts the element once per source: a user who paused it (or
 * seeks while it is paused) is not overruled, while a new source starts by itself again.
 */
export function playOnceReady(event: SyntheticEvent<HTMLMediaElement>): void {
  const media = event.currentTarget;
  if (startedSources.get(media) === media.currentSrc) return;
  startedSources.set(media, media.currentSrc);
  if (media.paused) media.play().catch(() => undefined);
}
