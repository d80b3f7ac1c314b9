// The gallery's filter, search and resubmission as a user meets them on the screen.
import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SESSION, fakeGateway, fakeNative, json, type Reply } from '../gateway/test/fakeGateway';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { setNativeInvoker } from '../native/bridge';
import { createAppQueryClient } from '../shell/queryClient';
import { requestOpenWork } from './openWorkRequest';
import { ResultsScreen } from './ResultsScreen';
import { task } from './test/taskRecord';

const WORKFLOWS = [
  { workflow_key: 'text_to_image', entry_title: '文生图片', result_kind: 'image', asset_slots: {} },
  { workflow_key: 'image_to_video', entry_title: '图生视频', result_kind: 'video', asset_slots: {} },
  {
    workflow_key: 'controlnet_image_generation',
    entry_title: '参考图生图',
    result_kind: 'image',
    asset_slots: { reference_image: { kind: 'image', required: true, label: '参考图', help_text: '', accept: [] } },
  },
] as unknown as WorkflowSummary[];

const artifact = () => new Response(new Uint8Array([1, 2, 3]), { status: 200, headers: { 'Content-Type': 'image/png' } });

beforeEach(() => {
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: vi.fn(() => 'blob:test/1'), revokeObjectURL: vi.fn() }));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setNativeInvoker(null);
  localStorage.clear();
});

type Relay = (payload: Record<string, unknown>) => { status: number; body: string } | Promise<{ status: number; body: string }>;

function renderGallery(tasks: Reply[], relay: Relay = () => ({ status: 201, body: '{"id":"new"}' }), onStartAgain = vi.fn()) {
  const routes: Record<string, Reply[]> = {};
  for (const id of ['lake', 'kite', 'clip', 'other']) routes[`GET /api/v1/tasks/${id}/artifact`] = [artifact()];
  const gateway = fakeGateway({ 'GET /api/v1/tasks': tasks, ...routes });
  const posted: Record<string, unknown>[] = [];
  fakeNative(SESSION, {
    post_json_native: async (args) => {
      const payload = JSON.parse(String(args?.payloadJson)) as Record<string, unknown>;
      posted.push(payload);
      const answer = await relay(payload);
      return { ...answer, contentType: 'application/json' };
    },
  });
  const client = createAppQueryClient();
  client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retryDelay: 5 } });
  render(
    <QueryClientProvider client={client}>
      <ResultsScreen workflows={WORKFLOWS} onStartAgain={onStartAgain} />
    </QueryClientProvider>,
  );
  return { gateway, posted, onStartAgain };
}

const shownIds = () =>
  [...screen.getByRole('list', { name: '作品画廊' }).querySelectorAll('[data-task-id]')].map((card) => card.getAttribute('data-task-id'));
const chip = (name: RegExp) => screen.getByRole('radio', { name });

