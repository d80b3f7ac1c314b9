import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { RouterProvider, createMemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WorkflowSummary } from '../common/tools/catalogue';
import { WorkbenchScreen } from './WorkbenchScreen';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function setup(path: string, workflows: WorkflowSummary[] = []) {
  const scrolled: string[] = [];
  const behaviours: Array<ScrollBehavior | undefined> = [];
  Element.prototype.scrollIntoView = function scrollIntoView(this: Element, options?: boolean | ScrollIntoViewOptions) {
    scrolled.push(this.id);
    behaviours.push(typeof options === 'object' ? options.behavior : undefined);
  };
  const router = createMemoryRouter(
    [
      { path: '/workbench', element: <WorkbenchScreen workflows={workflows} /> },
      { path: '/workflows/:slug', element: <p>tool page</p> },
    ],
    { initialEntries: [path] },
  );
  render(<RouterProvider router={router} />);
  return { scrolled, behaviours, router };
}

describe('workbench', () => {
  it('lays out four sections with their texts and counts, and cards with chips and facts', () => {
    const extra: WorkflowSummary = {
      workflow_key: 'poster_upscale', display_name: '海报放大', entry_title: '海报放大', entry_subtitle: '', description: '把海报放大到印刷尺寸。',
      sort_order: 5, task_type: 'image_editing', result_kind: 'image', timeout_sec: 61, complexity_label: '', asset_slots: {},
      param_schema: [], required_params: [], credit_cost: 0, client_visible: true,
    };
    setup('/workbench', [extra]);
    expect(screen.getAllByRole('heading', { level: 1 }).map((h) => h.textContent)).toEqual(['创作台']);
    const image = screen.getByRole('region', { name: '图像灵感' });
    expect(image).toHaveAttribute('id', 'workflow-section-image');
    expect(image).toHaveTextContent('图像创作');
    expect(image).toHaveTextContent('从文字、参考图到多图融合，快速完成画面创作与视觉探索。');
    expect(image).toHaveTextContent('5 个工具');
    expect(screen.getByRole('region', { name: '动态视觉' })).toHaveTextContent('6 个工具');
    expect(screen.getByRole('region', { name: '数字演绎' })).toHaveTextContent('2 个工具');
    expect(screen.getByRole('region', { name: '声音创作' })).toHaveTextContent('2 个工具');

    const text = within(image).getByRole('article', { name: '文生图片' });
    expect([...text.querySelectorAll('.workflow-card__caption, .workflow-card__subtitle, .chip, li')].map((n) => n.textContent)).toEqual([
      '文生图片', '输入描述，快速出图', '标准', '1 积分', '无需素材', '快速开始', '约 1~5 分钟',
    ]);
    const custom = within(image).getByRole('article', { name: '海报放大' });
    expect(custom).toHaveTextContent('画面改造 / 图像');
    expect(custom).toHaveTextContent('把海报放大到印刷尺寸。');
    expect(custom.querySelector('.workflow-card__subtitle')).toBeNull();
    expect([...custom.querySelectorAll('li')].map((n) => n.textContent)).toEqual(['无需素材', '快速开始', '约 2 分钟']);
  });

  it('开始创作 opens the tool page', async () => {
    const { router } = setup('/workbench');
    const card = screen.getByRole('article', { name: '智能配音' });
    await userEvent.setup().click(within(card).getByRole('button', { name: '开始创作' }));
    expect(router.state.location.pathname).toBe('/workflows/all-in-one-voice-creation');
  });

  it('scrolls smoothly to the section the query names, and again when it changes', async () => {
    const { scrolled, behaviours, router } = setup('/workbench?section=audio');
    expect(scrolled).toEqual(['workflow-section-audio']);
    expect(behaviours).toEqual(['smooth']);
    await act(() => router.navigate('/workbench?section=video'));
    expect(scrolled).toEqual(['workflow-section-audio', 'workflow-section-video']);
  });

  it.each(['/workbench', '/workbench?section=nothing'])('%s leaves the scroll position alone', (path) => {
    const { scrolled } = setup(path);
    expect(scrolled).toEqual([]);
  });

  it('jumps without animation when the system asks for reduced motion', () => {
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('reduce'), media: query }));
    const { behaviours } = setup('/workbench?section=digital_human');
    expect(behaviours).toEqual(['auto']);
    vi.unstubAllGlobals();
  });
});
