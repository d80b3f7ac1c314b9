import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { RouterProvider, createMemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { queryKeys } from '../common/queries';
import type { WorkflowSummary } from '../common/tools/catalogue';
import { GatewayError } from '../gateway/core';
import type { UploadedAsset } from '../gateway/tasks';
import { emitNativeEvent } from '../native/events';
import { StudioOperationsProvider, type StudioOperations } from './studioOperations';
import { ToolPage } from './ToolPage';

afterEach(cleanup);

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(slug: string, options: { workflows?: WorkflowSummary[]; operations?: Partial<StudioOperations> } = {}) {
  const operations: StudioOperations = {
    pickFile: vi.fn(async () => null),
    uploadAsset: vi.fn(async (path: string) => ({ id: `asset-${path}`, file_name: path.split('/').pop() ?? '' })),
    createTask: vi.fn(async () => ({ id: 'task-1' })),
    ...options.operations,
  };
  const refresh = deferred<void>();
  const onRefreshOverview = vi.fn(() => refresh.promise);
  const client = new QueryClient();
  const invalidate = vi.spyOn(client, 'invalidateQueries');
  const workflows = options.workflows ?? [];
  const router = createMemoryRouter(
    [
      { path: '/workflows/:workflowSlug', element: <ToolPage workflows={workflows} onRefreshOverview={onRefreshOverview} /> },
      { path: '/workbench', element: <p>workbench</p> },
      { path: '/results', element: <p>results</p> },
    ],
    { initialEntries: ['/workbench', `/workflows/${slug}`], initialIndex: 1 },
  );
  render(
    <QueryClientProvider client={client}>
      <StudioOperationsProvider value={operations}>
        <RouterProvider router={router} />
      </StudioOperationsProvider>
    </QueryClientProvider>,
  );
  return { operations, router, onRefreshOverview, refresh, invalidate, user: userEvent.setup() };
}

const button = (name: string) => screen.getByRole('button', { name });
const slotCard = (label: string) => screen.getByRole('group', { name: label });

function uriDrop(target: HTMLElement, uriList: string) {
  const data = { getData: (type: string) => (type === 'text/uri-list' ? uriList : ''), types: ['text/uri-list'], dropEffect: 'none' };
  fireEvent.dragEnter(target, { dataTransfer: data });
  fireEvent.drop(target, { dataTransfer: data });
}

describe('tool page', () => {
  it('shows the header band, the form head and step 1 without slots', () => {
    setup('all-in-one-text-to-image');
    expect(screen.getByRole('heading', { level: 1, name: '文生图片' })).toBeInTheDocument();
    expect(screen.getAllByText('1 积分')).toHaveLength(2);
    expect(screen.getByText('约 1~5 分钟')).toBeInTheDocument();
    expect(screen.getByText('无需参考素材')).toBeInTheDocument();
    expect(screen.getByText('直接进入下一步。')).toBeInTheDocument();
    expect(screen.getByRole('listitem', { current: 'step' })).toHaveTextContent('1');
  });

  it('an unknown slug replaces itself with the workbench', async () => {
    const { router } = setup('no-such-tool');
    expect(await screen.findByText('workbench')).toBeInTheDocument();
    expect(router.state.historyAction).toBe('REPLACE');
  });

  it('walks the steps with their checks and sends the plan, then refreshes and leaves for the results', async () => {
    const { operations, onRefreshOverview, refresh, invalidate, router, user } = setup('all-in-one-text-to-image');
    await user.click(button('下一步'));
    expect(screen.getByRole('listitem', { current: 'step' })).toHaveTextContent('2');
    const prompt = screen.getByLabelText('提示词');
    expect(prompt).toHaveAttribute('rows', '6');
    expect(prompt.getAttribute('placeholder')).toMatch(/^例如：/);
    await user.type(prompt, '   ');
    await user.click(button('下一步'));
    expect(screen.getByRole('alert')).toHaveTextContent('请填写 提示词。');
    await user.clear(prompt);
    await user.type(prompt, '夜色中的城市');
    await user.selectOptions(screen.getByLabelText('生成风格'), '快速预览');
    expect(screen.getByTestId('live-cost')).toHaveTextContent('1 积分');
    await user.click(button('下一步'));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();

    expect(screen.getByText('READY')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: '输入文字描述，快速生成完整画面。' })).toBeInTheDocument();
    const figures = Object.fromEntries([...document.querySelectorAll('.confirm-card__figures > div')].map((div) => [div.querySelector('dt')!.textContent, div.querySelector('dd')!.textContent]));
    expect(figures).toEqual({ 素材: '0', 输入: '3', 积分: '1 积分', 时长: '1~5 分钟' });
    expect(screen.queryByRole('button', { name: '下一步' })).not.toBeInTheDocument();

    await user.click(button('开始生成'));
    expect(operations.createTask).toHaveBeenCalledWith('flux2_klein_text_to_image', { prompt: '夜色中的城市', width: '1024', height: '1024' }, {});
    expect(await screen.findByText('任务已创建，正在跳转作品页。')).toBeInTheDocument();
    expect(invalidate).toHaveBeenCalledWith(expect.objectContaining({ queryKey: queryKeys.tasks }));
    expect(onRefreshOverview).toHaveBeenCalled();
    // Waits for the refreshed overview before leaving.
    expect(router.state.location.pathname).toBe('/workflows/all-in-one-text-to-image');
    await act(async () => refresh.resolve());
    expect(await screen.findByText('results')).toBeInTheDocument();
  });

  it('上一步 leaves step 1 for the workbench and keeps values between steps', async () => {
    const { router, user } = setup('all-in-one-text-to-image');
    await user.click(button('下一步'));
    await user.type(screen.getByLabelText('提示词'), '猫');
    await user.click(button('上一步'));
    await user.click(button('下一步'));
    expect(screen.getByLabelText('提示词')).toHaveValue('猫');
    await user.click(button('上一步'));
    await user.click(button('上一步'));
    expect(await screen.findByText('workbench')).toBeInTheDocument();
    expect(router.state.historyAction).toBe('PUSH');
  });

  it('a failed start stays on step 3 with everything, and another press sends the same plan', async () => {
    const createTask = vi.fn().mockRejectedValueOnce(new GatewayError(402, 'quota_exhausted')).mockResolvedValue({ id: 't' });
    const { user } = setup('all-in-one-text-to-image', { operations: { createTask } });
    await user.click(button('下一步'));
    await user.type(screen.getByLabelText('提示词'), '猫');
    await user.click(button('下一步'));
    await user.click(button('开始生成'));
    expect(await screen.findByRole('alert')).toHaveTextContent('当前积分不足，请先充值后再试。');
    expect(button('开始生成')).toBeEnabled();
    await user.click(button('开始生成'));
    expect(createTask).toHaveBeenCalledTimes(2);
    expect(createTask.mock.calls[1]).toEqual(createTask.mock.calls[0]);
    await waitFor(() => expect(screen.queryByRole('alert')).not.toBeInTheDocument());
  });

  it('while the task is being created the button reads 正在开始... and is disabled', async () => {
    const pending = deferred<unknown>();
    const { user } = setup('all-in-one-text-to-image', { operations: { createTask: vi.fn(() => pending.promise) } });
    await user.click(button('下一步'));
    await user.type(screen.getByLabelText('提示词'), '猫');
    await user.click(button('下一步'));
    await user.click(button('开始生成'));
    expect(button('正在开始...')).toBeDisabled();
  });
});

