import { QueryClientProvider } from '@tanstack/react-query';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { findStudioTool } from '../common/tools/catalogue';
import { SESSION, fakeGateway, fakeNative, json } from '../gateway/test/fakeGateway';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { setNativeInvoker } from '../native/bridge';
import { createAppQueryClient } from '../shell/queryClient';
import { ResultsScreen } from './ResultsScreen';
import { task } from './test/taskRecord';

const WORKFLOWS = [
  { workflow_key: 'text_to_image', entry_title: '文生图片', result_kind: 'image' },
  { workflow_key: 'ace_music_generation', entry_title: '歌曲小样', result_kind: 'audio' },
] as WorkflowSummary[];

const artifact = (id: string, type = 'image/png') =>
  new Response(new TextEncoder().encode(`file of ${id}`), { status: 200, headers: { 'Content-Type': type } });

beforeEach(() => {
  let next = 0;
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: vi.fn(() => `blob:test/${(next += 1)}`), revokeObjectURL: vi.fn() }));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setNativeInvoker(null);
  localStorage.clear();
});

// Wall order: the running placeholder, then the results: a, a text result, b, the song.
const LIST = [
  task('a'),
  task('waiting', { status: 'running', result_asset: null }),
  task('text', { result_asset: { kind: 'json', mime_type: 'application/json', file_name: 't.json' } }),
  task('b', { params_json: { prompt: '  雨夜\n  灯塔  ' } }),
  task('song', { workflow_key: 'ace_music_generation', params_json: { lyrics: '春风十里' }, result_asset: { kind: 'audio', mime_type: 'audio/wav', file_name: 's.wav' } }),
];

function renderGallery(onStartAgain = vi.fn()) {
  const gateway = fakeGateway({
    'GET /api/v1/tasks': [json(200, LIST)],
    'GET /api/v1/tasks/a/artifact': [artifact('a')],
    'GET /api/v1/tasks/b/artifact': [artifact('b')],
    'GET /api/v1/tasks/song/artifact': [artifact('song', 'audio/wav')],
  });
  fakeNative(SESSION, {});
  const client = createAppQueryClient();
  render(
    <QueryClientProvider client={client}>
      <ResultsScreen workflows={WORKFLOWS} onStartAgain={onStartAgain} />
    </QueryClientProvider>,
  );
  return { gateway, onStartAgain };
}

const shownTask = () => document.querySelector<HTMLElement>('[data-viewer-task]')?.dataset.viewerTask;
const step = (name: '上一个作品' | '下一个作品') => screen.getByRole('button', { name });

async function openFirst() {
  const first = await screen.findAllByRole('button', { name: '文生图片' });
  await waitFor(() => expect(within(first[0]).queryByRole('img')).not.toBeNull());
  fireEvent.click(first[0]);
  await screen.findByRole('dialog', { name: '图片高清预览' });
}

describe('paging in the viewer', () => {
  it('moves over the works the viewer can show, loads them ahead, and stops at both ends', async () => {
    const { gateway } = renderGallery();
    await openFirst();
    expect(shownTask()).toBe('a');
    expect(step('上一个作品')).toBeDisabled();
    // The neighbour's file is asked for before anyone steps to it.
    await waitFor(() => expect(gateway.count('GET /api/v1/tasks/b/artifact')).toBe(1));

    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await waitFor(() => expect(shownTask()).toBe('b'));
    fireEvent.click(step('下一个作品'));
    await screen.findByRole('dialog', { name: '音频大屏预览' });
    expect(shownTask()).toBe('song');
    expect(step('下一个作品')).toBeDisabled();
    // The side button used keeps the focus while it still leads somewhere; here it no longer does.
    expect(document.activeElement).toHaveTextContent('关闭');
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    fireEvent.keyDown(screen.getByRole('dialog').querySelector('audio')!, { key: 'ArrowLeft' });
    expect(shownTask()).toBe('song');

    fireEvent.click(step('上一个作品'));
    await waitFor(() => expect(shownTask()).toBe('b'));
    expect(document.activeElement).toBe(step('上一个作品'));
    expect(JSON.parse(localStorage.getItem('brushwell-client:viewed-results') ?? '[]')).toEqual(['a', 'b', 'song']);

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('copying the prompt and starting again', () => {
  it('copies the prompt line and says so; a refused clipboard falls back to the copy command', async () => {
    renderGallery();
    await openFirst();
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await waitFor(() => expect(shownTask()).toBe('b'));

    const writeText = vi.fn(async (_text: string) => undefined);
    vi.stubGlobal('navigator', Object.assign(Object.create(navigator), { clipboard: { writeText } }));
    fireEvent.click(screen.getByRole('button', { name: '复制提示词' }));
    expect(await screen.findByText('提示词已复制')).toBeInTheDocument();
    expect(writeText).toHaveBeenCalledWith('雨夜 灯塔');

    writeText.mockRejectedValue(new Error('NotAllowedError'));
    const copied: string[] = [];
    const execCommand = vi.fn((command: string) => {
      copied.push(`${command}:${(document.activeElement as HTMLTextAreaElement).value}`);
      return true;
    });
    Object.assign(document, { execCommand });
    fireEvent.click(screen.getByRole('button', { name: '复制提示词' }));
    await waitFor(() => expect(copied).toEqual(['copy:雨夜 灯塔']));
    expect(await screen.findByText('提示词已复制')).toBeInTheDocument();

    execCommand.mockReturnValue(false);
    fireEvent.click(screen.getByRole('button', { name: '复制提示词' }));
    expect(await screen.findByText('复制失败，请稍后重试')).toBeInTheDocument();
  });

  it('再次创作 hands over the tool page and the prompt as written', async () => {
    const { onStartAgain } = renderGallery();
    await openFirst();
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await waitFor(() => expect(shownTask()).toBe('b'));
    fireEvent.click(screen.getByRole('button', { name: '再次创作' }));
    expect(onStartAgain).toHaveBeenCalledWith({
      path: `/workflows/${findStudioTool('all_in_one_text_to_image')!.slug}`,
      prefill: { field: 'prompt', text: '雨夜\n  灯塔' },
    });
  });
});
