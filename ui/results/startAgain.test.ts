import { describe, expect, it } from 'vitest';
import { findStudioTool } from '../common/tools/catalogue';
import { applyPrefill, readToolPrefill } from '../common/tools/toolPrefill';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { startAgainTarget } from './startAgain';

function task(workflow_key: string, params_json: Record<string, unknown>): TaskRecord {
  return {
    id: 't1',
    workflow_key,
    status: 'succeeded',
    params_json,
    result_asset: null,
    result_payload: null,
    created_at: '',
    updated_at: '',
  };
}

const GATEWAY = [{ workflow_key: 'gateway_sketch', param_schema: [{ key: 'text', label: '文字' }] }] as unknown as WorkflowSummary[];

describe('start again from a work', () => {
  it.each([
    ['a tool\'s underlying workflow opens the tool', task('qwen_text_to_image', { prompt: '  夜色\n 城市 ' }), '/workflows/', 'all_in_one_text_to_image', { field: 'prompt', text: '夜色\n 城市' }],
    ['lyrics are the prompt of a song', task('ace_music_generation', { lyrics: '春风\n十里', tags: 'pop' }), '/workflows/', 'all_in_one_lyrics_to_song', { field: 'lyrics', text: '春风\n十里' }],
    ['a gateway workflow opens its own page', task('gateway_sketch', { text: '草图' }), '/workflows/gateway_sketch', null, { field: 'text', text: '草图' }],
    ['a work without a prompt opens the tool empty', task('text_to_image', { prompt: '   ' }), '/workflows/', 'all_in_one_text_to_image', null],
  ])('%s', (_, record, pathStart, toolKey, prefill) => {
    const target = startAgainTarget(record, GATEWAY);
    expect(target).not.toBeNull();
    const expectedPath = toolKey ? `/workflows/${findStudioTool(toolKey)!.slug}` : pathStart;
    expect(target!.path).toBe(expectedPath);
    expect(target!.prefill).toEqual(prefill);
  });

  it('has nowhere to go for a key neither the catalogue nor the gateway knows', () => {
    expect(startAgainTarget(task('retired_flow', { prompt: 'x' }), GATEWAY)).toBeNull();
  });
});

describe('prefilling the form', () => {
  const form = (...keys: string[]) => ({ param_schema: keys.map((key) => ({ key, label: key })) }) as unknown as WorkflowSummary;
  const start = { prompt: '', style: 'a' };

  it.each([
    ['the field of the same name', form('prompt', 'style'), { field: 'prompt', text: '雨夜' }, { prompt: '雨夜', style: 'a' }],
    ['else the first prompt-like field', form('script', 'style'), { field: 'prompt', text: '台词' }, { ...start, script: '台词' }],
    ['a form without one stays as it is', form('style'), { field: 'prompt', text: '雨夜' }, start],
    ['no prefill', form('prompt'), null, start],
  ])('%s', (_, record, prefill, values) => {
    expect(applyPrefill(record, start, prefill)).toEqual(values);
  });

  it.each([
    [{ prefill: { field: 'prompt', text: '雨夜' } }, { field: 'prompt', text: '雨夜' }],
    [{ prefill: { field: 'prompt', text: 3 } }, null],
    [{ prefill: null }, null],
    [null, null],
    ['prompt', null],
  ])('reads %j from the navigation state', (state, prefill) => {
    expect(readToolPrefill(state)).toEqual(prefill);
  });
});
