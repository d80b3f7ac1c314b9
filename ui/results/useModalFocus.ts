// Keyboard focus for a modal layer (which needs tabIndex -1): moves into it when it opens, stays inside it on Tab,
// and returns to where it was (a gallery card, usually) when the layer closes.
import { useEffect, type KeyboardEvent, type RefObject } from 'react';

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), ' +
  'audio[controls], video[controls], [tabindex]:not([tabindex="-1"])';

export function useModalFocus(container: RefObject<HTMLElement | null>): (event: KeyboardEvent) => void {
  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const element = container.current;
    if (element && !element.contains(document.activeElement)) {
      // The layer names its starting control with data-autofocus; else the layer itself.
      const start = element.querySelector<HTMLElement>('[data-autofocus]');
      (start ?? element).focus({ preventScroll: true });
    }
    return () => {
      // The element that had focus may have left the page (a card scrolled away or deleted).
      if (previous && previous.isConnected) previous.focus({ preventScroll: true });
    };
  }, [container]);

  return (event: KeyboardEvent) => {
    if (event.key !== 'Tab' || !container.current) return;
    const items = [...container.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };
}
