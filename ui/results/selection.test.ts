import { describe, expect, it } from 'vitest';
import { EMPTY_SELECTION, keepPresent, selectAll, selectRange, selectedInOrder, toggle, type Selection } from './selection';

// The wall's order: two running placeholders first, then works; "x" is a failed work.
const WALL = ['run1', 'run2', 'a', 'b', 'x', 'c', 'd', 'e'];
const WORKS = new Set(['a', 'b', 'c', 'd', 'e']);
const isWork = (id: string) => WORKS.has(id);
const ids = (selection: Selection) => [...selection.ids].sort();

describe('selection', () => {
  it('toggles a work in and out and moves the anchor to it', () => {
    const one = toggle(EMPTY_SELECTION, 'b');
    expect(ids(one)).toEqual(['b']);
    expect(one.anchor).toBe('b');
    const two = toggle(one, 'd');
    expect(ids(two)).toEqual(['b', 'd']);
    const back = toggle(two, 'b');
    expect(ids(back)).toEqual(['d']);
    expect(back.anchor).toBe('b');
  });

  it.each([
    ['forward, skipping a failed work', 'a', 'd', ['a', 'b', 'c', 'd']],
    ['backward', 'e', 'b', ['b', 'c', 'd', 'e']],
    ['onto the anchor itself', 'c', 'c', ['c']],
    ['over the placeholders at the start', 'c', 'run1', ['a', 'b', 'c']],
  ])('a Shift range runs in the wall order: %s', (_case, anchor, to, expected) => {
    const range = selectRange(toggle(EMPTY_SELECTION, anchor), to, WALL, isWork);
    expect(ids(range)).toEqual(expected);
    expect(range.anchor).toBe(anchor);
  });

  it('a range adds to what was picked, reaches cards never rendered, and without an anchor toggles', () => {
    // The wall of 400 keeps only a few cards in the page; the range is over ids.
    const wall = Array.from({ length: 400 }, (_, index) => `w${index}`);
    const picked = toggle(toggle(EMPTY_SELECTION, 'w399'), 'w10');
    const range = selectRange(picked, 'w350', wall, () => true);
    expect(range.ids.size).toBe(342);
    expect(range.ids.has('w399')).toBe(true);
    expect(range.ids.has('w9')).toBe(false);

    expect(ids(selectRange(EMPTY_SELECTION, 'b', WALL, isWork))).toEqual(['b']);
    // An anchor that left the wall starts nothing either.
    expect(ids(selectRange({ ids: new Set(), anchor: 'gone' }, 'c', WALL, isWork))).toEqual(['c']);
  });

  it('select all takes every work and no placeholder; the order is the wall order', () => {
    const all = selectAll(WALL, isWork);
    expect(selectedInOrder(all, WALL)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(all.anchor).toBeNull();
    expect(selectedInOrder(toggle(toggle(EMPTY_SELECTION, 'e'), 'a'), WALL)).toEqual(['a', 'e']);
  });

  it('works that leave the wall leave the selection; nothing changes while all are there', () => {
    const picked = toggle(toggle(EMPTY_SELECTION, 'a'), 'c');
    expect(keepPresent(picked, isWork)).toBe(picked);
    const after = keepPresent(picked, (id) => id !== 'c' && isWork(id));
    expect(ids(after)).toEqual(['a']);
    expect(after.anchor).toBeNull();
  });
});
