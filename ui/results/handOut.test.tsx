import { QueryClientProvider } from '@tanstack/react-query';
import { cleanup, createEvent, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TaskRecord } from '../gateway/tasks';
import { SESSION, fakeGateway, fakeNative, json } from '../gateway/test/fakeGateway';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { setNativeInvoker } from '../native/bridge';
import { createAppQueryClient } from '../shell/queryClient';
import { ResultsScreen } from './ResultsScreen';
import { forgetPreparedWorkFiles, pictureCopyFailure, wantsPictureCopy } from './handOut';

const WORKFLOWS = [
  { workflow_key: 'text_to_image', entry_title: '文生图片', result_kind: 'image' },
  { workflow_key: 'text_to_video', entry_title: '文生视频', result_kind: 'video' },
] as WorkflowSummary[];

function task(id: string, overrides: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    workflow_key: 'text_to_image',
    status: 'succeeded',
    params_json: { prompt: `prompt of ${id}` },
    result_asset: { kind: 'image', mime_type: 'image/jpeg', file_name: `../${id}.jpg` },
    result_payload: null,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:07:09Z',
    ...overrides,
  };
}

const LIST = [
  task('a'),
  task('clip', { workflow_key: 'text_to_video', result_asset: { kind: 'video', mime_type: 'video/mp4', file_name: 'c.mp4' } }),
];
const artifact = (id: string, type: string) =>
  new Response(new TextEncoder().encode(`file of ${id}`), { status: 200, headers: { 'Content-Type': type } });

beforeEach(() => {
  let next = 0;
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: vi.fn(() => `blob:test/${(next += 1)}`), revokeObjectURL: vi.fn() }));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setNativeInvoker(null);
  forgetPreparedWorkFiles();
});

function renderGallery(handlers: Parameters<typeof fakeNative>[1]) {
  fakeGateway({
    'GET /api/v1/tasks': [json(200, LIST)],
    'GET /api/v1/tasks/a/artifact': [artifact('a', 'image/jpeg')],
    'GET /api/v1/tasks/clip/artifact': [artifact('clip', 'video/mp4')],
  });
  const native = fakeNative(SESSION, handlers);
  render(
    <QueryClientProvider client={createAppQueryClient()}>
      <ResultsScreen workflows={WORKFLOWS} onStartAgain={vi.fn()} />
    </QueryClientProvider>,
  );
  return native;
}

const text = (bytes: unknown) => new TextDecoder().decode(bytes as Uint8Array);

async function pictureCard() {
  const [card] = await screen.findAllByRole('button', { name: '文生图片' });
  await waitFor(() => expect(within(card).queryByRole('img')).not.toBeNull());
  return card;
}

describe('copying a picture from the viewer', () => {
  it('复制图片 and Ctrl+C hand the picture to the host and say so; a failure is told in Chinese', async () => {
    const copies: Record<string, unknown>[] = [];
    let refuse: string | null = null;
    renderGallery({
      copy_work_picture: (args) => {
        copies.push(args!);
        if (refuse) throw refuse;
        return null;
      },
    });
    fireEvent.click(await pictureCard());
    const dialog = await screen.findByRole('dialog', { name: '图片高清预览' });

    fireEvent.click(within(dialog).getByRole('button', { name: '复制图片' }));
    expect(await screen.findByText('已复制图片')).toBeInTheDocument();
    expect(copies).toHaveLength(1);
    expect(copies[0]).toMatchObject({ taskId: 'a', fileName: 'a.jpg', contentType: 'image/jpeg' });
    expect(text(copies[0].bytes)).toBe('file of a');

    fireEvent.keyDown(window, { key: 'c', ctrlKey: true });
    await waitFor(() => expect(copies).toHaveLength(2));

    refuse = "the work's bytes are not a picture that can be decoded: unknown format";
    fireEvent.click(within(dialog).getByRole('button', { name: '复制图片' }));
    expect(await screen.findByText('复制失败：这个作品不是可以识别的图片')).toBeInTheDocument();
  });

  it('offers no picture copy for a video, and Ctrl+C there copies nothing', async () => {
    const copies: unknown[] = [];
    renderGallery({ copy_work_picture: (args) => copies.push(args) && null });
    const [clip] = await screen.findAllByRole('button', { name: '文生视频' });
    await waitFor(() => expect(clip.querySelector('video')).not.toBeNull());
    fireEvent.click(clip);
    const dialog = await screen.findByRole('dialog', { name: '视频大屏预览' });
    expect(within(dialog).queryByRole('button', { name: '复制图片' })).toBeNull();
    fireEvent.keyDown(window, { key: 'c', ctrlKey: true });
    expect(copies).toEqual([]);
  });

  it.each([
    ['Ctrl+C with nothing selected', { key: 'c', ctrlKey: true }, null, '', true],
    ['Cmd+C', { key: 'c', metaKey: true }, null, '', true],
    ['Ctrl+C with Caps Lock', { key: 'C', ctrlKey: true }, null, '', true],
    ['text selected on the page', { key: 'c', ctrlKey: true }, null, '雨夜', false],
    ['a text box focused', { key: 'c', ctrlKey: true }, 'input', '', false],
    ['a text area focused', { key: 'c', ctrlKey: true }, 'textarea', '', false],
    ['a button focused', { key: 'c', ctrlKey: true }, 'button', '', true],
    ['Ctrl+Shift+C', { key: 'C', ctrlKey: true, shiftKey: true }, null, '', false],
    ['a bare c', { key: 'c' }, null, '', false],
  ] as const)('Ctrl+C copies the picture: %s', (_name, keys, focused, selected, wanted) => {
    const element = focused ? document.createElement(focused) : null;
    const event = { ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...keys };
    expect(wantsPictureCopy(event, element, selected)).toBe(wanted);
  });

  it('words the host failures', () => {
    expect(pictureCopyFailure('the work is not a picture: its content type is `video/mp4`')).toBe('复制失败：这个作品不是可以识别的图片');
    expect(pictureCopyFailure('the main window is gone')).toBe('复制图片失败，请稍后重试');
  });
});

describe('dragging a work out of the window', () => {
  it('prepares the file when the pointer goes down, once per work, and puts its address on the drag', async () => {
    const prepared: Record<string, unknown>[] = [];
    renderGallery({
      prepare_work_file: (args) => {
        prepared.push(args!);
        return { path: '/cache/works/x/a.jpg', uri: 'file:///cache/works/x/a.jpg' };
      },
    });
    const card = await pictureCard();
    expect(card).toHaveAttribute('draggable', 'true');

    // Before its file is ready, a drag carries nothing out.
    const early = createEvent.dragStart(card, { dataTransfer: { setData: vi.fn(), effectAllowed: 'all' } });
    fireEvent(card, early);
    expect(early.defaultPrevented).toBe(true);

    fireEvent.pointerDown(card);
    await waitFor(() => expect(prepared).toHaveLength(1));
    expect(prepared[0]).toMatchObject({ taskId: 'a', fileName: 'a.jpg' });
    expect(text(prepared[0].bytes)).toBe('file of a');
    const setData = vi.fn();
    await waitFor(() => {
      const drag = createEvent.dragStart(card, { dataTransfer: { setData, effectAllowed: 'all' } });
      fireEvent(card, drag);
      expect(drag.defaultPrevented).toBe(false);
    });
    expect(setData).toHaveBeenCalledWith('text/uri-list', 'file:///cache/works/x/a.jpg\r\n');

    fireEvent.pointerDown(card);
    fireEvent.pointerDown(card);
    expect(prepared).toHaveLength(1);
  });
});
