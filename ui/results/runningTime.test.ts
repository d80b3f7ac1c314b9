import { describe, expect, it } from 'vitest';
import { durationUpperMinutes, toolForWorkflowKey } from '../common/tools/toolOfWorkflow';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { formatElapsed, runEstimate, runningTimeText } from './runningTime';

const gatewayWorkflow = (key: string, timeout: number) => ({ workflow_key: key, timeout_sec: timeout }) as WorkflowSummary;
const CREATED = '2024-03-05T06:00:00';
const at = (seconds: number) => Date.UTC(2024, 2, 5, 6, 0, 0) + seconds * 1000;

describe('tool behind a task', () => {
  it.each([
    ['text_to_image', 'all_in_one_text_to_image'],
    ['qwen_dialogue_tts', 'all_in_one_voice_creation'],
    ['ace_music_generation', 'all_in_one_lyrics_to_song'],
    ['all_in_one_video_edit', 'all_in_one_video_edit'],
    ['some_gateway_only_flow', undefined],
  ])('%s → %s', (key, tool) => {
    expect(toolForWorkflowKey(key)?.workflow_key).toBe(tool);
  });

  it.each([
    ['约 1~5 分钟', 5],
    ['约 2 分钟', 2],
    ['约 5～12 分钟', 12],
    ['很快', null],
  ])('upper minutes of %s: %s', (text, minutes) => {
    expect(durationUpperMinutes(text)).toBe(minutes);
  });
});

describe('timing line', () => {
  it.each([
    [0, '0:00'],
    [72_400, '1:12'],
    [599_999, '9:59'],
    [3_723_000, '1:02:03'],
    [-5_000, '0:00'],
  ])('%s ms reads %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it('takes the estimate from the tool, else the gateway workflow, else shows only the time used', () => {
    expect(runEstimate('text_to_image', gatewayWorkflow('text_to_image', 300))).toEqual({ text: '约 1~5 分钟', minutes: 5 });
    expect(runEstimate('custom_flow', gatewayWorkflow('custom_flow', 61))).toEqual({ text: '约 2 分钟', minutes: 2 });
    expect(runEstimate('custom_flow', undefined)).toBeNull();
    expect(runningTimeText(CREATED, at(72), null)).toBe('已用 1:12');
  });

  it.each([
    [72, '已用 1:12 · 约 2 分钟'],
    [240, '已用 4:00 · 约 2 分钟'],
    [241, '已用 4:01 · 比预计更久'],
    // A creation time ahead of this computer's clock counts as just now.
    [-30, '已用 0:00 · 约 2 分钟'],
  ])('at %s s against two minutes: %s', (seconds, text) => {
    expect(runningTimeText(CREATED, at(seconds), { text: '约 2 分钟', minutes: 2 })).toBe(text);
  });

  it('says nothing for a creation time it cannot read', () => {
    expect(runningTimeText('yesterday', at(10), null)).toBeNull();
    expect(runningTimeText(undefined, at(10), null)).toBeNull();
  });
});
