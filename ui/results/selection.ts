// Which works are picked in the gallery's selection mode. The wall only keeps the cards near
// the visible area, so a selection is a set of task ids and ranges run over the wall's
// order, never over what is on screen. Pure, so it can be tested as tables.

export interface Selection {
  readonly ids: ReadonlySet<string>;
  /** The card last toggled: where a Shift-click range starts. */
  readonly anchor: string | null;
}

export const EMPTY_SELECTION: Selection = { ids: new Set(), anchor: null };

/** Flips one work in or out of the selection; it becomes the anchor of the next range. */
export function toggle(selection: Selection, id: string): Selection {
  const ids = new Set(selection.ids);
  if (!ids.delete(id)) ids.add(id);
  return { ids, anchor: id };
}

/**
 * Selects every selectable work from the anchor to `id` in the wall's order, both ends
 * included; placeholders between them stay out. Without an anchor still on the wall it is a
 * toggle. The anchor stays where it was, so a second Shift-click redraws from the same start.
 */
export function selectRange(
  selection: Selection,
  id: string,
  order: readonly string[],
  selectable: (id: string) => boolean,
): Selection {
  const from = selection.anchor === null ? -1 : order.indexOf(selection.anchor);
  const to = order.indexOf(id);
  if (from < 0 || to < 0) return toggle(selection, id);
  const ids = new Set(selection.ids);
  for (let index = Math.min(from, to); index <= Math.max(from, to); index += 1) {
    if (selectable(order[index])) ids.add(order[index]);
  }
  return { ids, anchor: selection.anchor };
}

/** Every selectable work on the wall. */
export function selectAll(order: readonly string[], selectable: (id: string) => boolean): Selection {
  return { ids: new Set(order.filter(selectable)), anchor: null };
}

/** Drops works that left the wall (deleted, or no longer selectable); the same object when none did. */
export function keepPresent(selection: Selection, selectable: (id: string) => boolean): Selection {
  let gone = false;
  for (const id of selection.ids) {
    if (!selectable(id)) {
      gone = true;
      break;
    }
  }
  const anchorGone = selection.anchor !== null && !selectable(selection.anchor);
  if (!gone && !anchorGone) return selection;
  return {
    ids: gone ? new Set([...selection.ids].filter(selectable)) : selection.ids,
    anchor: anchorGone ? null : selection.anchor,
  };
}

/** The selected works in the wall's order (the order they are saved in). */
export function selectedInOrder(selection: Selection, order: readonly string[]): string[] {
  return order.filter((id) => selection.ids.has(id));
}
