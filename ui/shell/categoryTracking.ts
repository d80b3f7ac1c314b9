// Which workbench category the sidebar marks while the user scrolls the workbench.
import { useEffect, type RefObject } from 'react';
import { CATEGORY_KEYS, sectionAnchorId } from '../studio/workbenchSections';

/** How far below the top of the visible area a section's top may be and still count as read. */
export const SECTION_READ_OFFSET_PX = 140;

export interface SectionPosition {
  key: string;
  top: number;
}

/**
 * The last section whose top is at most 140 px below the top of the visible area, or the
 * first section when none is; null when there are no sections.
 */
export function pickHighlightedSection(sections: readonly SectionPosition[], visibleTop: number): string | null {
  if (sections.length === 0) return null;
  let picked: string | null = null;
  for (const section of sections) {
    if (section.top - visibleTop <= SECTION_READ_OFFSET_PX) picked = section.key;
  }
  return picked ?? sections[0].key;
}

function collectSections(): HTMLElement[] {
  return CATEGORY_KEYS.map((key) => document.getElementById(sectionAnchorId(key))).filter(
    (element): element is HTMLElement => element !== null,
  );
}

/**
 * While `active`, follows scrolling of the window and of the content area, window
 * resizes and changes of the content area's contents; geometry is read at most once
 * per displayed frame and the listeners never block scrolling.
 */
export function useCategoryTracking(
  active: boolean,
  contentRef: RefObject<HTMLElement | null>,
  onHighlight: (key: string) => void,
): void {
  useEffect(() => {
    if (!active) return undefined;
    const content = contentRef.current;
    let sections = collectSections();
    let frame = 0;

    const recompute = () => {
      frame = 0;
      if (sections.length === 0) return;
      const visibleTop = Math.max(0, content?.getBoundingClientRect().top ?? 0);
      const positions = sections.map((element) => ({
        key: element.id.slice('workflow-section-'.length),
        top: element.getBoundingClientRect().top,
      }));
      const key = pickHighlightedSection(positions, visibleTop);
      if (key !== null) onHighlight(key);
    };
    const schedule = () => {
      if (frame === 0) frame = window.requestAnimationFrame(recompute);
    };
    const recollect = () => {
      sections = collectSections();
      schedule();
    };

    const passive: AddEventListenerOptions = { passive: true };
    schedule();
    window.addEventListener('scroll', schedule, passive);
    window.addEventListener('resize', schedule, passive);
    content?.addEventListener('scroll', schedule, passive);
    const observer = content ? new MutationObserver(recollect) : null;
    if (content) observer?.observe(content, { childList: true, subtree: true });

    return () => {
      if (frame !== 0) window.cancelAnimationFrame(frame);
      window.removeEventListener('scroll', schedule, passive);
      window.removeEventListener('resize', schedule, passive);
      content?.removeEventListener('scroll', schedule, passive);
      observer?.disconnect();
    };
  }, [active, contentRef, onHighlight]);
}
