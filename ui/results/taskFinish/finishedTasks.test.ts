import { describe, expect, it } from 'vitest';
import type { LedgerEntry } from '../../gateway/billing';
import type { TaskRecord } from '../../gateway/tasks';
import type { WorkflowSummary } from '../../gateway/workflowTypes';
import { finishNotice, newlyFinished, refundedTaskIds, taskStatuses } from './finishedTasks';

function task(id: string, status: string, prompt = `提示词 ${id}`, workflow_key = 'text_to_image'): TaskRecord {
  return {
    id,
    workflow_key,
    status,
    params_json: { prompt },
    result_asset: null,
    result_payload: null,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:07:09Z',
  };
}

const workflows = new Map([
  ['text_to_image', { workflow_key: 'text_to_image', entry_title: '文生图片 · 高质量' } as WorkflowSummary],
]);
const workflowOf = (key: string) => workflows.get(key);

describe('tasks that finished between two lists', () => {
  const before = taskStatuses([
    task('a', 'running'),
    task('b', 'queued'),
    task('c', 'succeeded'),
    task('d', 'running'),
    task('e', 'running'),
  ]);
  it.each([
    ['the first list is only the baseline', null, [task('a', 'succeeded')], []],
    ['running to succeeded or failed', before, [task('a', 'succeeded'), task('b', 'failed')], ['a', 'b']],
    ['already final before', before, [task('c', 'succeeded')], []],
    ['still running', before, [task('d', 'running')], []],
    ['cancelled is not told', before, [task('e', 'cancelled')], []],
    ['made and finished between two lists', before, [task('new', 'succeeded')], ['new']],
    ['a new task that already failed', before, [task('new', 'failed')], ['new']],
  ])('%s', (_name, previous, now, expected) => {
    expect(newlyFinished(previous, now).map((item) => item.id)).toEqual(expected);
  });
});

describe('the notification of one list', () => {
  const refund = (task_id: string | null, reason = 'task_refund'): LedgerEntry => ({
    id: 1,
    reason,
    delta: 5,
    note: null,
    task_id,
    created_at: '2024-03-05T06:07:09Z',
  });

  it('reads refunds from the ledger by task id', () => {
    expect([...refundedTaskIds([refund('a'), refund('7'), refund(null), refund('x', 'task_consume')])]).toEqual(['a', '7']);
  });

  it.each([
    [
      'one work: the tool and the prompt, opening the work',
      [task('a', 'succeeded', '雨后的  霓虹街道')],
      [],
      { id: 'finished-a', title: '作品已完成', body: '文生图片 · 高质量\n雨后的 霓虹街道', target: 'a' },
    ],
    [
      'a failure whose credits came back opens the gallery',
      [task('a', 'failed', '坏掉的 [fail]')],
      ['a'],
      { id: 'finished-a', title: '生成失败，积分已返还', body: '文生图片 · 高质量\n坏掉的 [fail]', target: null },
    ],
    [
      'a failure without a refund; an unknown workflow shows its key',
      [task('a', 'failed', '', 'mystery_flow')],
      [],
      { id: 'finished-a', title: '生成失败', body: 'mystery_flow\n未提供文字提示词', target: null },
    ],
    [
      'several works make one notification',
      [task('a', 'succeeded'), task('b', 'succeeded'), task('c', 'succeeded')],
      [],
      {
        id: 'finished-a',
        title: '3 个作品已完成',
        body: '文生图片 · 高质量：提示词 a\n文生图片 · 高质量：提示词 b\n文生图片 · 高质量：提示词 c',
        target: null,
      },
    ],
    [
      'successes and failures together',
      [task('a', 'succeeded'), task('b', 'failed')],
      ['b'],
      { id: 'finished-a', title: '1 个作品已完成，1 个生成失败', body: '文生图片 · 高质量：提示词 a\n文生图片 · 高质量：提示词 b', target: null },
    ],
  ])('%s', (_name, finished, refunded, expected) => {
    expect(finishNotice(finished, workflowOf, new Set(refunded))).toEqual(expected);
  });

  it('failures alone say whether every credit came back; long groups are cut', () => {
    const failed = ['a', 'b', 'c', 'd', 'e'].map((id) => task(id, 'failed', '很长的提示词'.repeat(10)));
    const all = finishNotice(failed, workflowOf, new Set(['a', 'b', 'c', 'd', 'e']));
    expect(all.title).toBe('5 个作品生成失败，积分已返还');
    const lines = all.body.split('\n');
    expect(lines).toHaveLength(4);
    expect(lines[0]).toBe(`文生图片 · 高质量：${'很长的提示词'.repeat(10).slice(0, 40)}...`);
    expect(lines[3]).toBe('还有 2 个');
    expect(finishNotice(failed, workflowOf, new Set(['a'])).title).toBe('5 个作品生成失败');
  });
});
