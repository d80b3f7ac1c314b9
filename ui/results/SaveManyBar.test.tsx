import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FILE_FAILURE_TEXTS } from '../common/fileFailure';
import { SESSION, fakeGateway, fakeNative, json, type Reply } from '../gateway/test/fakeGateway';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { setNativeInvoker } from '../native/bridge';
import { createAppQueryClient } from '../shell/queryClient';
import { ResultsScreen } from './ResultsScreen';
import { task } from './test/taskRecord';

const WORKFLOWS = [{ workflow_key: 'text_to_image', entry_title: '文生图片', result_kind: 'image' }] as WorkflowSummary[];

const artifact = (id: string) => new Response(new TextEncoder().encode(`file of ${id}`), { status: 200, headers: { 'Content-Type': 'image/png' } });

beforeEach(() => {
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: vi.fn(() => 'blob:test'), revokeObjectURL: vi.fn() }));
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setNativeInvoker(null);
  localStorage.clear();
});

// A running task, then works a..d: the wall's order.
const LIST = [task('run', { status: 'running', result_asset: null }), task('a'), task('b'), task('c'), task('d')];

function renderGallery(native: Record<string, (args?: Record<string, unknown>) => unknown>, routes: Record<string, Reply[]> = {}) {
  const gateway = fakeGateway({
    'GET /api/v1/tasks': [json(200, LIST)],
    ...Object.fromEntries(LIST.map((record) => [`GET /api/v1/tasks/${record.id}/artifact`, [artifact(record.id)]])),
    ...routes,
  });
  const host = fakeNative(SESSION, native);
  const view = render(
    <QueryClientProvider client={createAppQueryClient()}>
      <ResultsScreen workflows={WORKFLOWS} />
    </QueryClientProvider>,
  );
  return { gateway, host, ...view };
}

const work = (id: string) => document.querySelector(`[data-task-id="${id}"]`) as HTMLElement;
const checked = () => screen.queryAllByRole('checkbox', { checked: true }).map((card) => card.dataset.taskId);

describe('selection mode', () => {
  it('picks works by click, Space and Shift-click, never opens the viewer, and Escape leaves', async () => {
    renderGallery({});
    fireEvent.click(await screen.findByRole('button', { name: '选择' }));
    expect(screen.getByText('已选择 0 项')).toBeInTheDocument();
    // The running placeholder is no checkbox; each work is one.
    expect(screen.getAllByRole('checkbox')).toHaveLength(4);

    fireEvent.click(work('a'));
    expect(work('a')).toHaveAttribute('aria-checked', 'true');
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.keyDown(work('c'), { key: ' ' });
    expect(checked()).toEqual(['a', 'c']);
    fireEvent.keyDown(work('c'), { key: ' ' });
    expect(checked()).toEqual(['a']);
    // From the last toggled card (c) to d.
    fireEvent.click(work('d'), { shiftKey: true });
    expect(checked()).toEqual(['a', 'c', 'd']);
    expect(screen.getByText('已选择 3 项')).toBeInTheDocument();
    fireEvent.click(work('run'));
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: '全选' }));
    expect(checked()).toEqual(['a', 'b', 'c', 'd']);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(screen.getByRole('button', { name: '选择' })).toBeInTheDocument();
    // Out of the mode a click opens the viewer again.
    fireEvent.click(work('b'));
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
  });

  it('saves the picked works into the chosen folder in wall order and tells what failed and why', async () => {
    const written: Array<Record<string, unknown> | undefined> = [];
    let release = () => {};
    const { host } = renderGallery({
      choose_save_folder: () => '/home/ann/作品',
      save_into_folder: async (args) => {
        written.push(args);
        if (args?.fileName === 'a.png') await new Promise<void>((resolve) => (release = resolve));
        if (args?.fileName === 'c.png') throw 'No space left on device (os error 28)';
        return `/home/ann/作品/${String(args?.fileName)}`;
      },
      open_path: () => null,
    });
    fireEvent.click(await screen.findByRole('button', { name: '选择' }));
    fireEvent.click(work('c'));
    fireEvent.click(work('a'));
    fireEvent.click(work('b'));
    fireEvent.click(screen.getByRole('button', { name: '保存所选' }));
    // b and c are done while a is still written: the last one under way shows.
    expect(await screen.findByText('正在保存 3 / 3')).toBeInTheDocument();
    await act(async () => release());
    const notice = (await screen.findByText('已保存 2 项')).closest('.save-notice') as HTMLElement;
    expect(within(notice).getByText('1 项保存失败')).toBeInTheDocument();
    expect(within(notice).getByText(FILE_FAILURE_TEXTS.saveNoSpace, { exact: false })).toBeInTheDocument();
    expect(written.map((args) => [args?.folder, args?.fileName])).toEqual([
      ['/home/ann/作品', 'a.png'],
      ['/home/ann/作品', 'b.png'],
      ['/home/ann/作品', 'c.png'],
    ]);
    expect(written[0]?.bytes).toBeInstanceOf(Uint8Array);
    // All were tried: the mode ends.
    expect(screen.queryByRole('checkbox')).toBeNull();
    fireEvent.click(within(notice).getByRole('button', { name: '在文件夹中显示' }));
    await waitFor(() => expect(host.calls.at(-1)).toEqual({ command: 'open_path', args: { path: '/home/ann/作品' } }));
  });

  it('a cancelled folder dialog saves nothing; a cancel mid-way stops after the works under way', async () => {
    const written: string[] = [];
    const waiting: Array<() => void> = [];
    let folder: string | null = null;
    renderGallery({
      choose_save_folder: () => folder,
      save_into_folder: async (args) => {
        await new Promise<void>((resolve) => waiting.push(resolve));
        written.push(String(args?.fileName));
        return '/out/x';
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: '选择' }));
    fireEvent.click(screen.getByRole('button', { name: '全选' }));
    fireEvent.click(screen.getByRole('button', { name: '保存所选' }));
    await waitFor(() => expect(screen.getByRole('button', { name: '保存所选' })).toBeEnabled());
    expect(written).toEqual([]);

    folder = '/out';
    fireEvent.click(screen.getByRole('button', { name: '保存所选' }));
    await waitFor(() => expect(waiting).toHaveLength(2));
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    await act(async () => waiting.splice(0).forEach((resolve) => resolve()));
    expect(await screen.findByText('已取消，已保存 2 项')).toBeInTheDocument();
    expect(written.sort()).toEqual(['a.png', 'b.png']);
    // The picked works stay picked for another try.
    expect(checked()).toEqual(['a', 'b', 'c', 'd']);
  });
});
