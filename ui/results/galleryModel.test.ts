import { describe, expect, it } from 'vitest';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import {
  excerpt,
  galleryModel,
  kindLabel,
  promptLine,
  queueLabel,
  resultKind,
  resultPresentation,
  saveFileName,
  settleCurrentResult,
} from './galleryModel';

function task(overrides: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id: 't1',
    workflow_key: 'text_to_image',
    status: 'succeeded',
    params_json: {},
    result_asset: null,
    result_payload: null,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:07:09Z',
    ...overrides,
  };
}

const workflow = (overrides: Partial<WorkflowSummary> = {}) =>
  ({ workflow_key: 'text_to_image', entry_title: '文生图片', result_kind: 'image', ...overrides }) as WorkflowSummary;

const asset = (kind: string, mime_type = 'application/octet-stream', file_name = 'r.bin') => ({ kind, mime_type, file_name });

describe('queue label', () => {
  it.each([
    [{ status: 'queued', queue_ahead_count: 3 }, '排队中 · 前方 3 个任务'],
    [{ status: 'queued', queue_ahead_count: 0, queue_position: 1 }, '排队中 · 即将开始'],
    [{ status: 'queued', queue_ahead_count: -1 }, '排队中 · 即将开始'],
    [{ status: 'queued', queue_ahead_count: null, queue_position: 2 }, '排队中 · 第 2 位'],
    [{ status: 'queued' }, '排队中'],
    [{ status: 'provisioning', queue_ahead_count: 3 }, '准备中'],
    [{ status: 'uploading' }, '准备中'],
    [{ status: 'running', queue_position: 4 }, '生成中'],
    [{ status: 'whatever' }, '生成中'],
  ])('%o → %s', (fields, label) => {
    expect(queueLabel(fields as TaskRecord)).toBe(label);
  });
});

describe('result kind and its label', () => {
  it.each([
    ['the asset kind wins', task({ result_asset: asset('audio') }), workflow(), 'audio'],
    ['a binary asset falls back to the workflow', task({ result_asset: asset('binary') }), workflow({ result_kind: 'video' }), 'video'],
    ['binary without workflow', task({ result_asset: asset('binary') }), undefined, 'binary'],
    ['no asset: the workflow kind', task({ result_payload: { a: 1 } }), workflow({ result_kind: 'json' }), 'json'],
    ['a workflow kind outside the four', task({ result_asset: asset('binary') }), workflow({ result_kind: 'model' }), 'binary'],
    ['an unknown asset kind is kept', task({ result_asset: asset('model3d') }), workflow(), 'model3d'],
  ])('%s', (_name, record, flow, kind) => {
    expect(resultKind(record, flow)).toBe(kind);
  });

  it.each([
    ['image', '图像'], ['video', '视频'], ['audio', '音频'], ['json', '文本结果'], ['binary', '文件'], ['model3d', 'model3d'], [null, '待生成'],
  ])('%s is labelled %s', (kind, label) => {
    expect(kindLabel(kind)).toBe(label);
  });
});

describe('prompt line and excerpt', () => {
  it.each([
    [{ prompt: '  a   red\n\tfox ' }, 'a red fox'],
    [{ prompt: '   ', lyrics: '春风\n十里' }, '春风 十里'],
    [{ prompt: 7, script: '台词' }, '台词'],
    [{ text: 'x', tags: 'y' }, 'x'],
    [{ tags: 'lofi' }, 'lofi'],
    [{ negative_prompt: 'blur' }, '未提供文字提示词'],
    [{}, '未提供文字提示词'],
  ])('%o → %s', (params, line) => {
    expect(promptLine(params)).toBe(line);
  });

  it('keeps 88 characters whole and cuts 89 to 88 without trailing blanks plus "..."', () => {
    const exact = 'a'.repeat(88);
    expect(excerpt(exact, 88)).toBe(exact);
    expect(excerpt(`${'b'.repeat(86)}  cc`, 88)).toBe(`${'b'.repeat(86)}...`);
    expect(excerpt('c'.repeat(89), 88)).toBe(`${'c'.repeat(88)}...`);
  });

  it('presents title, prompt and China time; an unknown workflow shows its key', () => {
    const record = task({ params_json: { prompt: 'fox' } });
    expect(resultPresentation(record, workflow())).toEqual({ title: '文生图片', prompt: 'fox', timestamp: '2024/03/05 14:07:09' });
    expect(resultPresentation(task({ workflow_key: 'odd_flow', updated_at: '' }), undefined)).toMatchObject({ title: 'odd_flow', timestamp: '-' });
  });

  it('offers the asset name made bare for saving, else "{id}.{extension of its type}"', () => {
    const named = (id: string, mime: string, fileName: string) => saveFileName(task({ id, result_asset: asset('image', mime, fileName) }));
    expect(named('abc', 'image/png', 'fox.png')).toBe('fox.png');
    expect(named('abc', 'image/png', '../../.bash_aliases')).toBe('bash_aliases');
    expect(named('abc', 'image/png', '')).toBe('abc.png');
    expect(named('abc', 'video/webm', '~/')).toBe('abc.webm');
    expect(named('abc', 'application/x-odd', '..')).toBe('abc.bin');
    // The id is the gateway's too.
    expect(named('../x', 'image/png', '')).toBe('x.png');
    expect(named('..', 'image/png', '/')).toBe('png');
    expect(saveFileName(task({ id: 'abc', result_asset: null }))).toBe('abc.bin');
  });
});

describe('gallery model', () => {
  it('puts running tasks without results first, then every result, each in list order; failed tasks apart', () => {
    const list = [
      task({ id: 'done-1', result_asset: asset('image') }),
      task({ id: 'run-1', status: 'queued' }),
      task({ id: 'failed', status: 'failed' }),
      task({ id: 'cancelled', status: 'cancelled' }),
      task({ id: 'run-with-result', status: 'running', result_payload: { partial: true } }),
      task({ id: 'cancelled-with-result', status: 'cancelled', result_asset: asset('video') }),
      task({ id: 'run-2', status: 'running' }),
      task({ id: 'empty-payloads', result_payload: 0 }),
      task({ id: 'false-payload', result_payload: false }),
      task({ id: 'text-payload', result_payload: '' }),
    ];
    const model = galleryModel(list);
    // A failed or cancelled task without result data has no card on the wall.
    expect(model.cards.map((card) => card.id)).toEqual(['run-1', 'run-2', 'done-1', 'run-with-result', 'cancelled-with-result']);
    expect(model.resultIds).toEqual(['done-1', 'run-with-result', 'cancelled-with-result']);
    expect(model.failedTasks.map((failed) => failed.id)).toEqual(['failed']);
    expect([...model.failed.keys()]).toEqual(['failed']);
  });

  it('keeps the current result while present, else takes the first; none without results', () => {
    const { resultIds, results } = galleryModel([task({ id: 'a', result_payload: 1 }), task({ id: 'b', result_payload: 1 })]);
    expect(settleCurrentResult(null, resultIds, results)).toBe('a');
    expect(settleCurrentResult('b', resultIds, results)).toBe('b');
    expect(settleCurrentResult('gone', resultIds, results)).toBe('a');
    expect(settleCurrentResult('a', [], new Map())).toBeNull();
  });
});
