// While the viewer is open, the wall's cards lying wholly behind its opaque frame are hidden.
// Nothing on screen changes, but the engine paints every layer back to front, covered or not:
// in software rendering the cards under the frame were half the cost of the frame that shows
// the viewer. The marks follow the wall while the viewer stays open (a reload that adds a work
// moves every card, a resized window moves the frame), and are all gone before the focus goes
// back to the card the viewer was opened from.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';

export const COVERED_ATTRIBUTE = 'data-covered';

// Keeps clear of the frame's rounded corners and its translucent edge.
const EDGE_PX = 24;

function markCoveredCards(wall: Element, frame: Element): void {
  const over = frame.getBoundingClientRect();
  for (const card of wall.querySelectorAll('[data-task-id]')) {
    const box = card.getBoundingClientRect();
    const covered =
      box.width > 0 &&
      box.left >= over.left + EDGE_PX &&
      box.right <= over.right - EDGE_PX &&
      box.top >= over.top + EDGE_PX &&
      box.bottom <= over.bottom - EDGE_PX;
    if (card.hasAttribute(COVERED_ATTRIBUTE) !== covered) card.toggleAttribute(COVERED_ATTRIBUTE, covered);
  }
}

function unmark(wall: Element): void {
  for (const card of wall.querySelectorAll(`[${COVERED_ATTRIBUTE}]`)) card.removeAttribute(COVERED_ATTRIBUTE);
}

/** Call after the viewer's focus hook, so the focus has left the cards before any is hidden. */
export function useCoveredCards(frame: RefObject<HTMLElement | null>): void {
  const stop = useRef<(() => void) | null>(null);
  // Stopped in a layout cleanup, which runs before the focus hook's: the cards show again
  // before it refocuses one.
  useLayoutEffect(
    () => () => {
      stop.current?.();
      stop.current = null;
    },
    [],
  );
  useEffect(() => {
    const wall = document.querySelector('.gallery__wall');
    const element = frame.current;
    if (!wall || !element) return;
    const mark = () => markCoveredCards(wall, element);
    mark();
    const mutations = new MutationObserver(mark);
    mutations.observe(wall, { subtree: true, childList: true, attributes: true, attributeFilter: ['style', 'class'] });
    const sizes = typeof ResizeObserver === 'function' ? new ResizeObserver(mark) : null;
    sizes?.observe(element);
    window.addEventListener('resize', mark);
    wall.addEventListener('scroll', mark, { passive: true });
    stop.current = () => {
      mutations.disconnect();
      sizes?.disconnect();
      window.removeEventListener('resize', mark);
      wall.removeEventListener('scroll', mark);
      unmark(wall);
    };
  }, [frame]);
}
