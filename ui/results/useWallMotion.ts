// Marks the wall while it scrolls (and for a moment after), so cards passing under a still
// pointer do not start their hover effects: a lifted card with its large soft shadow, the
// picture's zoom and the sheen would each be painted again on every frame of the scroll.
// The mark is an attribute on the scroller itself; React does not render for it.
import { useEffect, type RefObject } from 'react';

const SETTLE_MS = 150;

export function useWallMotion(scroller: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const element = scroller.current;
    if (!element) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onScroll = () => {
      if (timer === undefined) element.dataset.moving = '';
      else clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        delete element.dataset.moving;
      }, SETTLE_MS);
    };
    element.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      element.removeEventListener('scroll', onScroll);
      if (timer !== undefined) clearTimeout(timer);
      delete element.dataset.moving;
    };
  }, [scroller]);
}
