// The gallery's selection mode: on or off, and which works are picked. Escape leaves the mode
// unless something on top of the wall takes the key.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { EMPTY_SELECTION, keepPresent, selectAll, selectRange, selectedInOrder, toggle, type Selection } from './selection';

export interface SelectionMode {
  active: boolean;
  /** The picked ids; null outside the mode. */
  ids: ReadonlySet<string> | null;
  /** The picked ids in the wall's order. */
  selected: string[];
  enter: () => void;
  leave: () => void;
  /** A card's click or Space; `range` for Shift. Stable across renders. */
  select: (id: string, range: boolean) => void;
  selectAll: () => void;
}

export function useSelection(
  order: readonly string[],
  selectable: (id: string) => boolean,
  escapeLeaves: boolean,
): SelectionMode {
  const [active, setActive] = useState(false);
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const latest = useRef({ order, selectable });
  latest.current = { order, selectable };

  // Works that leave the wall (deleted, or no longer savable) leave the selection.
  const present = keepPresent(selection, selectable);
  useEffect(() => {
    if (present !== selection) setSelection(present);
  }, [present, selection]);

  const enter = useCallback(() => {
    setSelection(EMPTY_SELECTION);
    setActive(true);
  }, []);
  const leave = useCallback(() => {
    setActive(false);
    setSelection(EMPTY_SELECTION);
  }, []);
  const select = useCallback((id: string, range: boolean) => {
    const { order: wall, selectable: canSelect } = latest.current;
    if (!canSelect(id)) return;
    setSelection((current) => (range ? selectRange(current, id, wall, canSelect) : toggle(current, id)));
  }, []);
  const all = useCallback(() => {
    const { order: wall, selectable: canSelect } = latest.current;
    setSelection(selectAll(wall, canSelect));
  }, []);

  useEffect(() => {
    if (!active || !escapeLeaves) return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      leave();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [active, escapeLeaves, leave]);

  const selected = useMemo(() => selectedInOrder(present, order), [present, order]);
  return { active, ids: active ? present.ids : null, selected, enter, leave, select, selectAll: all };
}