describe('slots', () => {
  it('picking uploads at once; the slot shows the chosen name, then the uploaded asset', async () => {
    const upload = deferred<UploadedAsset>();
    const pickFile = vi.fn(async () => '/home/ann/My Photos/PHOTO.PNG');
    const uploadAsset = vi.fn(() => upload.promise);
    const { user } = setup('structure-control-image-generation', { operations: { pickFile, uploadAsset } });
    const card = slotCard('主参考图');
    expect(card).toHaveTextContent('未选择');
    expect(card).toHaveTextContent('拖拽文件到这里也可以直接加入');
    await user.click(button('选择素材'));
    expect(pickFile).toHaveBeenCalledWith('主参考图', ['.png', '.jpg', '.jpeg', '.webp']);
    expect(uploadAsset).toHaveBeenCalledWith('/home/ann/My Photos/PHOTO.PNG', 'image');
    expect(card).toHaveTextContent('PHOTO.PNG');
    expect(card).toHaveTextContent('加入中...');
    expect(button('选择素材')).toBeDisabled();

    act(() => emitNativeEvent('upload-progress', { filePath: '/home/ann/My Photos/PHOTO.PNG', sentBytes: 512 * 1024, totalBytes: 2 * 1024 * 1024 }));
    expect(card).toHaveTextContent('加入中... 512 KB / 2.0 MB');

    await act(async () => upload.resolve({ id: 'a1', file_name: 'PHOTO.PNG' }));
    expect(button('选择素材')).toBeEnabled();
    expect(card.querySelector('.slot-card__status')).toHaveTextContent('PHOTO.PNG');
    await user.click(button('下一步'));
    expect(screen.getByLabelText('生成描述')).toBeInTheDocument();
  });

  it('a cancelled dialog changes nothing; a refused ending leaves the slot as it was', async () => {
    const pickFile = vi.fn().mockResolvedValueOnce(null).mockResolvedValueOnce('/home/ann/anim.gif');
    const { operations, user } = setup('structure-control-image-generation', { operations: { pickFile } });
    await user.click(button('下一步'));
    expect(screen.getByRole('alert')).toHaveTextContent('请先添加 主参考图。');
    await user.click(button('选择素材'));
    expect(screen.getByRole('alert')).toHaveTextContent('请先添加 主参考图。');
    await user.click(button('选择素材'));
    expect(await screen.findByText('请上传 .png / .jpg / .jpeg / .webp 格式的文件。')).toBeInTheDocument();
    expect(slotCard('主参考图')).toHaveTextContent('未选择');
    expect(operations.uploadAsset).not.toHaveBeenCalled();
  });

  it('a failed upload shows its text as the form message and on the upload line', async () => {
    const uploadAsset = vi.fn(async () => {
      throw 'Failed to fetch';
    });
    const { user } = setup('structure-control-image-generation', {
      operations: { pickFile: vi.fn(async () => '/tmp/a.png'), uploadAsset },
    });
    await user.click(button('选择素材'));
    const alerts = await screen.findAllByRole('alert');
    expect(alerts.map((line) => line.textContent)).toEqual([
      '无法连接创作服务，请检查服务地址、网络连接或稍后重试。',
      '无法连接创作服务，请检查服务地址、网络连接或稍后重试。',
    ]);
    expect(slotCard('主参考图')).toHaveTextContent('a.png');
  });

  it.each([
    ['a file gone since it was picked', 'No such file or directory (os error 2)', '找不到这个文件，它可能已被移动、改名或删除。请重新选择素材。'],
    ['a pipe', 'not a regular file (devices, pipes and sockets cannot be read)', '只能上传普通文件，设备、管道和套接字无法读取。请选择一个普通文件。'],
    ['an unreadable file', 'Permission denied (os error 13)', '没有读取这个文件的权限，请检查文件权限后重新选择。'],
  ])('an upload that fails on %s explains itself in Chinese with the system text beneath', async (_case, hostText, detail) => {
    const uploadAsset = vi.fn(async () => {
      throw new GatewayError(0, hostText);
    });
    const { user } = setup('structure-control-image-generation', {
      operations: { pickFile: vi.fn(async () => '/tmp/a.png'), uploadAsset },
    });
    await user.click(button('选择素材'));
    const alerts = await screen.findAllByRole('alert');
    expect(alerts).toHaveLength(2);
    for (const line of alerts) {
      expect(line.firstChild?.textContent).toBe(detail);
      expect(line.querySelector('.failure-cause')).toHaveTextContent(hostText);
    }
  });

  it('a gateway text already in Chinese stands alone, with no cause line', async () => {
    const uploadAsset = vi.fn(async () => {
      throw new GatewayError(413, '上传文件超过 512 MB 上限。');
    });
    const { user } = setup('structure-control-image-generation', {
      operations: { pickFile: vi.fn(async () => '/tmp/a.png'), uploadAsset },
    });
    await user.click(button('选择素材'));
    const alerts = await screen.findAllByRole('alert');
    expect(alerts.map((line) => line.textContent)).toEqual(['上传文件超过 512 MB 上限。', '上传文件超过 512 MB 上限。']);
    expect(document.querySelector('.failure-cause')).toBeNull();
  });

  it('the stepper names its steps; a move by keyboard focuses the new step heading and announces it', async () => {
    const { user } = setup('all-in-one-text-to-image');
    expect(screen.getAllByRole('listitem').map((step) => step.getAttribute('aria-label'))).toEqual([
      '第 1 步：素材与模式',
      '第 2 步：参数设置',
      '第 3 步：确认并开始',
    ]);
    const news = screen.getByRole('status');
    expect(news).toHaveTextContent('');
    expect(document.body).toHaveFocus();

    button('下一步').focus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('heading', { name: '第 2 步 · 参数设置' })).toHaveFocus();
    expect(news).toHaveTextContent('已进入第 2 步，共 3 步：参数设置');
    await user.tab();
    expect(screen.getByLabelText('提示词')).toHaveFocus();
    await user.keyboard('猫');

    button('下一步').focus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('heading', { name: '第 3 步 · 确认并开始' })).toHaveFocus();
    expect(news).toHaveTextContent('已进入第 3 步，共 3 步：确认并开始');
    await user.tab();
    expect(button('开始生成')).toHaveFocus();

    button('上一步').focus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('heading', { name: '第 2 步 · 参数设置' })).toHaveFocus();
    expect(news).toHaveTextContent('已进入第 2 步，共 3 步：参数设置');
  });

  it('a move refused by its check keeps the focus on 下一步', async () => {
    const { user } = setup('all-in-one-text-to-image');
    await user.click(button('下一步'));
    button('下一步').focus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('alert')).toHaveTextContent('请填写 提示词。');
    expect(button('下一步')).toHaveFocus();
  });

  it('a drop takes the first file of the URI list and highlights the card while dragging', async () => {
    const { operations } = setup('structure-control-image-generation');
    const card = slotCard('主参考图');
    const drag = { dataTransfer: { types: ['Files'], dropEffect: 'none' } };
    fireEvent.dragEnter(card, drag);
    expect(card).toHaveClass('slot-card--drop-target');
    // Into the button and back: the enter of the part comes before the leave of the card.
    fireEvent.dragEnter(card.querySelector('button')!, drag);
    fireEvent.dragLeave(card, drag);
    expect(card).toHaveClass('slot-card--drop-target');
    fireEvent.dragEnter(card, drag);
    fireEvent.dragLeave(card.querySelector('button')!, drag);
    expect(card).toHaveClass('slot-card--drop-target');
    fireEvent.dragLeave(card, drag);
    expect(card).not.toHaveClass('slot-card--drop-target');

    uriDrop(card, 'file:///home/ann/one.png\r\nfile:///home/ann/two.png\r\nfile:///home/ann/three.png');
    expect(card).not.toHaveClass('slot-card--drop-target');
    await waitFor(() => expect(operations.uploadAsset).toHaveBeenCalledTimes(1));
    expect(operations.uploadAsset).toHaveBeenCalledWith('/home/ann/one.png', 'image');
  });

  it('a drop without a local path asks to pick instead', () => {
    const { operations } = setup('structure-control-image-generation');
    uriDrop(slotCard('主参考图'), '');
    expect(screen.getByRole('alert')).toHaveTextContent('当前环境无法直接读取拖入文件路径，请改用选择素材。');
    expect(operations.uploadAsset).not.toHaveBeenCalled();
  });

  it('switching the mode swaps slots, and a hidden upload still counts and travels', async () => {
    const paths = ['/v/clip.mp4', '/v/face.png', '/v/ref.png'];
    const pickFile = vi.fn(async () => paths.shift() ?? null);
    const { operations, user } = setup('all-in-one-video-edit', { operations: { pickFile } });
    const pickIn = (label: string) => user.click(slotCard(label).querySelector('button')!);
    await pickIn('源 / 目标视频');
    await pickIn('人脸图片');
    await user.selectOptions(screen.getByLabelText('创作方式'), 'video_edit');
    expect(screen.queryByRole('group', { name: '人脸图片' })).not.toBeInTheDocument();
    await user.click(button('下一步'));
    expect(screen.getByRole('alert')).toHaveTextContent('请先添加 参考图片。');
    await pickIn('参考图片');
    await user.click(button('下一步'));
    await user.type(screen.getByLabelText('改造描述'), '换成冬天');
    await user.click(button('下一步'));
    const figure = [...document.querySelectorAll('.confirm-card__figures > div')].find((div) => div.querySelector('dt')!.textContent === '素材');
    expect(figure?.querySelector('dd')).toHaveTextContent('3');
    await user.click(button('开始生成'));
    expect(operations.createTask).toHaveBeenCalledWith(
      'wan_video_edit',
      expect.objectContaining({ prompt: '换成冬天', width: '480', height: '832' }),
      { source_video: 'asset-/v/clip.mp4', reference_image: 'asset-/v/ref.png' },
    );
  });
});

