import { describe, expect, it } from 'vitest';
import type { LedgerEntry, PaymentOrder } from '../gateway/billing';
import {
  INITIAL_VIEW,
  buildActivityEntries,
  eventOptions,
  ledgerDetail,
  matchingEntries,
  pageOfEntries,
  toneCounts,
  type ActivityEntry,
  type LogView,
} from './activityLog';

function order(overrides: Partial<PaymentOrder> = {}): PaymentOrder {
  return {
    id: 7,
    status: 'paid',
    amount: '9.90',
    credits: 100,
    package_snapshot: { name: '入门积分包' },
    out_trade_no: 'BW100',
    platform_trade_no: 'ALI200',
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:01:00Z',
    paid_at: '2024-03-05T06:02:00Z',
    ...overrides,
  };
}

function ledgerItem(overrides: Partial<LedgerEntry> = {}): LedgerEntry {
  return {
    id: 1,
    reason: 'task_consume',
    delta: -3,
    note: 'workflow:text_to_image',
    task_id: 'task-1',
    actor_type: 'user',
    actor_id: 'u1',
    payment_order_id: null,
    created_at: '2024-03-05T05:00:00Z',
    ...overrides,
  };
}

const only = (entries: ActivityEntry[]) => {
  expect(entries).toHaveLength(1);
  return entries[0];
};

describe('order entries', () => {
  it('a paid order without ledger entry is its own row', () => {
    expect(only(buildActivityEntries([order()], []))).toEqual({
      id: 'order-7',
      title: '入门积分包 到账',
      detail: '￥9.90 · 100 积分',
      value: '+100',
      time: '2024-03-05T06:02:00Z',
      timeDetail: '已完成支付',
      tone: 'success',
      source: 'order',
      sourceLabel: '充值订单',
      sourceDetail: '单号 BW100',
      categoryKey: 'paid',
      categoryLabel: '已到账',
      statusDetail: '100 积分',
      searchableText: '入门积分包 到账 ￥9.90 · 100 积分 已到账 BW100 ALI200',
      expandedLines: [
        '订单状态：已到账', '订单金额：￥9.90', '积分数量：100', '商户订单号：BW100', '平台流水号：ALI200',
        '创建时间：2024-03-05T06:00:00Z', '更新时间：2024-03-05T06:01:00Z',
      ],
    });
  });

  it('a paid order credited in the ledger is listed once, as the ledger entry', () => {
    const entries = buildActivityEntries([order({ id: 'o9' })], [ledgerItem({ reason: 'payment', delta: 100, payment_order_id: 'o9', note: null, task_id: null })]);
    expect(only(entries)).toMatchObject({ id: 'ledger-1', title: '充值到账' });
    // An order that is not paid stays even when the ledger names it.
    expect(buildActivityEntries([order({ id: 'o9', status: 'failed' })], [ledgerItem({ payment_order_id: 'o9' })])).toHaveLength(2);
  });

  it.each([
    ['pending reads as cancelled', { status: 'pending' }, { title: '入门积分包 已取消', value: '已取消', tone: 'warning', categoryKey: 'cancelled', timeDetail: '订单已关闭' }],
    ['expired', { status: 'expired' }, { title: '入门积分包 已过期', value: '已过期', categoryLabel: '已过期' }],
    ['an unknown status is its own label', { status: 'refunding' }, { title: '入门积分包 refunding', value: 'refunding' }],
    ['a blank package name', { status: 'failed', package_snapshot: { name: '  ' } }, { title: '充值订单 支付失败' }],
    ['no package snapshot, no trade number', { package_snapshot: null, out_trade_no: null }, { title: '充值订单 到账', sourceDetail: '充值请求记录' }],
    ['time falls back to updated_at', { paid_at: null }, { time: '2024-03-05T06:01:00Z' }],
  ])('%s', (_name, fields, expected) => {
    expect(only(buildActivityEntries([order(fields as Partial<PaymentOrder>)], []))).toMatchObject(expected);
  });

  it('leaves missing trade numbers out of the expanded lines and the search text', () => {
    const entry = only(buildActivityEntries([order({ status: 'cancelled', out_trade_no: null, platform_trade_no: undefined })], []));
    expect(entry.expandedLines).toEqual(['订单状态：已取消', '订单金额：￥9.90', '积分数量：100', '创建时间：2024-03-05T06:00:00Z', '更新时间：2024-03-05T06:01:00Z']);
    expect(entry.searchableText).toBe('入门积分包 已取消 ￥9.90 · 100 积分 已取消  ');
  });
});

