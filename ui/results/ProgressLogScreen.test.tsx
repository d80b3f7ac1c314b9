import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { LedgerEntry, PaymentOrder } from '../gateway/billing';
import { ProgressLogScreen } from './ProgressLogScreen';

afterEach(cleanup);

function charges(count: number): LedgerEntry[] {
  return Array.from({ length: count }, (_, index) => ({
    id: index + 1,
    reason: 'task_consume',
    delta: -2,
    note: 'workflow:text_to_image',
    task_id: `task-${index + 1}`,
    actor_type: 'user',
    actor_id: 'u1',
    payment_order_id: null,
    // One minute apart: entry 1 is the oldest.
    created_at: new Date(Date.UTC(2024, 2, 5, 0, index)).toISOString(),
  }));
}

const cancelledOrder: PaymentOrder = {
  id: 'o1',
  status: 'cancelled',
  amount: '45.00',
  credits: 550,
  package_snapshot: { name: '进阶积分包' },
  out_trade_no: 'BW-OUT-1',
  created_at: '2024-03-06T00:00:00Z',
  updated_at: '2024-03-06T00:10:00Z',
};

function renderLog(props: Partial<Parameters<typeof ProgressLogScreen>[0]> = {}) {
  const onRefresh = vi.fn(async () => {});
  const all = { orders: [cancelledOrder], ledger: charges(24), isRefreshing: false, onRefresh, ...props };
  const view = render(<ProgressLogScreen {...all} />);
  return { ...view, onRefresh, props: all };
}

const footer = () => screen.getByText(/^第 \d+ \/ \d+ 页，共 \d+ 条$/);
const button = (name: string) => screen.getByRole('button', { name });
const rows = () => screen.getAllByRole('listitem').filter((item) => item.classList.contains('log-row'));

describe('progress log', () => {
  it('summarises and pages the matches; searching returns to page 1; no match shows the empty line', () => {
    renderLog();
    const summary = screen.getByRole('list', { name: '日志摘要' });
    expect(within(summary).getAllByRole('listitem').map((pill) => pill.textContent)).toEqual([
      '25 条结果', '0 成功', '1 风险', '0 失败', '24 常规',
    ]);
    expect(footer()).toHaveTextContent('第 1 / 3 页，共 25 条');
    expect(button('上一页')).toBeDisabled();
    // Newest first: the order of March 6th, then the newest charge.
    expect(within(rows()[0]).getByText('进阶积分包 已取消')).toBeInTheDocument();
    expect(within(rows()[0]).getByText('2024/03/06 08:10:00')).toBeInTheDocument();
    expect(within(rows()[1]).getByText('任务 task-24')).toBeInTheDocument();

    fireEvent.click(button('下一页'));
    fireEvent.click(button('下一页'));
    expect(footer()).toHaveTextContent('第 3 / 3 页，共 25 条');
    expect(button('下一页')).toBeDisabled();
    expect(rows()).toHaveLength(5);

    fireEvent.change(screen.getByPlaceholderText('搜索事件、订单号、任务说明'), { target: { value: '快速生成完整画面' } });
    expect(footer()).toHaveTextContent('第 1 / 3 页，共 24 条');

    fireEvent.change(screen.getByPlaceholderText('搜索事件、订单号、任务说明'), { target: { value: 'nothing like it' } });
    expect(screen.getByText('当前筛选条件下没有日志记录。')).toBeInTheDocument();
    expect(footer()).toHaveTextContent('第 1 / 1 页，共 0 条');
    expect(button('上一页')).toBeDisabled();
    expect(button('下一页')).toBeDisabled();
  });

  it('filters by the four choices and the page size', () => {
    renderLog();
    expect(within(screen.getByRole('combobox', { name: '事件筛选' })).getAllByRole('option').map((option) => option.textContent)).toEqual([
      '全部事件', '已取消', '任务扣减',
    ]);
    fireEvent.change(screen.getByRole('combobox', { name: '来源筛选' }), { target: { value: 'order' } });
    expect(footer()).toHaveTextContent('共 1 条');
    fireEvent.change(screen.getByRole('combobox', { name: '来源筛选' }), { target: { value: 'all' } });
    fireEvent.change(screen.getByRole('combobox', { name: '状态筛选' }), { target: { value: 'default' } });
    fireEvent.change(screen.getByRole('combobox', { name: '每页条数' }), { target: { value: '20' } });
    expect(footer()).toHaveTextContent('第 1 / 2 页，共 24 条');
    fireEvent.change(screen.getByRole('combobox', { name: '时间排序' }), { target: { value: 'asc' } });
    expect(within(rows()[0]).getByText('任务 task-1')).toBeInTheDocument();
  });

  it('remembers expanded rows across paging until 清空筛选, which resets everything', () => {
    renderLog();
    const row = rows()[1];
    fireEvent.click(within(row).getByText('任务扣减'));
    expect(within(row).getByText('原始说明：workflow:text_to_image')).toBeInTheDocument();
    expect(within(row).getByRole('button', { name: '收起详情' })).toHaveAttribute('aria-expanded', 'true');
    // The button toggles once, not once more as a click on the row.
    fireEvent.click(within(row).getByRole('button', { name: '收起详情' }));
    expect(within(row).queryByText('原始说明：workflow:text_to_image')).toBeNull();
    fireEvent.click(within(row).getByRole('button', { name: '展开详情' }));

    fireEvent.click(button('下一页'));
    fireEvent.click(button('上一页'));
    expect(within(rows()[1]).getByText('任务 ID：task-24')).toBeInTheDocument();

    fireEvent.change(screen.getByRole('combobox', { name: '来源筛选' }), { target: { value: 'ledger' } });
    fireEvent.click(button('下一页'));
    fireEvent.click(button('清空筛选'));
    expect(screen.getByRole('combobox', { name: '来源筛选' })).toHaveValue('all');
    expect(footer()).toHaveTextContent('第 1 / 3 页，共 25 条');
    expect(screen.queryByRole('button', { name: '收起详情' })).toBeNull();
  });

  it('keeps the user within the pages there are when the data shrinks', () => {
    const { rerender, props } = renderLog();
    fireEvent.click(button('下一页'));
    fireEvent.click(button('下一页'));
    rerender(<ProgressLogScreen {...props} ledger={charges(12)} />);
    expect(footer()).toHaveTextContent('第 2 / 2 页，共 13 条');
    fireEvent.click(button('上一页'));
    expect(footer()).toHaveTextContent('第 1 / 2 页，共 13 条');
  });

  it('刷新日志 runs the refresh and reads 刷新中... while the data loads', () => {
    const { onRefresh, rerender, props } = renderLog();
    fireEvent.click(button('刷新日志'));
    expect(onRefresh).toHaveBeenCalledTimes(1);
    rerender(<ProgressLogScreen {...props} isRefreshing />);
    expect(button('刷新中...')).toBeDisabled();
  });
});
