import { afterEach, describe, expect, it, vi } from 'vitest';
import { holdObjectUrl, warmPicture } from './pictureUrls';

describe('shared picture URLs', () => {
  let made = 0;
  const revoked: string[] = [];
  const decoded: string[] = [];
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:test/${(made += 1)}`);
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
  // The test page has no decoder.
  Object.defineProperty(HTMLImageElement.prototype, 'decode', {
    configurable: true,
    value(this: HTMLImageElement) {
      decoded.push(this.src);
      return Promise.resolve();
    },
  });
  afterEach(() => {
    revoked.length = 0;
    decoded.length = 0;
  });

  it('gives every holder of a file and type the same URL and revokes it after the last one lets go', () => {
    const file = new Blob(['png'], { type: 'image/png' });
    const card = holdObjectUrl(file, 'image/png');
    const viewer = holdObjectUrl(file, 'image/png');
    expect(viewer.url).toBe(card.url);
    expect(holdObjectUrl(file, 'image/webp').url).not.toBe(card.url);
    card.release();
    card.release(); // twice counts once
    expect(revoked).toEqual([]);
    viewer.release();
    expect(revoked).toEqual([card.url]);
    expect(holdObjectUrl(file, 'image/png').url).not.toBe(card.url);
  });

  it('decodes the pictures a pointer rests on under the shared URL, keeping the last two', () => {
    const files = [1, 2, 3].map((n) => new Blob([`png ${n}`], { type: 'image/png' }));
    warmPicture(files[0], 'image/png');
    warmPicture(files[1], 'image/png');
    warmPicture(files[0], 'image/png'); // warm already: nothing new
    expect(decoded).toHaveLength(2);
    const viewer = holdObjectUrl(files[0], 'image/png');
    expect(decoded[0]).toBe(viewer.url);

    warmPicture(files[2], 'image/png'); // the least recent (files[1]) goes
    expect(revoked).toEqual([decoded[1]]);
    viewer.release();
    expect(revoked).toEqual([decoded[1]]); // files[0] is still warm
  });
});
