import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { CardPicture } from './CardPicture';

const cardBitmap = vi.fn();
vi.mock('./cardBitmaps', () => ({ cardBitmap: (...args: unknown[]) => cardBitmap(...args) }));

const drawImage = vi.fn();

beforeEach(() => {
  cardBitmap.mockReset().mockResolvedValue({ width: 260, height: 200 });
  drawImage.mockReset();
  // jsdom lays nothing out and draws nothing: the box is given a size and a 2D context.
  vi.spyOn(HTMLCanvasElement.prototype, 'clientWidth', 'get').mockReturnValue(260);
  vi.spyOn(HTMLCanvasElement.prototype, 'clientHeight', 'get').mockReturnValue(200);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage } as unknown as RenderingContext);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it("keeps the picture through a new file and hands the canvas's pixels back when the card leaves", async () => {
  const picture = (file: Blob) => <CardPicture file={file} label="图片作品" fallback={<span>占位</span>} />;
  const { rerender, unmount } = render(picture(new Blob(['one'])));
  const canvas = screen.getByRole('img', { name: '图片作品' }) as HTMLCanvasElement;
  await waitFor(() => expect(drawImage).toHaveBeenCalledTimes(1));
  expect([canvas.width, canvas.height]).toEqual([260, 200]);

  rerender(picture(new Blob(['two'])));
  expect([canvas.width, canvas.height]).toEqual([260, 200]);
  await waitFor(() => expect(drawImage).toHaveBeenCalledTimes(2));

  unmount();
  expect([canvas.width, canvas.height]).toEqual([0, 0]);
});
