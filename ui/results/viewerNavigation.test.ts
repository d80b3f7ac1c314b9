// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { viewerNeighbours, viewerStepForKey } from './viewerNavigation';

function task(id: string, overrides: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    workflow_key: 'text_to_image',
    status: 'succeeded',
    params_json: {},
    result_asset: { kind: 'image', mime_type: 'image/png', file_name: `${id}.png` },
    result_payload: null,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:07:09Z',
    ...overrides,
  };
}

const WORKFLOWS = new Map([['clip_flow', { workflow_key: 'clip_flow', result_kind: 'video' } as WorkflowSummary]]);

// Wall order: running placeholder, then results; only finished image/video/audio works with a file count.
const CARDS = [
  task('waiting', { status: 'running', result_asset: null }),
  task('first'),
  task('text', { result_asset: { kind: 'json', mime_type: 'application/json', file_name: 'a.json' } }),
  task('half', { status: 'running', result_payload: { step: 1 } }),
  task('payload-only', { result_asset: null, result_payload: { ok: true } }),
  task('clip', { workflow_key: 'clip_flow', result_asset: { kind: 'binary', mime_type: 'video/webm', file_name: 'c.webm' } }),
  task('song', { result_asset: { kind: 'audio', mime_type: 'audio/wav', file_name: 's.wav' } }),
];

describe('viewer neighbours', () => {
  it.each([
    ['first', null, 'clip'],
    ['clip', 'first', 'song'],
    ['song', 'clip', null],
    ['gone', null, null],
    [null, null, null],
  ])('around %s: previous %s, next %s', (current, previous, next) => {
    expect(viewerNeighbours(CARDS, current, WORKFLOWS)).toEqual({ previous, next });
  });
});

describe('arrow keys', () => {
  const viewer = document.createElement('div');
  const inside = document.createElement('button');
  const field = document.createElement('input');
  const player = document.createElement('video');
  viewer.append(inside, field, player);
  const otherDialog = document.createElement('button');
  document.body.append(viewer, otherDialog);
  const key = (name: string, target: EventTarget | null, extra: Partial<KeyboardEvent> = {}) => ({
    key: name,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    defaultPrevented: false,
    target,
    ...extra,
  });

  it.each([
    ['← on a viewer button', key('ArrowLeft', inside), 'previous'],
    ['→ with nothing focused', key('ArrowRight', document.body), 'next'],
    ['→ in a text box', key('ArrowRight', field), null],
    ['→ on the video player', key('ArrowRight', player), null],
    ['→ in a layer above the viewer', key('ArrowRight', otherDialog), null],
    ['Alt+←', key('ArrowLeft', inside, { altKey: true }), null],
    ['Shift+→', key('ArrowRight', inside, { shiftKey: true }), null],
    ['→ already handled', key('ArrowRight', inside, { defaultPrevented: true }), null],
    ['↑', key('ArrowUp', inside), null],
  ])('%s', (_, event, step) => {
    expect(viewerStepForKey(event, viewer)).toBe(step);
  });
});