describe('ledger entries', () => {
  it('a charge for a task names the workflow promise', () => {
    expect(only(buildActivityEntries([], [ledgerItem()]))).toEqual({
      id: 'ledger-1',
      title: '任务扣减',
      detail: '工作流：输入文字描述，快速生成完整画面。',
      value: '-3',
      time: '2024-03-05T05:00:00Z',
      timeDetail: '账本扣减',
      tone: 'default',
      source: 'ledger',
      sourceLabel: '积分流水',
      sourceDetail: '任务 task-1',
      categoryKey: 'task_consume',
      categoryLabel: '任务扣减',
      statusDetail: '积分已扣减',
      searchableText: '任务扣减 工作流：输入文字描述，快速生成完整画面。 task_consume workflow:text_to_image user u1',
      expandedLines: ['记录时间：2024-03-05T05:00:00Z', '变动值：-3', '来源：user', '任务 ID：task-1', '关联对象：u1', '原始说明：workflow:text_to_image'],
    });
  });

  it('a refunded charge is a failed task; the refund itself is a gain', () => {
    const [refund, charge] = buildActivityEntries([], [
      ledgerItem({ id: 1 }),
      ledgerItem({ id: 2, reason: 'task_refund', delta: 3, note: 'task_refund:任务执行失败', created_at: '2024-03-05T05:01:00Z' }),
    ]);
    expect(charge).toMatchObject({ tone: 'danger', statusDetail: '任务失败，积分已返还', timeDetail: '账本失败返还' });
    expect(refund).toMatchObject({ title: '任务返还', detail: '返还积分：任务执行失败', value: '+3', tone: 'success', statusDetail: '积分返还完成', timeDetail: '账本入账' });
  });

  it.each([
    ['a recharge', { reason: 'recharge', delta: 500, note: null, task_id: null }, { title: '充值到账', detail: '系统记录', value: '+500', tone: 'success', sourceDetail: '对象 u1' }],
    ['a coupon with its code', { reason: 'coupon_redeem', delta: 100, note: '优惠码兑换： BW-SPRING-050 ', task_id: null }, { title: '兑换码入账', detail: '兑换码：BW-SPRING-050', sourceDetail: '兑换码 BW-SPRING-050', tone: 'success' }],
    ['a coupon note with a blank code', { reason: 'coupon_redeem', delta: 100, note: '优惠码兑换：   ', task_id: null }, { detail: '优惠码兑换：   ', sourceDetail: '兑换码入账' }],
    ['an adjustment without actor', { reason: 'admin_adjust', delta: 0, note: '补偿', task_id: null, actor_id: null, actor_type: null }, { title: '后台调整', detail: '补偿', value: '0', tone: 'default', sourceDetail: '系统账本记录' }],
    ['an unknown workflow key', { note: 'workflow:secret_flow' }, { detail: '工作流：secret_flow' }],
    ['an unknown reason', { reason: 'bonus', delta: 5 }, { title: 'bonus', categoryLabel: 'bonus' }],
  ])('%s', (_name, fields, expected) => {
    expect(only(buildActivityEntries([], [ledgerItem(fields as Partial<LedgerEntry>)]))).toMatchObject(expected);
  });

  it('expanded lines name "system" when the entry has no actor type and skip what is absent', () => {
    const entry = only(buildActivityEntries([], [ledgerItem({ actor_type: null, actor_id: null, task_id: null, note: null })]));
    expect(entry.expandedLines).toEqual(['记录时间：2024-03-05T05:00:00Z', '变动值：-3', '来源：system']);
  });

  it.each([
    [null, '系统记录'],
    ['workflow:image_edit', '工作流：结合参考图，对原图进行定向调整。'],
    ['task_refund:任务已取消', '返还积分：任务已取消'],
    ['其他说明', '其他说明'],
  ])('note %s gives detail %s', (note, detail) => {
    expect(ledgerDetail(note)).toBe(detail);
  });
});

