import { describe, expect, it } from 'vitest';
import type { LedgerEntry } from '../gateway/billing';
import type { TaskRecord } from '../gateway/tasks';
import { pickHighlightedSection } from './categoryTracking';
import { creditGauge, newResultCount, runningTaskCount } from './sidebarModel';

function entry(delta: number, task_id: string | null): LedgerEntry {
  return { id: Math.random(), reason: 'x', delta, note: null, task_id, created_at: '2024-01-01T00:00:00Z' };
}

function task(id: string, status: string, result = false): TaskRecord {
  return {
    id, workflow_key: 'text_to_image', status, params_json: {},
    result_asset: result ? { kind: 'image', mime_type: 'image/png', file_name: 'a.png' } : null,
    result_payload: null, created_at: '', updated_at: '',
  };
}

describe('credit gauge', () => {
  it.each([
    ['no task entries: the balance is the capacity', 40, [entry(100, null)], 40, 100],
    ['a zero balance without task entries shows no capacity', 0, [], 0, 0],
    ['a zero balance after consumptions keeps the capacity, empty gauge', 0, [entry(-6, 't1')], 6, 0],
    ['consumptions and refunds count by their sign', 30, [entry(-20, 't1'), entry(5, 't1'), entry(50, null)], 45, (30 / 45) * 100],
    ['the ledger is empty until loaded', 12, undefined, 12, 100],
    ['a negative balance never fills the gauge', -3, [], 0, 0],
  ])('%s', (_name, balance, ledger, capacity, percent) => {
    const gauge = creditGauge(balance, ledger);
    expect(gauge.capacity).toBe(capacity);
    expect(gauge.percent).toBeCloseTo(percent);
  });
});

describe('badge counts', () => {
  it('counts unfinished tasks and results not viewed yet', () => {
    const tasks = [task('a', 'queued'), task('b', 'running'), task('c', 'succeeded', true), task('d', 'failed'), task('e', 'cancelled'), task('f', 'succeeded', true)];
    expect(runningTaskCount(tasks)).toBe(2);
    expect(newResultCount(tasks, ['c'])).toBe(1);
    expect(newResultCount(tasks, ['c', 'f', 'gone'])).toBe(0);
    expect(runningTaskCount(undefined)).toBe(0);
  });

  it.each([false, 0, ''])('does not count a result payload of %j as a result', (payload) => {
    const unset = { ...task('g', 'succeeded'), result_payload: payload };
    const set = { ...task('h', 'succeeded'), result_payload: { caption: 'x' } };
    expect(newResultCount([unset, set], [])).toBe(1);
  });
});

describe('highlighted category while scrolling', () => {
  const at = (...tops: number[]) => ['image', 'video', 'digital_human', 'audio'].slice(0, tops.length).map((key, i) => ({ key, top: tops[i] }));
  it.each([
    ['the page top shows the first section', at(32, 900, 1600, 2200), 0, 'image'],
    ['a section 140 px below the top counts as read', at(-700, 140, 800, 1400), 0, 'video'],
    ['141 px is not yet', at(-700, 141, 800, 1400), 0, 'image'],
    ['the last read section wins', at(-2000, -1200, -300, 100), 0, 'audio'],
    ['nothing read yet gives the first section', at(400, 900), 0, 'image'],
    ['measured from the top of the visible area', at(560, 1200), 500, 'image'],
    ['no sections change nothing', [], 0, null],
  ])('%s', (_name, sections, visibleTop, expected) => {
    expect(pickHighlightedSection(sections, visibleTop)).toBe(expected);
  });
});