describe('finding a work on the wall', () => {
  const LIST = [
    task('running', { workflow_key: 'image_to_video', status: 'queued', result_asset: null, params_json: { prompt: '湖边的清晨' } }),
    task('lake', { params_json: { prompt: 'A quiet Lake' } }),
    task('clip', { workflow_key: 'image_to_video', result_asset: { kind: 'video', mime_type: 'video/webm', file_name: 'c.webm' }, params_json: { prompt: '湖上的船' } }),
    task('kite', { params_json: { prompt: 'a red kite' } }),
  ];

  it('narrows by kind with counts, by click and by arrow keys, and keeps the order', async () => {
    renderGallery([json(200, LIST)]);
    await waitFor(() => expect(shownIds()).toEqual(['running', 'lake', 'clip', 'kite']));
    const group = screen.getByRole('radiogroup', { name: '按类型筛选' });
    expect(within(group).getAllByRole('radio').map((radio) => radio.getAttribute('aria-label'))).toEqual([
      '全部 4',
      '图片 2',
      '视频 2',
      '音频 0',
      '文本 0',
    ]);
    expect(chip(/^全部/)).toHaveAttribute('aria-checked', 'true');

    fireEvent.click(chip(/^视频/));
    // The running video task is among the videos.
    expect(shownIds()).toEqual(['running', 'clip']);
    expect(chip(/^视频/)).toHaveAttribute('tabindex', '0');
    expect(chip(/^全部/)).toHaveAttribute('tabindex', '-1');

    fireEvent.keyDown(chip(/^视频/), { key: 'ArrowLeft' });
    expect(chip(/^图片/)).toHaveAttribute('aria-checked', 'true');
    expect(chip(/^图片/)).toHaveFocus();
    expect(shownIds()).toEqual(['lake', 'kite']);
    fireEvent.keyDown(chip(/^图片/), { key: 'Home' });
    expect(shownIds()).toEqual(['running', 'lake', 'clip', 'kite']);
  });

  it('searches typed Latin at once, but input-method text only once its composition ends', async () => {
    renderGallery([json(200, LIST)]);
    await waitFor(() => expect(shownIds()).toHaveLength(4));
    const box = screen.getByRole('searchbox', { name: '搜索作品' });
    expect(box).toHaveAttribute('placeholder', '搜索提示词或工具');

    fireEvent.change(box, { target: { value: ' LAKE' } });
    expect(shownIds()).toEqual(['lake']);
    expect(screen.getByRole('radio', { name: '全部 1' })).toBeInTheDocument();

    fireEvent.change(box, { target: { value: '' } });
    fireEvent.compositionStart(box);
    fireEvent.change(box, { target: { value: 'hu' } });
    // The pinyin letters are not searched for: nothing narrows yet.
    expect(box).toHaveValue('hu');
    expect(shownIds()).toEqual(['running', 'lake', 'clip', 'kite']);
    fireEvent.change(box, { target: { value: '湖' } });
    fireEvent.compositionEnd(box);
    expect(shownIds()).toEqual(['running', 'clip']);

    // The tool's title counts as well as the prompt.
    fireEvent.change(box, { target: { value: '文生图片' } });
    expect(shownIds()).toEqual(['lake', 'kite']);
  });

  it('an empty result says so; 清除筛选 brings back every work and empties the box', async () => {
    renderGallery([json(200, LIST)]);
    await waitFor(() => expect(shownIds()).toHaveLength(4));
    fireEvent.click(chip(/^图片/));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: '船' } });
    expect(screen.queryByRole('list', { name: '作品画廊' })).toBeNull();
    expect(screen.getByText('没有符合条件的作品')).toBeInTheDocument();
    expect(screen.queryByText('还没有作品')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '清除筛选' }));
    expect(shownIds()).toEqual(['running', 'lake', 'clip', 'kite']);
    expect(screen.getByRole('searchbox')).toHaveValue('');
    expect(chip(/^全部/)).toHaveAttribute('aria-checked', 'true');
  });

  it('a work opened from outside that the filter hides brings every work back', async () => {
    renderGallery([json(200, LIST)]);
    await waitFor(() => expect(shownIds()).toHaveLength(4));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'kite' } });
    expect(shownIds()).toEqual(['kite']);
    act(() => requestOpenWork('lake'));
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
    expect(shownIds()).toEqual(['running', 'lake', 'clip', 'kite']);
    expect(screen.getByRole('searchbox')).toHaveValue('');
  });

  it('a new task that matches appears in place with the next list; one that does not stays out', async () => {
    const later = [task('new-kite', { status: 'queued', result_asset: null, params_json: { prompt: 'kite at dusk' } }), task('boat', { params_json: { prompt: 'boat' } }), ...LIST];
    const { gateway } = renderGallery([json(200, LIST), json(200, later)]);
    await waitFor(() => expect(shownIds()).toHaveLength(4));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'kite' } });
    expect(shownIds()).toEqual(['kite']);
    await act(async () => {
      await vi.waitFor(() => expect(gateway.count('GET /api/v1/tasks')).toBeGreaterThan(1), { timeout: 8000 });
    });
    await waitFor(() => expect(shownIds()).toEqual(['new-kite', 'kite']));
  }, 15000);
});