describe('drop-downs and leaving', () => {
  // A gateway may leave a default out altogether.
  const styleFlow = (defaults: { style?: string; size?: string }): WorkflowSummary => ({
    workflow_key: 'style_flow', display_name: '风格', entry_title: '风格流程', entry_subtitle: '', description: '',
    sort_order: 500, task_type: 'text_to_image', result_kind: 'image', timeout_sec: 60, complexity_label: '',
    asset_slots: {},
    param_schema: [
      { key: 'style', label: '风格', control: 'select', required: true, placeholder: '', default: defaults.style as string, options: [{ value: 'ink', label: '水墨' }, { value: 'oil', label: '油画' }] },
      { key: 'size', label: '尺寸', control: 'select', required: true, placeholder: '', default: defaults.size as string, options: [{ value: 's', label: '小' }, { value: 'l', label: '大' }] },
    ],
    required_params: [], credit_cost: 1, client_visible: true,
  });
  const shownChoice = (label: string) => {
    const select = screen.getByLabelText(label) as HTMLSelectElement;
    return { value: select.value, text: select.selectedOptions[0]?.textContent, count: select.options.length };
  };

  it('a stored value outside the options shows as an extra first choice, so screen and check agree', async () => {
    const { user } = setup('style_flow', { workflows: [styleFlow({ size: 'l' })] });
    await user.click(button('下一步'));
    expect(shownChoice('风格')).toEqual({ value: '', text: '', count: 3 });
    expect(shownChoice('尺寸')).toEqual({ value: 'l', text: '大', count: 2 });
    await user.click(button('下一步'));
    expect(screen.getByRole('alert')).toHaveTextContent('请填写 风格。');
    await user.selectOptions(screen.getByLabelText('风格'), '油画');
    expect(shownChoice('风格')).toEqual({ value: 'oil', text: '油画', count: 2 });
    await user.click(button('下一步'));
    expect(screen.getByText('READY')).toBeInTheDocument();
  });

  it('shows a non-empty stored value that is not an option as it stands', async () => {
    const { user } = setup('style_flow', { workflows: [styleFlow({ style: 'sketch', size: 's' })] });
    await user.click(button('下一步'));
    expect(shownChoice('风格')).toEqual({ value: 'sketch', text: 'sketch', count: 3 });
  });

  it('a task created after the user has left does not pull them to the results', async () => {
    const { router, refresh, onRefreshOverview, user } = setup('all-in-one-text-to-image');
    await user.click(button('下一步'));
    await user.type(screen.getByLabelText('提示词'), '猫');
    await user.click(button('下一步'));
    await user.click(button('开始生成'));
    await waitFor(() => expect(onRefreshOverview).toHaveBeenCalled());
    await act(async () => router.navigate('/workbench'));
    await act(async () => refresh.resolve());
    expect(router.state.location.pathname).toBe('/workbench');
    expect(screen.getByText('workbench')).toBeInTheDocument();
  });
});

