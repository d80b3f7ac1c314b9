import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  VIEWED_RESULTS_CHANGED_EVENT,
  VIEWED_RESULTS_KEY,
  markResultViewed,
  pruneViewedResults,
  readViewedResults,
  subscribeViewedResults,
} from './viewedResults';

const announced: unknown[] = [];
const onChange = (event: Event) => announced.push((event as CustomEvent).detail);

beforeEach(() => {
  localStorage.clear();
  announced.length = 0;
  window.addEventListener(VIEWED_RESULTS_CHANGED_EVENT, onChange);
});

afterEach(() => {
  window.removeEventListener(VIEWED_RESULTS_CHANGED_EVENT, onChange);
  vi.restoreAllMocks();
});

describe('reading', () => {
  it.each([
    ['a missing entry', null, []],
    ['repeats, blanks and non-texts', JSON.stringify(['a', 'a', '', 3, ' ', null, ' b ']), ['a', ' b ']],
    ['text that is not JSON', '[oops', []],
    ['JSON that is not a list', '{"a":1}', []],
    ['order kept, first occurrence winning', JSON.stringify(['c', 'a', 'c', 'b']), ['c', 'a', 'b']],
  ])('%s', (_name, stored, ids) => {
    if (stored !== null) localStorage.setItem(VIEWED_RESULTS_KEY, stored);
    expect(readViewedResults()).toEqual(ids);
  });
});

describe('writing', () => {
  it('marking appends, writes and announces the new list; marking again changes nothing', () => {
    localStorage.setItem(VIEWED_RESULTS_KEY, '["a","a"]');
    expect(markResultViewed('b')).toEqual(['a', 'b']);
    expect(localStorage.getItem(VIEWED_RESULTS_KEY)).toBe('["a","b"]');
    expect(announced).toEqual([['a', 'b']]);

    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    expect(markResultViewed('a')).toEqual(['a', 'b']);
    expect(markResultViewed('  ')).toEqual(['a', 'b']);
    expect(setItem).not.toHaveBeenCalled();
    expect(announced).toHaveLength(1);
  });

  it('pruning keeps only existing ids and writes only when one was dropped', () => {
    localStorage.setItem(VIEWED_RESULTS_KEY, '["a","b","c"]');
    expect(pruneViewedResults(new Set(['a', 'b', 'c', 'd']))).toEqual(['a', 'b', 'c']);
    expect(announced).toEqual([]);
    expect(pruneViewedResults(['c', 'a'])).toEqual(['a', 'c']);
    expect(localStorage.getItem(VIEWED_RESULTS_KEY)).toBe('["a","c"]');
    expect(announced).toEqual([['a', 'c']]);
  });

  it('unusable storage reads as empty and ignores writes without announcing', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(readViewedResults()).toEqual([]);
    expect(markResultViewed('a')).toEqual(['a']);
    expect(announced).toEqual([]);
  });
});

describe('subscribing', () => {
  it('hears changes of this window and of other windows until unsubscribed', () => {
    const heard: string[][] = [];
    const stop = subscribeViewedResults((ids) => heard.push(ids));
    markResultViewed('a');
    localStorage.setItem(VIEWED_RESULTS_KEY, '["a","z"]');
    window.dispatchEvent(new StorageEvent('storage', { key: VIEWED_RESULTS_KEY }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'other-key' }));
    stop();
    markResultViewed('b');
    expect(heard).toEqual([['a'], ['a', 'z']]);
  });
});
