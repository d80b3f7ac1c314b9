import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MeProfile } from '../gateway/auth';
import type { CreditPackage } from '../gateway/billing';
import type { TaskRecord } from '../gateway/tasks';
import { AccountScreen, type AccountScreenProps } from './AccountScreen';

afterEach(cleanup);

const ME: MeProfile = {
  user_id: 'u1',
  username: 'ann',
  email: 'ann@example.com',
  status: 'ACTIVE',
  credit_balance: 1280,
  active_tasks: 2,
};

const pkg = (overrides: Partial<CreditPackage>): CreditPackage => ({
  id: 1,
  name: '入门积分包',
  credits: 100,
  price: '9.90',
  description: '',
  is_enabled: true,
  sort_order: 10,
  ...overrides,
});

function task(created_at: string): TaskRecord {
  return {
    id: created_at,
    workflow_key: 'text_to_image',
    status: 'succeeded',
    params_json: {},
    result_asset: null,
    result_payload: null,
    created_at,
    updated_at: created_at,
  };
}

function renderPage(overrides: Partial<AccountScreenProps> = {}) {
  const props: AccountScreenProps = {
    me: ME,
    downloadDir: '/home/ann/Downloads',
    tasks: [],
    packages: [],
    ledger: [],
    finishNotifications: true,
    onSetFinishNotifications: vi.fn(() => Promise.resolve()),
    isChoosingDownloadDir: false,
    onChooseDownloadDir: vi.fn(() => Promise.resolve()),
    onSignOut: vi.fn(() => Promise.resolve()),
    onCreatePaymentOrder: vi.fn(() => Promise.reject(new Error('not now'))),
    onRedeemCoupon: vi.fn(() => Promise.resolve()),
    ...overrides,
  };
  render(<AccountScreen {...props} />);
  return props;
}

