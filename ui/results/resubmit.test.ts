import { describe, expect, it } from 'vitest';
import { GatewayError } from '../gateway/core';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { explainResubmitFailure, missingMaterials, resubmissionOf } from './resubmit';

const FIRST_LAST = {
  workflow_key: 'wan_first_last_frame_video',
  entry_title: '首尾帧视频',
  result_kind: 'video',
  asset_slots: {
    start_image: { kind: 'image', required: true, label: '首帧图片', help_text: '', accept: [] },
    end_image: { kind: 'image', required: true, label: '尾帧图片', help_text: '', accept: [] },
  },
} as unknown as WorkflowSummary;

function failedTask(overrides: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id: 'tsk_1',
    workflow_key: 'wan_first_last_frame_video',
    status: 'failed',
    params_json: { prompt: '花开的过程', width: '832', height: '480', length: '81' },
    asset_bindings: { start_image: 'ast_a', end_image: 'ast_b' },
    error_message: '任务执行失败，积分已退回。',
    result_asset: null,
    result_payload: null,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:07:09Z',
    ...overrides,
  };
}

describe('submitting a failed task again', () => {
  it('sends the workflow, parameters and materials the task recorded', () => {
    expect(resubmissionOf(failedTask())).toEqual({
      workflowKey: 'wan_first_last_frame_video',
      params: { prompt: '花开的过程', width: '832', height: '480', length: '81' },
      assetBindings: { start_image: 'ast_a', end_image: 'ast_b' },
    });
  });

  it('keeps what a request can carry: numbers and flags as text, no empty or odd bindings', () => {
    const task = failedTask({
      params_json: { prompt: 'x', seed: 42, hd: true, extra: { nested: 1 }, none: null },
      asset_bindings: { start_image: 'ast_a', end_image: '', other: 7 } as Record<string, unknown>,
    });
    expect(resubmissionOf(task)).toEqual({
      workflowKey: 'wan_first_last_frame_video',
      params: { prompt: 'x', seed: '42', hd: 'true' },
      assetBindings: { start_image: 'ast_a' },
    });
    // An older gateway that lists no bindings: the task had none to send.
    expect(resubmissionOf(failedTask({ asset_bindings: undefined })).assetBindings).toEqual({});
  });

  it.each<[string, unknown, string[]]>([
    ['the slot the gateway names', new GatewayError(404, '素材不存在或已失效：尾帧图片（end_image），请重新上传。'), ['尾帧图片']],
    ['named by its label only', new GatewayError(404, '首帧图片已失效'), ['首帧图片']],
    ['every bound one when the text names none', new GatewayError(404, 'asset not found'), ['首帧图片', '尾帧图片']],
    ['none for another refusal', new GatewayError(429, 'concurrency_limit'), []],
    ['none for a connection failure', new TypeError('Failed to fetch'), []],
  ])('materials to pick again: %s', (_, failure, expected) => {
    expect(missingMaterials(failure, resubmissionOf(failedTask()), FIRST_LAST)).toEqual(expected);
  });

  it('a 404 without materials is not about materials; an unknown slot is named by its key', () => {
    const plain = resubmissionOf(failedTask({ asset_bindings: {} }));
    expect(missingMaterials(new GatewayError(404, '未找到'), plain, FIRST_LAST)).toEqual([]);
    expect(missingMaterials(new GatewayError(404, 'gone'), resubmissionOf(failedTask()), undefined)).toEqual(['start_image', 'end_image']);
  });

  it('says which materials to pick again, else why the gateway refused in the user-facing words', () => {
    const submission = resubmissionOf(failedTask());
    expect(explainResubmitFailure(new GatewayError(404, '素材不存在或已失效：尾帧图片（end_image），请重新上传。'), submission, FIRST_LAST)).toEqual({
      detail: '服务端已不再保存这些素材，请重新选择：尾帧图片。',
      missing: ['尾帧图片'],
    });
    const busy = explainResubmitFailure(new GatewayError(429, 'concurrency_limit'), submission, FIRST_LAST);
    expect(busy.missing).toEqual([]);
    expect(busy.detail).toMatch(/^没有重新提交：/);
    expect(busy.detail).not.toContain('concurrency_limit');
    expect(explainResubmitFailure(new TypeError('Failed to fetch'), submission, FIRST_LAST).detail).not.toContain('Failed to fetch');
  });
});
