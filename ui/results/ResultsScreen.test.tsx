import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { queryKeys } from '../common/queries';
import { SESSION, fakeGateway, fakeNative, json, type Reply } from '../gateway/test/fakeGateway';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { type InvokeOptions, setNativeInvoker } from '../native/bridge';
import { createAppQueryClient } from '../shell/queryClient';
import * as model from './galleryModel';
import { CARD_VIDEO_LIMIT_BYTES } from './previewDownloads';
import { ResultsScreen } from './ResultsScreen';
import { VIEWED_RESULTS_KEY } from './viewedResults';
import { task } from './test/taskRecord';

// Counts card renders: every card works out its texts through this once per render.
vi.mock('./galleryModel', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./galleryModel')>();
  return { ...actual, resultPresentation: vi.fn(actual.resultPresentation) };
});

const WORKFLOWS = [
  { workflow_key: 'text_to_image', entry_title: '文生图片', result_kind: 'image' },
  { workflow_key: 'ace_music_generation', entry_title: '歌曲小样', result_kind: 'audio' },
] as WorkflowSummary[];

const bytesOf = (id: string) => new TextEncoder().encode(`file of ${id}`);
const artifact = (id: string, type = 'image/png') =>
  new Response(bytesOf(id), { status: 200, headers: { 'Content-Type': type } });

let urls: { created: string[]; revoked: string[] };

beforeEach(() => {
  urls = { created: [], revoked: [] };
  let next = 0;
  vi.stubGlobal('URL', Object.assign(URL, {
    createObjectURL: vi.fn(() => {
      next += 1;
      urls.created.push(`blob:test/${next}`);
      return `blob:test/${next}`;
    }),
    revokeObjectURL: vi.fn((url: string) => urls.revoked.push(url)),
  }));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setNativeInvoker(null);
  localStorage.clear();
  vi.mocked(model.resultPresentation).mockClear();
});

function renderGallery(tasks: Reply[], routes: Record<string, Reply[]> = {}, native: Record<string, (args?: Record<string, unknown>) => unknown> = {}) {
  const gateway = fakeGateway({ 'GET /api/v1/tasks': tasks, ...routes });
  const host = fakeNative(SESSION, native);
  const client = createAppQueryClient();
  client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retryDelay: 5 } });
  const view = render(
    <QueryClientProvider client={client}>
      <ResultsScreen workflows={WORKFLOWS} />
    </QueryClientProvider>,
  );
  return { gateway, host, client, ...view };
}

const viewed = () => JSON.parse(localStorage.getItem(VIEWED_RESULTS_KEY) ?? '[]');
const card = (title: string, index = 0) => screen.getAllByRole('button', { name: title })[index];
const wall = () => screen.getByRole('list', { name: '作品画廊' });

