import { describe, expect, it } from 'vitest';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { galleryModel } from './galleryModel';
import { viewerNeighbours } from './viewerNavigation';
import { filterWorks, type WorkKindFilter } from './workFilter';

const WORKFLOWS = new Map(
  (
    [
      { workflow_key: 'text_to_image', entry_title: 'Flux 文生图片', result_kind: 'image' },
      { workflow_key: 'image_to_video', entry_title: '图生视频', result_kind: 'video' },
      { workflow_key: 'ace_music_generation', entry_title: '歌曲小样', result_kind: 'audio' },
      { workflow_key: 'prompt_writer', entry_title: '提示词助手', result_kind: 'json' },
    ] as WorkflowSummary[]
  ).map((workflow) => [workflow.workflow_key, workflow]),
);

const file = (kind: string, mime: string) => ({ kind, mime_type: mime, file_name: `x.${kind}` });

function task(id: string, overrides: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    workflow_key: 'text_to_image',
    status: 'succeeded',
    params_json: {},
    result_asset: file('image', 'image/png'),
    result_payload: null,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:07:09Z',
    ...overrides,
  };
}

// The task list as the gateway sends it, newest first; the wall puts running tasks first.
const LIST = [
  task('lake', { params_json: { prompt: 'A quiet LAKE at dawn' } }),
  task('running-video', { workflow_key: 'image_to_video', status: 'running', result_asset: null, params_json: { prompt: '湖面上的晨雾' } }),
  task('song', { workflow_key: 'ace_music_generation', result_asset: file('audio', 'audio/wav'), params_json: { lyrics: '春风十里\n不如你', tags: 'pop, lake' } }),
  task('failed-image', { status: 'failed', result_asset: null, params_json: { prompt: 'a red kite [fail]' } }),
  task('clip', { workflow_key: 'image_to_video', result_asset: file('video', 'video/webm'), params_json: { prompt: '海边的灯塔' } }),
  task('text', { workflow_key: 'prompt_writer', result_asset: null, result_payload: { text: 'ok' }, params_json: { text: '写一段关于湖的描写' } }),
  task('odd-file', { workflow_key: 'unknown_flow', result_asset: file('binary', 'application/octet-stream'), params_json: { prompt: 'lake map' } }),
  task('kite', { params_json: { prompt: 'a red kite over the sea' } }),
];
const MODEL = galleryModel(LIST);
const CARDS = MODEL.cards;
const ids = (cards: readonly TaskRecord[]) => cards.map((card) => card.id);

describe('finding a work', () => {
  it.each<[string, WorkKindFilter, string, string[]]>([
    ['everything, in wall order', 'all', '', ['running-video', 'lake', 'song', 'clip', 'text', 'odd-file', 'kite']],
    ['pictures', 'image', '', ['lake', 'kite']],
    ['videos: a running video task shows among them', 'video', '', ['running-video', 'clip']],
    ['audio', 'audio', '', ['song']],
    ['text results from the workflow kind', 'text', '', ['text']],
    ['Latin text in any case, in any prompt-like parameter', 'all', 'lake', ['lake', 'song', 'odd-file']],
    ['trimmed, upper case typed', 'all', '  LAKE ', ['lake', 'song', 'odd-file']],
    ['white space runs in the prompt match one space', 'all', '春风十里 不如你', ['song']],
    ['Chinese in a prompt', 'all', '湖', ['running-video', 'text']],
    ['the tool title, whatever the prompt', 'all', '文生图片', ['lake', 'kite']],
    ['the tool title in Latin, lower case typed', 'image', 'flux', ['lake', 'kite']],
    ['kind and text together', 'image', 'kite', ['kite']],
    ['nothing matches', 'audio', 'kite', []],
    ['a blank search narrows nothing', 'all', '   ', ['running-video', 'lake', 'song', 'clip', 'text', 'odd-file', 'kite']],
  ])('%s', (_, kind, text, expected) => {
    expect(ids(filterWorks(CARDS, WORKFLOWS, { kind, text }).cards)).toEqual(expected);
  });

  it('counts each kind among the works the text matches; a file of no known kind only under 全部', () => {
    expect(filterWorks(CARDS, WORKFLOWS, { kind: 'all', text: '' }).counts).toEqual({ all: 7, image: 2, video: 2, audio: 1, text: 1 });
    expect(filterWorks(CARDS, WORKFLOWS, { kind: 'video', text: 'lake' }).counts).toEqual({ all: 3, image: 1, video: 0, audio: 1, text: 0 });
  });

  it('narrows the failed tasks listed apart the same way: a failed picture task is of its workflow kind', () => {
    const failed = MODEL.failedTasks;
    expect(ids(filterWorks(failed, WORKFLOWS, { kind: 'image', text: 'KITE' }).cards)).toEqual(['failed-image']);
    expect(ids(filterWorks(failed, WORKFLOWS, { kind: 'video', text: '' }).cards)).toEqual([]);
    expect(ids(filterWorks(failed, WORKFLOWS, { kind: 'all', text: 'lake' }).cards)).toEqual([]);
  });

  it('hands back the very list while nothing narrows it, so the wall renders nothing again', () => {
    const all = filterWorks(CARDS, WORKFLOWS, { kind: 'all', text: ' ' });
    expect(all.cards).toBe(CARDS);
    expect(all.narrowed).toBe(false);
    expect(filterWorks(CARDS, WORKFLOWS, { kind: 'image', text: '' }).narrowed).toBe(true);
  });

  it('the viewer pages within the filtered works only', () => {
    const kites = filterWorks(CARDS, WORKFLOWS, { kind: 'all', text: 'kite' }).cards;
    // The only kite work on the wall has no neighbours.
    expect(viewerNeighbours(kites, 'kite', WORKFLOWS)).toEqual({ previous: null, next: null });
    const lakes = filterWorks(CARDS, WORKFLOWS, { kind: 'all', text: 'lake' }).cards;
    // Unfiltered, the song's neighbours are the lake and the clip; here the clip is not there.
    expect(viewerNeighbours(CARDS, 'song', WORKFLOWS)).toEqual({ previous: 'lake', next: 'clip' });
    expect(viewerNeighbours(lakes, 'song', WORKFLOWS)).toEqual({ previous: 'lake', next: null });
    expect(viewerNeighbours(filterWorks(CARDS, WORKFLOWS, { kind: 'image', text: '' }).cards, 'lake', WORKFLOWS)).toEqual({
      previous: null,
      next: 'kite',
    });
  });
});
