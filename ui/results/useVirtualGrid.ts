// A virtualised grid of square cells inside a scrolling element: only the rows near the
// visible area are rendered, positioned where the whole grid would place them, so a
// wall of thousands of cards costs what a screenful costs.
import { useLayoutEffect, useRef, useState, useSyncExternalStore, type RefObject } from 'react';

/** Columns of the card wall by window width: 4, then 3, 2 and 1 at 1180, 840 and 560 px or less. */
const COLUMN_BREAKPOINTS: ReadonlyArray<readonly [query: string, columns: number]> = [
  ['(max-width: 560px)', 1],
  ['(max-width: 840px)', 2],
  ['(max-width: 1180px)', 3],
];
const WIDE_COLUMNS = 4;

function currentColumns(): number {
  for (const [query, columns] of COLUMN_BREAKPOINTS) {
    if (window.matchMedia(query).matches) return columns;
  }
  return WIDE_COLUMNS;
}

function subscribeColumns(onChange: () => void): () => void {
  const lists = COLUMN_BREAKPOINTS.map(([query]) => window.matchMedia(query));
  lists.forEach((list) => list.addEventListener('change', onChange));
  return () => lists.forEach((list) => list.removeEventListener('change', onChange));
}

export function useGalleryColumns(): number {
  return useSyncExternalStore(subscribeColumns, currentColumns, () => WIDE_COLUMNS);
}

export interface VirtualGridOptions {
  count: number;
  columns: number;
  /** Space between cells, both ways. */
  gap: number;
  /** Rows rendered beyond each edge of the visible area. */
  overscanRows: number;
  /** Empty space above the first and below the last row inside the scrolling element. */
  padding: number;
  /** Horizontal padding of the scrolling element (room for the cards' hover shadow). */
  paddingX: number;
}

export interface VirtualGrid {
  /** Index of the first and one past the last rendered cell. */
  start: number;
  end: number;
  /** Top of the first rendered row within the scrolled content. */
  offset: number;
  /** Height of the whole scrolled content. */
  totalHeight: number;
  cellSize: number;
}

interface Viewport {
  width: number;
  height: number;
  scrollTop: number;
}

// Before the element has been measured (or where nothing is laid out) a typical
// window-sized area stands in, so the first screenful renders at once.
const FALLBACK_VIEWPORT: Viewport = { width: 1200, height: 900, scrollTop: 0 };

function measure(element: HTMLElement): Viewport {
  const width = element.clientWidth;
  const height = element.clientHeight;
  if (width <= 0 || height <= 0) return { ...FALLBACK_VIEWPORT, scrollTop: element.scrollTop };
  return { width, height, scrollTop: element.scrollTop };
}

interface Layout {
  cellSize: number;
  rowHeight: number;
  rows: number;
}

function layoutOf(viewport: Viewport, options: VirtualGridOptions): Layout {
  const { count, columns, gap } = options;
  const inner = viewport.width - options.paddingX * 2;
  const cellSize = Math.max(1, (inner - gap * (columns - 1)) / columns);
  return { cellSize, rowHeight: cellSize + gap, rows: Math.ceil(count / columns) };
}

/** First and last rendered row: what the viewport shows, widened by the overscan. */
function rowRange(viewport: Viewport, options: VirtualGridOptions, layout: Layout): [number, number] {
  if (layout.rows === 0) return [0, -1];
  const top = Math.max(0, viewport.scrollTop - options.padding);
  const first = Math.max(0, Math.floor(top / layout.rowHeight) - options.overscanRows);
  const last = Math.min(
    layout.rows - 1,
    Math.floor((top + viewport.height) / layout.rowHeight) + options.overscanRows,
  );
  return [first, Math.max(first, last)];
}

export function useVirtualGrid(scroller: RefObject<HTMLElement | null>, options: VirtualGridOptions): VirtualGrid {
  const optionsRef = useRef(options);
  optionsRef.current = options;

  // The state changes only when the rendered rows or the cell size change, so plain
  // scrolling within a row re-renders nothing.
  const [viewport, setViewport] = useState<Viewport>(FALLBACK_VIEWPORT);
  const viewportRef = useRef(viewport);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return undefined;
    let frame = 0;
    const read = () => {
      frame = 0;
      const next = measure(element);
      const current = viewportRef.current;
      const opts = optionsRef.current;
      const nextLayout = layoutOf(next, opts);
      const currentLayout = layoutOf(current, opts);
      const [a0, a1] = rowRange(current, opts, currentLayout);
      const [b0, b1] = rowRange(next, opts, nextLayout);
      viewportRef.current = next;
      if (a0 !== b0 || a1 !== b1 || next.width !== current.width || next.height !== current.height) {
        setViewport(next);
      }
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(read);
    };
    read();
    element.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    const observer = new ResizeObserver(schedule);
    observer.observe(element);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      element.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
      observer.disconnect();
    };
  }, [scroller]);

  // `viewport` only triggers renders; the ref holds the latest measurement. The count or
  // the columns may have changed since it was taken, so the range is computed here.
  void viewport;
  const measured = viewportRef.current;
  const layout = layoutOf(measured, options);
  const [first, last] = rowRange(measured, options, layout);
  const start = Math.min(options.count, first * options.columns);
  const end = Math.min(options.count, (last + 1) * options.columns);
  return {
    start,
    end,
    offset: options.padding + first * layout.rowHeight,
    totalHeight: layout.rows === 0 ? 0 : options.padding * 2 + layout.rows * layout.rowHeight - options.gap,
    cellSize: layout.cellSize,
  };
}