describe('gallery', () => {
  it('shows the empty state until tasks arrive', async () => {
    renderGallery([json(200, [])]);
    expect(screen.getByRole('heading', { name: '还没有作品' })).toBeInTheDocument();
    expect(screen.getByText('生成完成后会显示在这里，运行中的任务也会先以占位卡片出现。')).toBeInTheDocument();
  });

  it('shows placeholders first, marks the first result viewed, and each activated card', async () => {
    const list = [
      task('done-image'),
      task('queued', { status: 'queued', queue_ahead_count: 2, result_asset: null }),
      task('song', { workflow_key: 'ace_music_generation', params_json: { lyrics: '春风十里' }, result_asset: { kind: 'audio', mime_type: 'audio/wav', file_name: 'song.wav' } }),
    ];
    const { gateway } = renderGallery([json(200, list)], {
      'GET /api/v1/tasks/done-image/artifact': [artifact('done-image')],
      'GET /api/v1/tasks/song/artifact': [artifact('song', 'audio/wav')],
    });
    const placeholder = await screen.findByRole('img', { name: '排队中 · 前方 2 个任务 占位图' });
    const items = within(wall()).getAllByRole('listitem');
    expect(items[0]).toContainElement(placeholder);
    expect(items).toHaveLength(3);
    await waitFor(() => expect(viewed()).toEqual(['done-image']));
    // The card's own name carries the kind: what is inside a button is not read out.
    expect(screen.getByRole('img', { name: '歌曲小样 音频作品' })).toBeInTheDocument();
    expect(card('歌曲小样 音频作品')).toHaveAttribute('data-task-id', 'song');
    // The audio file is fetched only when the viewer asks for it.
    expect(gateway.count('GET /api/v1/tasks/song/artifact')).toBe(0);
    await waitFor(() => expect(within(card('文生图片')).getByRole('img', { name: '文生图片' })).toHaveAttribute('src', 'blob:test/1'));

    fireEvent.keyDown(card('歌曲小样 音频作品'), { key: 'Enter' });
    const viewer = await screen.findByRole('dialog', { name: '音频大屏预览' });
    expect(within(viewer).getByText('春风十里')).toBeInTheDocument();
    expect(viewed()).toEqual(['done-image', 'song']);
    expect(gateway.count('GET /api/v1/tasks/song/artifact')).toBe(1);
  });

  it('a running task with a result is drawn as running and has no actions; a json result opens nothing', async () => {
    const list = [
      task('partial', { status: 'running', result_asset: null, result_payload: { step: 1 } }),
      task('text', { result_asset: { kind: 'json', mime_type: 'application/json', file_name: 'text.json' } }),
    ];
    const { gateway } = renderGallery([json(200, list)]);
    const running = await screen.findByRole('img', { name: '生成中 占位图' });
    fireEvent.contextMenu(running);
    fireEvent.click(card('文生图片'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(within(card('文生图片')).getByText('文本结果', { selector: '.result-card__placeholder-label' })).toBeInTheDocument();
    expect(gateway.requests.filter((request) => request.path.endsWith('/artifact'))).toHaveLength(0);
  });

  it('a failed list load shows its message on top and keeps the cards', async () => {
    const { client } = renderGallery([json(200, [task('a')]), json(500, { detail: '服务暂时不可用' })], {
      'GET /api/v1/tasks/a/artifact': [artifact('a')],
    });
    await screen.findByRole('button', { name: '文生图片' });
    await act(() => client.refetchQueries({ queryKey: queryKeys.tasks }));
    expect(await screen.findByRole('alert')).toHaveTextContent('服务暂时不可用');
    expect(card('文生图片')).toBeInTheDocument();
  });

  it('a poll renders only the cards whose task changed', async () => {
    const first = [task('a'), task('b'), task('c', { status: 'running', result_asset: null })];
    const second = [task('a'), task('b'), task('c', { status: 'running', result_asset: null, updated_at: '2024-03-05T06:08:00Z' })];
    const { client } = renderGallery([json(200, first), json(200, second)], {
      'GET /api/v1/tasks/a/artifact': [artifact('a')],
      'GET /api/v1/tasks/b/artifact': [artifact('b')],
    });
    await waitFor(() => expect(screen.getAllByRole('img', { name: '文生图片' })).toHaveLength(2));
    const renders = vi.mocked(model.resultPresentation);
    renders.mockClear();
    await act(() => client.refetchQueries({ queryKey: queryKeys.tasks }));
    await waitFor(() => expect(screen.getByText('2024/03/05 14:08:00')).toBeInTheDocument());
    expect(renders.mock.calls.map(([record]) => record.id)).toEqual(['c']);
  });

  it('renders and fetches only the cards near the visible area, and releases their object URLs', async () => {
    const list = Array.from({ length: 200 }, (_, index) => task(`t${index}`));
    const routes = Object.fromEntries(list.map((record) => [`GET /api/v1/tasks/${record.id}/artifact`, [artifact(record.id)]]));
    const { gateway, unmount } = renderGallery([json(200, list)], routes);
    await waitFor(() => expect(within(wall()).getAllByRole('listitem').length).toBeGreaterThan(0));
    const firstCount = within(wall()).getAllByRole('listitem').length;
    expect(firstCount).toBeLessThanOrEqual(24);
    expect(within(wall()).getAllByRole('listitem')[0]).toHaveAttribute('aria-setsize', '200');
    await waitFor(() => expect(urls.created.length).toBe(firstCount));
    const fetched = () => gateway.requests.filter((request) => request.path.endsWith('/artifact')).map((request) => request.path);
    expect(fetched()).toHaveLength(firstCount);

    const scroller = wall().parentElement!.parentElement!;
    scroller.scrollTop = 298 * 40;
    await act(async () => {
      fireEvent.scroll(scroller);
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    // Row 39 is at the top of the view; one row above it is rendered as well.
    const items = within(wall()).getAllByRole('listitem');
    expect(items[0]).toHaveAttribute('aria-posinset', String(38 * 4 + 1));
    expect(items.length).toBeLessThanOrEqual(28);
    await waitFor(() => expect(fetched()).toContain('/api/v1/tasks/t170/artifact'));
    expect(fetched()).not.toContain('/api/v1/tasks/t100/artifact');
    // The cards that left the screen gave their URLs back.
    expect(urls.revoked.length).toBeGreaterThanOrEqual(firstCount);

    // Back at the top, this visit's files are reused, not fetched again.
    scroller.scrollTop = 0;
    await act(async () => {
      fireEvent.scroll(scroller);
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    expect(within(wall()).getAllByRole('listitem')[0]).toHaveAttribute('aria-posinset', '1');
    await waitFor(() => expect(within(card('文生图片', 0)).queryByRole('img')).not.toBeNull());
    expect(fetched().filter((path) => path === '/api/v1/tasks/t0/artifact')).toHaveLength(1);

    unmount();
    expect([...urls.revoked].sort()).toEqual([...urls.created].sort());
  });

  it('shows a long video card as a placeholder without downloading it; the viewer plays it whole', async () => {
    const video = (id: string) => task(id, { result_asset: { kind: 'video', mime_type: 'video/mp4', file_name: `${id}.mp4` } });
    const declared = (bytes: number) => () =>
      new Response(new Uint8Array(16), { headers: { 'Content-Type': 'video/mp4', 'Content-Length': String(bytes) } });
    const whole = () => new Response(new Uint8Array(16), { headers: { 'Content-Type': 'video/mp4' } });
    const { gateway } = renderGallery([json(200, [video('long'), video('short')])], {
      // The card's request learns the length and stops; the viewer's reads the file.
      'GET /api/v1/tasks/long/artifact': [declared(CARD_VIDEO_LIMIT_BYTES + 1), whole],
      'GET /api/v1/tasks/short/artifact': [declared(16)],
    });
    const cards = await screen.findAllByRole('button', { name: '文生图片' });
    await waitFor(() => expect(cards[1].querySelector('video')).not.toBeNull());
    await waitFor(() => expect(gateway.count('GET /api/v1/tasks/long/artifact')).toBe(1));
    expect(cards[0].querySelector('video')).toBeNull();
    expect(cards[0].querySelector('.result-card__placeholder')).not.toBeNull();
    expect(urls.created).toHaveLength(1);

    fireEvent.click(cards[0]);
    const viewer = await screen.findByRole('dialog', { name: '视频大屏预览' });
    expect(viewer.querySelector('video')).not.toBeNull();
    expect(gateway.count('GET /api/v1/tasks/long/artifact')).toBe(2);
  });

  it('aborts the downloads of cards that left the screen, and starts those now shown', async () => {
    const list = Array.from({ length: 200 }, (_, index) => task(`t${index}`));
    // Files that never arrive: each request ends only when it is aborted.
    const pending: Reply = (request) =>
      new Promise((_, reject) =>
        request.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
      );
    const routes = Object.fromEntries(list.map((record) => [`GET /api/v1/tasks/${record.id}/artifact`, [pending]]));
    const { gateway } = renderGallery([json(200, list)], routes);
    const downloads = () => gateway.requests.filter((request) => request.path.endsWith('/artifact'));
    await waitFor(() => expect(downloads()).toHaveLength(4));
    const first = downloads();
    expect(first.every((request) => request.signal?.aborted === false)).toBe(true);

    const scroller = wall().parentElement!.parentElement!;
    scroller.scrollTop = 298 * 40;
    await act(async () => {
      fireEvent.scroll(scroller);
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    await waitFor(() => expect(first.every((request) => request.signal?.aborted)).toBe(true));
    // Their four places went to cards on the screen now, and to no card that was leaving.
    await waitFor(() => expect(downloads()).toHaveLength(8));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(downloads()).toHaveLength(8);
    const rows = downloads()
      .slice(4)
      .map((request) => Number(/t(\d+)\/artifact$/.exec(request.path)![1]));
    expect(rows.every((index) => index >= 38 * 4)).toBe(true);
  });
});

describe('viewer', () => {
  async function openPicture(extra: Record<string, Reply[]> = {}, native = {}) {
    const harness = renderGallery([json(200, [task('pic', { result_asset: { kind: 'image', mime_type: 'image/png', file_name: '' } }), task('other')])], {
      'GET /api/v1/tasks/pic/artifact': [artifact('pic')],
      'GET /api/v1/tasks/other/artifact': [artifact('other')],
      ...extra,
    }, native);
    await waitFor(() => expect(within(card('文生图片', 0)).queryByRole('img')).not.toBeNull());
    fireEvent.click(card('文生图片', 0));
    const viewer = await screen.findByRole('dialog', { name: '图片高清预览' });
    return { ...harness, viewer };
  }

  it('zooms with the buttons and Ctrl-wheel, and closes on Escape or the backdrop only', async () => {
    const { viewer } = await openPicture();
    const value = () => within(viewer).getByRole('status');
    expect(value()).toHaveTextContent('100%');
    fireEvent.click(within(viewer).getByRole('button', { name: '放大' }));
    expect(value()).toHaveTextContent('125%');
    const stage = viewer.querySelector('.viewer__stage')!;
    fireEvent.wheel(stage, { deltaY: -40, ctrlKey: true });
    expect(value()).toHaveTextContent('137%');
    fireEvent.wheel(stage, { deltaY: 40 });
    expect(value()).toHaveTextContent('137%');
    fireEvent.click(within(viewer).getByRole('button', { name: '还原' }));
    expect(value()).toHaveTextContent('100%');
    for (let i = 0; i < 3; i += 1) fireEvent.click(within(viewer).getByRole('button', { name: '缩小' }));
    expect(value()).toHaveTextContent('50%');

    fireEvent.mouseDown(stage);
    fireEvent.click(stage);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    const backdrop = viewer.parentElement!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(card('文生图片', 0));
    await screen.findByRole('dialog', { name: '图片高清预览' });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows how far a long save has come while the viewer stays open', async () => {
    let finish = () => {};
    const { viewer } = await openPicture({}, {
      save_download_file: async (_args?: Record<string, unknown>, options?: InvokeOptions) => {
        options?.onProgress?.(37, 100);
        await new Promise<void>((resolve) => (finish = resolve));
        return '/home/ann/Downloads/pic.bin';
      },
    });
    fireEvent.click(within(viewer).getByRole('button', { name: '另存为本地' }));
    expect(await within(viewer).findByRole('button', { name: '保存中 37%' })).toBeDisabled();
    // The viewer still answers while the bytes are written.
    fireEvent.click(within(viewer).getByRole('button', { name: '放大' }));
    expect(within(viewer).getByRole('status')).toHaveTextContent('125%');
    finish();
    await screen.findByText('已保存到本地');
    expect(within(viewer).getByRole('button', { name: '另存为本地' })).toBeEnabled();
  });

  it('saves a fresh copy under "{id}.{extension}" when the asset has no name, then offers to show the folder', async () => {
    const saved: Array<Record<string, unknown> | undefined> = [];
    const { viewer, gateway, host } = await openPicture({}, {
      save_download_file: (args?: Record<string, unknown>) => {
        saved.push(args);
        return '/home/ann/Downloads/pic.bin';
      },
      open_path: () => null,
    });
    fireEvent.click(within(viewer).getByRole('button', { name: '另存为本地' }));
    expect(within(viewer).getByRole('button', { name: '保存中' })).toBeDisabled();
    const notice = await screen.findByText('已保存到本地');
    expect(screen.getByText('/home/ann/Downloads/pic.bin')).toBeInTheDocument();
    expect(gateway.count('GET /api/v1/tasks/pic/artifact')).toBe(2);
    expect(saved[0]?.fileName).toBe('pic.png');
    expect(saved[0]?.bytes).toBeInstanceOf(Uint8Array);
    expect([...(saved[0]?.bytes as Uint8Array)]).toEqual([...bytesOf('pic')]);
    expect(within(viewer).getByRole('button', { name: '另存为本地' })).toBeEnabled();

    fireEvent.click(within(notice.closest('.save-notice') as HTMLElement).getByRole('button', { name: '在文件夹中显示' }));
    await waitFor(() => expect(host.calls.at(-1)).toEqual({ command: 'open_path', args: { path: '/home/ann/Downloads/pic.bin' } }));
  });

  it('a cancelled save shows nothing; a failed one says why in Chinese, with the system text beneath', async () => {
    let answer: string = 'save_cancelled';
    const { viewer } = await openPicture({}, {
      save_download_file: () => {
        throw answer;
      },
    });
    fireEvent.click(within(viewer).getByRole('button', { name: '另存为本地' }));
    await waitFor(() => expect(within(viewer).getByRole('button', { name: '另存为本地' })).toBeEnabled());
    expect(document.querySelector('.save-notice')).toBeNull();

    answer = 'No space left on device (os error 28)';
    fireEvent.click(within(viewer).getByRole('button', { name: '另存为本地' }));
    expect(await screen.findByText('保存失败')).toBeInTheDocument();
    expect(screen.getByText('磁盘空间不足，作品没有保存。请清理磁盘空间后重试。')).toBeInTheDocument();
    expect(screen.getByText('No space left on device (os error 28)')).toHaveClass('save-notice__cause');
  });

  it('a preview that cannot be loaded never opens the viewer', async () => {
    renderGallery([json(200, [task('song', { workflow_key: 'ace_music_generation', result_asset: { kind: 'audio', mime_type: 'audio/wav', file_name: 's.wav' } })])], {
      'GET /api/v1/tasks/song/artifact': [json(410, { detail: '结果文件已不存在。' })],
    });
    fireEvent.click(await screen.findByRole('button', { name: '歌曲小样 音频作品' }));
    await new Promise((resolve) => setTimeout(resolve, 60));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closes by itself when its task leaves the list', async () => {
    const { client, gateway } = await openPicture();
    gateway.on('GET /api/v1/tasks', json(200, [task('other')]));
    await act(() => client.refetchQueries({ queryKey: queryKeys.tasks }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});

describe('deleting', () => {
  it('a failure shows in the confirmation, moves to the top after 取消, and a success removes the card and the viewer', async () => {
    const listed = [task('a'), task('b')];
    const { gateway, client } = renderGallery([json(200, listed)], {
      'GET /api/v1/tasks/a/artifact': [artifact('a')],
      'GET /api/v1/tasks/b/artifact': [artifact('b')],
      'DELETE /api/v1/tasks/a': [json(500, { detail: '删除暂时失败' }), json(200, { id: 'a', deleted: true })],
    });
    await waitFor(() => expect(within(card('文生图片', 0)).queryByRole('img')).not.toBeNull());
    fireEvent.click(card('文生图片', 0));
    await screen.findByRole('dialog', { name: '图片高清预览' });

    fireEvent.contextMenu(card('文生图片', 0));
    const confirm = screen.getByRole('alertdialog', { name: '删除作品确认' });
    expect(confirm).toHaveTextContent('危险操作');
    expect(within(confirm).getByRole('heading', { name: '确认删除这份作品？' })).toBeInTheDocument();
    expect(confirm).toHaveTextContent('将永久删除“文生图片”及其结果文件，删除后无法恢复。');
    expect(confirm).toHaveTextContent('图像 · 2024/03/05 14:07:09');

    fireEvent.click(within(confirm).getByRole('button', { name: '删除作品' }));
    expect(await within(confirm).findByRole('alert')).toHaveTextContent('删除暂时失败');
    // Escape with both open closes only the confirmation; the failure moves to the top.
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByRole('dialog', { name: '图片高清预览' })).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('删除暂时失败');

    gateway.on('GET /api/v1/tasks', json(200, [task('b')]));
    fireEvent.contextMenu(card('文生图片', 0));
    const again = screen.getByRole('alertdialog', { name: '删除作品确认' });
    expect(within(again).getByRole('alert')).toHaveTextContent('删除暂时失败');
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    fireEvent.click(within(again).getByRole('button', { name: '删除作品' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(screen.getAllByRole('button', { name: '文生图片' })).toHaveLength(1));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(client.getQueryData<TaskRecord[]>(queryKeys.tasks)?.map((record) => record.id)).toEqual(['b']);
    await waitFor(() => expect(viewed()).toContain('b'));
  });

  it('a failure in English is explained in the confirmation and at the top, the English kept beneath', async () => {
    renderGallery([json(200, [task('a')])], {
      'GET /api/v1/tasks/a/artifact': [artifact('a')],
      'DELETE /api/v1/tasks/a': [json(500, { detail: 'Internal Server Error' })],
    });
    fireEvent.contextMenu(await screen.findByRole('button', { name: '文生图片' }));
    const confirm = screen.getByRole('alertdialog');
    fireEvent.click(within(confirm).getByRole('button', { name: '删除作品' }));
    const inside = await within(confirm).findByRole('alert');
    expect(inside.firstChild?.textContent).toBe('作品没有删除成功，请稍后重试。');
    expect(within(inside).getByText('Internal Server Error')).toHaveClass('failure-cause');
    fireEvent.click(within(confirm).getByRole('button', { name: '取消' }));
    const top = screen.getByRole('alert');
    expect(top.firstChild?.textContent).toBe('作品没有删除成功，请稍后重试。');
    expect(within(top).getByText('Internal Server Error')).toBeInTheDocument();
  });

  it.each([
    ['Delete', {}],
    ['ContextMenu', {}],
    ['F10', { shiftKey: true }],
  ])('%s on a focused card asks to delete it, as the secondary click does', async (key, modifiers) => {
    renderGallery([json(200, [task('a')])], { 'GET /api/v1/tasks/a/artifact': [artifact('a')] });
    const target = await screen.findByRole('button', { name: '文生图片' });
    target.focus();
    const event = new KeyboardEvent('keydown', { key, ...modifiers, bubbles: true, cancelable: true });
    act(() => {
      target.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    const confirm = screen.getByRole('alertdialog', { name: '删除作品确认' });
    expect(within(confirm).getByRole('button', { name: '取消' })).toHaveFocus();
    // Escape closes it and the focus goes back to the card.
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(target).toHaveFocus();
  });

  it.each([
    ['F10', {}],
    ['Delete', { ctrlKey: true }],
    ['Delete', { shiftKey: true }],
  ])('%s %o on a card leaves it alone', async (key, modifiers) => {
    renderGallery([json(200, [task('a')])], { 'GET /api/v1/tasks/a/artifact': [artifact('a')] });
    const target = await screen.findByRole('button', { name: '文生图片' });
    fireEvent.keyDown(target, { key, ...modifiers });
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('while the deletion runs both buttons are disabled and the backdrop does not close it, Escape does', async () => {
    let finish!: () => void;
    const { gateway } = renderGallery([json(200, [task('a')])], {
      'GET /api/v1/tasks/a/artifact': [artifact('a')],
      'DELETE /api/v1/tasks/a': [() => new Promise((resolve) => { finish = () => resolve(new Response(null, { status: 204 })); })],
    });
    fireEvent.contextMenu(await screen.findByRole('button', { name: '文生图片' }));
    const confirm = screen.getByRole('alertdialog');
    fireEvent.click(within(confirm).getByRole('button', { name: '删除作品' }));
    expect(within(confirm).getByRole('button', { name: '删除中' })).toBeDisabled();
    expect(within(confirm).getByRole('button', { name: '取消' })).toBeDisabled();
    const backdrop = confirm.parentElement!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    gateway.on('GET /api/v1/tasks', json(200, []));
    await waitFor(() => expect(finish).toBeTypeOf('function'));
    finish();
    // The deletion went on and the list was reloaded.
    expect(await screen.findByRole('heading', { name: '还没有作品' })).toBeInTheDocument();
  });
});