describe('AccountScreen', () => {
  it('shows the identity panel with the status label and the numbers as received', () => {
    renderPage();
    const panel = screen.getByRole('complementary', { name: '账号信息' });
    expect(within(panel).getByText('正常使用')).toBeInTheDocument();
    expect(within(panel).getByRole('heading', { name: 'ann' })).toBeInTheDocument();
    expect(screen.getAllByRole('heading', { level: 1 }).map((h) => h.textContent)).toEqual(['权益']);
    expect(within(panel).getByText('ann@example.com')).toBeInTheDocument();
    expect(within(panel).getByText('1280')).toBeInTheDocument();
    expect(within(panel).getByText('2')).toBeInTheDocument();
  });

  it('offers enabled packages by sort order, equal orders as received, each card as the gateway describes it', async () => {
    const props = renderPage({
      packages: [
        pkg({ id: 3, name: '专业积分包', credits: 1200, bonus_credits: 200, price: '98.00', sort_order: 20 }),
        pkg({ id: 5, name: '限时体验包', is_enabled: false, sort_order: 5 }),
        pkg({ id: 2, name: '进阶积分包', credits: 500, bonus_credits: 0, price: 45, description: '日常创作的常用选择', sort_order: 20 }),
        pkg({ id: 1, name: '入门积分包', sort_order: 10 }),
      ],
    });
    expect(screen.getByText('3 个套餐')).toBeInTheDocument();
    const cards = screen.getAllByRole('article');
    expect(cards.map((card) => card.getAttribute('aria-label'))).toEqual(['入门积分包', '专业积分包', '进阶积分包']);

    expect(within(cards[0]).getByText('100 积分')).toBeInTheDocument();
    expect(within(cards[0]).getByText('标准积分套餐')).toBeInTheDocument();
    expect(within(cards[0]).getByText('￥9.90')).toBeInTheDocument();
    expect(within(cards[0]).queryByText(/赠送/)).toBeNull();
    expect(within(cards[1]).getByText('1400 积分')).toBeInTheDocument();
    expect(within(cards[1]).getByText('赠送 200')).toBeInTheDocument();
    expect(within(cards[2]).getByText('日常创作的常用选择')).toBeInTheDocument();
    expect(within(cards[2]).getByText('￥45')).toBeInTheDocument();

    // The button stays usable while an order is being made, and a failure shows nothing.
    const user = userEvent.setup();
    const buy = within(cards[1]).getByRole('button', { name: '购买' });
    await user.click(buy);
    await user.click(buy);
    expect(props.onCreatePaymentOrder).toHaveBeenCalledTimes(2);
    expect(props.onCreatePaymentOrder).toHaveBeenCalledWith(3, 'alipay');
    expect(buy).toBeEnabled();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('without offered packages shows the empty text and a count of 0', () => {
    renderPage({ packages: [pkg({ is_enabled: false })] });
    expect(screen.getByText('0 个套餐')).toBeInTheDocument();
    expect(screen.getByText('当前没有可购买的积分套餐。')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: '购买' })).toBeNull();
  });

  it('draws the heatmap as one image with named, coloured days and hidden empty cells', () => {
    const today = new Date();
    renderPage({ tasks: [task(today.toISOString()), task(today.toISOString()), task('2001-01-01T00:00:00Z')] });
    expect(screen.getByText('过去一年里有 2 次创作')).toBeInTheDocument();
    const grid = screen.getByRole('img', { name: '用户最近一年的每日创作活跃图' });
    const cells = grid.querySelectorAll('.heatmap__cell');
    expect(cells).toHaveLength(371);
    const hidden = grid.querySelectorAll('.heatmap__cell--empty[aria-hidden="true"]');
    expect(hidden).toHaveLength(6);
    const busy = grid.querySelector('[aria-label$=" 发起 2 次创作"]');
    expect(busy).not.toBeNull();
    expect(busy).toHaveAttribute('title', busy?.getAttribute('aria-label'));
    // A name needs a role that may carry one; a bare span may not.
    expect(busy).toHaveAttribute('role', 'img');
    expect(grid.querySelectorAll('[aria-label]:not([role="img"])')).toHaveLength(0);
    // The year is wider than the card: its scroller takes keyboard focus and says what it holds.
    const scroller = screen.getByRole('group', { name: '最近一年创作记录，可左右滚动' });
    expect(scroller).toHaveAttribute('tabindex', '0');
    expect(scroller).toContainElement(grid);
    expect(busy).toHaveClass('heatmap__cell--level-1');
    expect(grid.querySelectorAll('.heatmap__cell--level-0')).toHaveLength(364);
  });

  it('has a settings row with the download folder, its change button and sign-out', async () => {
    const user = userEvent.setup();
    const props = renderPage();
    const row = screen.getByRole('region', { name: '下载与账号' });
    expect(within(row).getByText('/home/ann/Downloads')).toBeInTheDocument();
    await user.click(within(row).getByRole('button', { name: '更改' }));
    expect(props.onChooseDownloadDir).toHaveBeenCalledOnce();
    await user.click(within(row).getByRole('button', { name: '退出登录' }));
    expect(props.onSignOut).toHaveBeenCalledOnce();
  });

  it('has the finish notification switch, which says so when the choice could not be kept', async () => {
    const user = userEvent.setup();
    const props = renderPage({ onSetFinishNotifications: vi.fn(() => Promise.reject('Permission denied')) });
    const row = screen.getByRole('region', { name: '下载与账号' });
    const toggle = within(row).getByRole('switch', { name: /完成通知/ });
    expect(toggle).toBeChecked();
    await user.click(toggle);
    expect(props.onSetFinishNotifications).toHaveBeenCalledWith(false);
    expect(await within(row).findByText('设置未能保存，请稍后重试。')).toBeInTheDocument();
    // The switch shows what the host keeps, not what was asked for.
    expect(toggle).toBeChecked();
    cleanup();

    renderPage({ finishNotifications: null });
    expect(screen.getByRole('switch', { name: /完成通知/ })).toBeDisabled();
  });

  it('disables the folder choice while the dialog is open', () => {
    renderPage({ isChoosingDownloadDir: true, downloadDir: null });
    const row = screen.getByRole('region', { name: '下载与账号' });
    expect(within(row).getByRole('button', { name: '更改' })).toBeDisabled();
    expect(within(row).getByText('尚未设置下载文件夹')).toBeInTheDocument();
  });
});