describe('text boxes', () => {
  // A gateway workflow whose text box decides whether another field shows.
  const wordFlow: WorkflowSummary = {
    workflow_key: 'word_flow', display_name: '词', entry_title: '词流程', entry_subtitle: '', description: '',
    sort_order: 500, task_type: 'text_to_image', result_kind: 'image', timeout_sec: 60, complexity_label: '',
    asset_slots: {},
    param_schema: [
      { key: 'word', label: '风格词', control: 'input', required: true, placeholder: '', default: '', options: [] },
      { key: 'strength', label: '强度', control: 'input', required: false, placeholder: '', default: '', options: [], visible_when: { word: ['水彩'] } },
      { key: 'prompt', label: '描述', control: 'textarea', required: true, placeholder: '', default: '', options: [] },
    ],
    required_params: [], credit_cost: 1, client_visible: true,
  };

  it('what a box decides follows each keystroke, and every box keeps its text through the steps into the task', async () => {
    const { operations, user } = setup('word_flow', { workflows: [wordFlow] });
    await user.click(button('下一步'));
    await user.type(screen.getByLabelText('风格词'), '水彩');
    await user.type(screen.getByLabelText('强度'), '7');
    await user.type(screen.getByLabelText('风格词'), '画');
    expect(screen.queryByLabelText('强度')).not.toBeInTheDocument();
    await user.type(screen.getByLabelText('风格词'), '{Backspace}');
    expect(screen.getByLabelText('强度')).toHaveValue('7');
    await user.type(screen.getByLabelText('描述'), '湖边的小屋');
    await user.click(button('下一步'));
    await user.click(button('上一步'));
    expect(screen.getByLabelText('描述')).toHaveValue('湖边的小屋');
    await user.type(screen.getByLabelText('描述'), '，清晨');
    await user.click(button('下一步'));
    await user.click(button('开始生成'));
    expect(operations.createTask).toHaveBeenCalledWith(
      'word_flow',
      { word: '水彩', strength: '7', prompt: '湖边的小屋，清晨' },
      {},
    );
  });
});
