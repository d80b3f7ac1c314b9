// A finished picture on its card: the card bitmap (cardBitmaps.ts) drawn once into a canvas
// of the box's pixel size, and drawn again only when the box changes size. Until the
// bitmap is there the box shows the media background, as an undecoded <img> did. A card
// that leaves the wall hands its canvas's pixels back at once: an element out of the page
// keeps them until the collector comes by, and a scroll through thousands of works would
// otherwise leave hundreds of card-sized buffers behind it.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { cardBitmap } from './cardBitmaps';

export function CardPicture({ file, label, fallback }: { file: Blob; label: string; fallback: ReactNode }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const [undecodable, setUndecodable] = useState(false);

  useLayoutEffect(() => {
    const canvas = ref.current;
    return () => {
      if (!canvas) return;
      canvas.width = 0;
      canvas.height = 0;
    };
  }, []);

  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas) return undefined;
    let alive = true;
    let wanted = '';
    const draw = () => {
      const ratio = window.devicePixelRatio || 1;
      const width = Math.round(canvas.clientWidth * ratio);
      const height = Math.round(canvas.clientHeight * ratio);
      const size = `${width}x${height}`;
      if (width === 0 || height === 0 || size === wanted) return;
      wanted = size;
      cardBitmap(file, width, height).then(
        (bitmap) => {
          if (!alive || wanted !== size) return;
          if (canvas.width !== width) canvas.width = width;
          if (canvas.height !== height) canvas.height = height;
          try {
            canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
            canvas.dataset.shown = '';
          } catch {
            // Closed under us (its file left the cache while this card still stood): the
            // next size change or mount draws a fresh one.
            wanted = '';
          }
        },
        () => {
          if (alive) setUndecodable(true);
        },
      );
    };
    draw();
    const observer = new ResizeObserver(draw);
    observer.observe(canvas);
    return () => {
      alive = false;
      observer.disconnect();
    };
  }, [file]);

  if (undecodable) return <>{fallback}</>;
  return <canvas ref={ref} className="result-card__media result-card__picture" role="img" aria-label={label} />;
}