describe('merging, filtering and paging', () => {
  const orders = [order({ id: 1, paid_at: '2024-03-05T06:00:00Z' }), order({ id: 2, status: 'cancelled', paid_at: null, updated_at: '2024-03-01T00:00:00' })];
  const ledger = [
    ledgerItem({ id: 10, created_at: '2024-03-05T06:00:00Z' }),
    ledgerItem({ id: 11, reason: 'task_consume', created_at: '2024-03-07T00:00:00+08:00' }),
    ledgerItem({ id: 12, reason: 'recharge', delta: 50, note: null, task_id: null, created_at: 'not a time' }),
  ];
  const entries = buildActivityEntries(orders, ledger);

  it('sorts newest first; equal times keep orders before the ledger; unreadable times go last', () => {
    expect(entries.map((entry) => entry.id)).toEqual(['ledger-11', 'order-1', 'ledger-10', 'order-2', 'ledger-12']);
    expect(matchingEntries(entries, { ...INITIAL_VIEW, order: 'asc' }).map((entry) => entry.id)).toEqual([
      'order-2', 'order-1', 'ledger-10', 'ledger-11', 'ledger-12',
    ]);
  });

  it('lists each event once, in order of first appearance', () => {
    expect(eventOptions(entries)).toEqual([
      { key: 'task_consume', label: '任务扣减' },
      { key: 'paid', label: '已到账' },
      { key: 'cancelled', label: '已取消' },
      { key: 'recharge', label: '充值到账' },
    ]);
  });

  it.each<[string, Partial<LogView>, string[]]>([
    ['source', { source: 'order' }, ['order-1', 'order-2']],
    ['event', { event: 'task_consume' }, ['ledger-11', 'ledger-10']],
    ['status', { status: 'warning' }, ['order-2']],
    ['search, trimmed and in any case', { search: '  bw100 ' }, ['order-1', 'order-2']],
    ['search on the workflow promise', { search: '快速生成完整画面' }, ['ledger-11', 'ledger-10']],
    ['filters together', { source: 'ledger', status: 'success' }, ['ledger-12']],
    ['nothing', { search: 'nothing like this' }, []],
  ])('filters by %s', (_name, patch, ids) => {
    expect(matchingEntries(entries, { ...INITIAL_VIEW, ...patch }).map((entry) => entry.id)).toEqual(ids);
  });

  it('counts the matches by tone', () => {
    expect(toneCounts(entries)).toEqual({ success: 2, warning: 1, danger: 0, default: 2 });
  });

  it.each([
    [25, 1, 10, { page: 1, pages: 3, rows: 10 }],
    [25, 3, 10, { page: 3, pages: 3, rows: 5 }],
    [25, 9, 10, { page: 3, pages: 3, rows: 5 }],
    [25, 2, 20, { page: 2, pages: 2, rows: 5 }],
    [0, 4, 10, { page: 1, pages: 1, rows: 0 }],
    [50, 1, 50, { page: 1, pages: 1, rows: 50 }],
  ])('%i matches, page %i of size %i', (count, page, size, expected) => {
    const matches = Array.from({ length: count }, (_, index) => ({ id: `e${index}` }) as ActivityEntry);
    const shown = pageOfEntries(matches, page, size);
    expect({ page: shown.page, pages: shown.pages, rows: shown.rows.length }).toEqual(expected);
  });
});
