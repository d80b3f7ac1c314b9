import { afterEach, describe, expect, it } from 'vitest';
import { tasksReloadOverrideMs } from './config';

describe('the task list reload interval a test run asks for', () => {
  afterEach(() => {
    delete globalThis.__BRUSHWELL_OVERRIDES__;
  });

  it('is taken only when the host handed a sound whole number of milliseconds', () => {
    const cases: [unknown, number | undefined][] = [
      [250, 250],
      [100, 100],
      [60000, 60000],
      [99, undefined],
      [60001, undefined],
      [2.5, undefined],
      ['250', undefined],
      [null, undefined],
      [undefined, undefined],
    ];
    for (const [value, expected] of cases) {
      globalThis.__BRUSHWELL_OVERRIDES__ = { gatewayUrl: 'http://127.0.0.1:9', tasksReloadMs: value as number };
      expect(tasksReloadOverrideMs(), String(value)).toBe(expected);
    }
  });

  it('is absent on a normal start', () => {
    expect(tasksReloadOverrideMs()).toBeUndefined();
  });
});