describe('重新提交 on a failed card', () => {
  const FAILED = task('failed', {
    workflow_key: 'controlnet_image_generation',
    status: 'failed',
    result_asset: null,
    params_json: { prompt: '老街的雨夜' },
    asset_bindings: { reference_image: 'ast_1' },
    error_message: '任务执行失败，积分已退回。',
  });

  it('sends the same workflow, parameters and materials once, however often it is clicked', async () => {
    let answer: (value: { status: number; body: string }) => void = () => undefined;
    const { posted, gateway } = renderGallery([json(200, [FAILED, task('other')])], () => new Promise((resolve) => (answer = resolve)));
    const card = await screen.findByRole('group', { name: '参考图生图' });
    expect(within(card).getByText('任务执行失败，积分已退回。')).toBeInTheDocument();
    expect(within(card).getByText('生成失败')).toBeInTheDocument();
    // Listed apart: the wall of works holds no card for a failed task.
    expect(within(screen.getByRole('region', { name: '生成失败 1' })).getByRole('group', { name: '参考图生图' })).toBe(card);
    await waitFor(() => expect(within(screen.getByRole('list', { name: '作品画廊' })).getAllByRole('listitem')).toHaveLength(1));
    expect(within(screen.getByRole('list', { name: '作品画廊' })).queryByRole('group', { name: '参考图生图' })).toBeNull();
    const button = within(card).getByRole('button', { name: '重新提交' });
    fireEvent.click(button);
    fireEvent.click(button);
    await waitFor(() => expect(posted).toHaveLength(1));
    expect(posted[0]).toEqual({ workflow_key: 'controlnet_image_generation', params: { prompt: '老街的雨夜' }, asset_bindings: { reference_image: 'ast_1' } });
    expect(within(card).getByRole('button', { name: '正在提交…' })).toBeDisabled();

    const lists = gateway.count('GET /api/v1/tasks');
    await act(async () => answer({ status: 201, body: '{"id":"again"}' }));
    await waitFor(() => expect(within(card).getByRole('button', { name: '已重新提交' })).toBeDisabled());
    // The list is asked again at once, so the new task shows without waiting for the poll.
    await waitFor(() => expect(gateway.count('GET /api/v1/tasks')).toBeGreaterThan(lists));
    expect(posted).toHaveLength(1);
  });

  it('a refusal says why and keeps the card, ready to try again', async () => {
    const { posted } = renderGallery([json(200, [FAILED])], () => ({ status: 402, body: '{"detail":"quota_exhausted"}' }));
    const card = await screen.findByRole('group', { name: '参考图生图' });
    fireEvent.click(within(card).getByRole('button', { name: '重新提交' }));
    const alert = await within(card).findByRole('alert');
    expect(alert.textContent).toMatch(/^没有重新提交：/);
    expect(alert.textContent).not.toContain('quota_exhausted');
    expect(within(card).queryByRole('button', { name: '打开表单重新选择' })).toBeNull();
    fireEvent.click(within(card).getByRole('button', { name: '重新提交' }));
    await waitFor(() => expect(posted).toHaveLength(2));
  });

  it('a material the gateway no longer has is named, and the form can be opened to pick it again', async () => {
    const { onStartAgain } = renderGallery([json(200, [FAILED])], () => ({
      status: 404,
      body: JSON.stringify({ detail: '素材不存在或已失效：参考图（reference_image），请重新上传。' }),
    }));
    const card = await screen.findByRole('group', { name: '参考图生图' });
    fireEvent.click(within(card).getByRole('button', { name: '重新提交' }));
    expect(await within(card).findByRole('alert')).toHaveTextContent('服务端已不再保存这些素材，请重新选择：参考图。');
    fireEvent.click(within(card).getByRole('button', { name: '打开表单重新选择' }));
    expect(onStartAgain).toHaveBeenCalledWith({
      path: expect.stringMatching(/^\/workflows\//) as unknown as string,
      prefill: { field: 'prompt', text: '老街的雨夜' },
    });
  });

  it('a failed card can be deleted like a work', async () => {
    renderGallery([json(200, [FAILED])]);
    const card = await screen.findByRole('group', { name: '参考图生图' });
    fireEvent.contextMenu(card);
    expect(await screen.findByRole('alertdialog')).toBeInTheDocument();
  });
});
