import { describe, expect, it, vi } from 'vitest';
import { startOnWorkbench } from './startRoute';

describe('the start address', () => {
  it.each([
    ['', '#/workbench'],
    ['#', '#/workbench'],
    ['#/', '#/workbench'],
    ['#/results', null],
    ['#/workbench?section=video', null],
    ['#/activate', null],
  ])('%j becomes %j, in place of the current history step', (hash, replaced) => {
    const history = { state: { idx: 0 }, replaceState: vi.fn() };
    startOnWorkbench({ hash }, history);
    if (replaced === null) expect(history.replaceState).not.toHaveBeenCalled();
    else expect(history.replaceState).toHaveBeenCalledWith({ idx: 0 }, '', replaced);
  });
});
