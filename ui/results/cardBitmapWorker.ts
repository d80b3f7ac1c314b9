// Makes card bitmaps away from the page's thread. The engine decodes a file handed to
// `createImageBitmap` on the thread that asks, and a 1024 px PNG takes it tens of
// milliseconds: on the page's thread, a screen of new cards held up the wall's frames.
import { scaledBitmap } from './scaledBitmap';

export interface BitmapAsk {
  id: number;
  file: Blob;
  width: number;
  height: number;
}

export type BitmapAnswer = { id: number; bitmap: ImageBitmap } | { id: number; error: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<BitmapAsk>) => void) | null;
  postMessage(answer: BitmapAnswer, transfer?: Transferable[]): void;
};

scope.onmessage = (event) => {
  const { id, file, width, height } = event.data;
  scaledBitmap(file, width, height).then(
    (bitmap) => scope.postMessage({ id, bitmap }, [bitmap]),
    (error: unknown) => scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) }),
  );
};
