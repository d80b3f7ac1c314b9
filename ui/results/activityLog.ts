// The progress log's rows: payment orders and credits ledger entries merged into one
// time-ordered list of events, then searched, filtered, ordered and paged. Pure.
import { parseGatewayTime } from '../common/displayTime';
import { findPresentation } from '../common/tools/presentation';
import { normalizeOrderStatus, type LedgerEntry, type PaymentOrder } from '../gateway/billing';

export type Tone = 'success' | 'warning' | 'danger' | 'default';
export type ActivitySource = 'order' | 'ledger';

export interface ActivityEntry {
  id: string;
  title: string;
  detail: string;
  value: string;
  time: string;
  timeDetail: string;
  tone: Tone;
  source: ActivitySource;
  sourceLabel: string;
  sourceDetail: string;
  categoryKey: string;
  categoryLabel: string;
  statusDetail: string;
  searchableText: string;
  expandedLines: string[];
}

export type TimeOrder = 'desc' | 'asc';
export type SourceFilter = 'all' | ActivitySource;
export type StatusFilter = 'all' | Tone;

export interface LogView {
  search: string;
  source: SourceFilter;
  /** "all" or a category key. */
  event: string;
  status: StatusFilter;
  order: TimeOrder;
  page: number;
  pageSize: number;
}

export const PAGE_SIZES = [10, 20, 50] as const;

export const INITIAL_VIEW: LogView = {
  search: '',
  source: 'all',
  event: 'all',
  status: 'all',
  order: 'desc',
  page: 1,
  pageSize: 10,
};

const ORDER_LABELS: Readonly<Record<string, string>> = {
  paid: '已到账',
  failed: '支付失败',
  cancelled: '已取消',
  expired: '已过期',
};

const LEDGER_TITLES: Readonly<Record<string, string>> = {
  task_consume: '任务扣减',
  task_refund: '任务返还',
  admin_adjust: '后台调整',
  recharge: '充值到账',
  payment: '充值到账',
  coupon_redeem: '兑换码入账',
};

const WORKFLOW_NOTE = 'workflow:';
const REFUND_NOTE = 'task_refund:';
const COUPON_NOTE = '优惠码兑换：';

function labelOf(table: Readonly<Record<string, string>>, key: string): string {
  return Object.hasOwn(table, key) ? table[key] : key;
}

/** A member as text; absent members are empty. */
function text(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

function present(value: unknown): boolean {
  return text(value) !== '';
}

function firstPresent(...values: unknown[]): string {
  return text(values.find(present));
}

export function orderStatusLabel(status: string): string {
  return labelOf(ORDER_LABELS, status);
}

export function ledgerTitle(reason: string): string {
  return labelOf(LEDGER_TITLES, reason);
}

/** The coupon code a note carries ("优惠码兑换：CODE"), trimmed; none for a blank code. */
function couponCode(note: string | null | undefined): string | null {
  if (typeof note !== 'string' || !note.startsWith(COUPON_NOTE)) return null;
  const code = note.slice(COUPON_NOTE.length).trim();
  return code === '' ? null : code;
}

export function ledgerDetail(note: string | null | undefined): string {
  if (note === null || note === undefined || note === '') return '系统记录';
  if (note.startsWith(WORKFLOW_NOTE)) {
    const key = note.slice(WORKFLOW_NOTE.length);
    const presentation = findPresentation(key);
    return `工作流：${presentation ? presentation.promise : key}`;
  }
  if (note.startsWith(REFUND_NOTE)) return `返还积分：${note.slice(REFUND_NOTE.length)}`;
  const code = couponCode(note);
  return code !== null ? `兑换码：${code}` : note;
}

function orderEntry(received: PaymentOrder): ActivityEntry {
  const order = normalizeOrderStatus(received);
  const status = text(order.status);
  const label = orderStatusLabel(status);
  const paid = status === 'paid';
  const snapshotName = order.package_snapshot?.name;
  const name = typeof snapshotName === 'string' && snapshotName.trim() !== '' ? snapshotName : '充值订单';
  const title = `${name} ${paid ? '到账' : label}`;
  const detail = `￥${text(order.amount)} · ${text(order.credits)} 积分`;
  const expandedLines = [`订单状态：${label}`, `订单金额：￥${text(order.amount)}`, `积分数量：${text(order.credits)}`];
  if (present(order.out_trade_no)) expandedLines.push(`商户订单号：${text(order.out_trade_no)}`);
  if (present(order.platform_trade_no)) expandedLines.push(`平台流水号：${text(order.platform_trade_no)}`);
  expandedLines.push(`创建时间：${text(order.created_at)}`, `更新时间：${text(order.updated_at)}`);
  return {
    id: `order-${text(order.id)}`,
    title,
    detail,
    value: paid ? `+${text(order.credits)}` : label,
    time: firstPresent(order.paid_at, order.updated_at, order.created_at),
    timeDetail: paid ? '已完成支付' : '订单已关闭',
    tone: paid ? 'success' : 'warning',
    source: 'order',
    sourceLabel: '充值订单',
    sourceDetail: present(order.out_trade_no) ? `单号 ${text(order.out_trade_no)}` : '充值请求记录',
    categoryKey: status,
    categoryLabel: label,
    statusDetail: `${text(order.credits)} 积分`,
    searchableText: [title, detail, label, text(order.out_trade_no), text(order.platform_trade_no)].join(' '),
    expandedLines,
  };
}

function ledgerEntry(item: LedgerEntry, refundedTasks: ReadonlySet<string>): ActivityEntry {
  const reason = text(item.reason);
  const title = ledgerTitle(reason);
  const delta = Number(item.delta);
  const hasTask = present(item.task_id);
  const failedTask = reason === 'task_consume' && delta < 0 && hasTask && refundedTasks.has(text(item.task_id));
  const gain = delta > 0;
  const detail = ledgerDetail(item.note);

  let sourceDetail: string;
  if (reason === 'coupon_redeem') {
    const code = couponCode(item.note);
    sourceDetail = code !== null ? `兑换码 ${code}` : '兑换码入账';
  } else if (hasTask) {
    sourceDetail = `任务 ${text(item.task_id)}`;
  } else if (present(item.actor_id)) {
    sourceDetail = `对象 ${text(item.actor_id)}`;
  } else {
    sourceDetail = '系统账本记录';
  }

  const expandedLines = [
    `记录时间：${text(item.created_at)}`,
    `变动值：${text(item.delta)}`,
    `来源：${present(item.actor_type) ? text(item.actor_type) : 'system'}`,
  ];
  if (hasTask) expandedLines.push(`任务 ID：${text(item.task_id)}`);
  if (present(item.actor_id)) expandedLines.push(`关联对象：${text(item.actor_id)}`);
  if (present(item.note)) expandedLines.push(`原始说明：${text(item.note)}`);

  return {
    id: `ledger-${text(item.id)}`,
    title,
    detail,
    value: gain ? `+${text(item.delta)}` : text(item.delta),
    time: text(item.created_at),
    timeDetail: gain ? '账本入账' : failedTask ? '账本失败返还' : '账本扣减',
    tone: gain ? 'success' : failedTask ? 'danger' : 'default',
    source: 'ledger',
    sourceLabel: '积分流水',
    sourceDetail,
    categoryKey: reason,
    categoryLabel: title,
    statusDetail: gain ? '积分返还完成' : failedTask ? '任务失败，积分已返还' : '积分已扣减',
    searchableText: [title, detail, reason, text(item.note), text(item.actor_type), text(item.actor_id)].join(' '),
    expandedLines,
  };
}

/**
 * Orders entries by time. Entries whose time cannot be read go last in either order;
 * the sort is stable, so equal times keep the list order.
 */
function sortByTime(entries: readonly ActivityEntry[], order: TimeOrder): ActivityEntry[] {
  // Reading each time once keeps large logs cheap to sort.
  const times = new Map(entries.map((entry) => [entry, parseGatewayTime(entry.time)]));
  return [...entries].sort((a, b) => {
    const ta = times.get(a) ?? null;
    const tb = times.get(b) ?? null;
    if (ta === null || tb === null) return ta === null ? (tb === null ? 0 : 1) : -1;
    return order === 'desc' ? tb - ta : ta - tb;
  });
}

/** Every order and ledger item as one row, newest first (orders before ledger items at equal times). */
export function buildActivityEntries(
  orders: readonly PaymentOrder[],
  ledger: readonly LedgerEntry[],
): ActivityEntry[] {
  const refundedTasks = new Set<string>();
  const ordersInLedger = new Set<string>();
  for (const item of ledger) {
    if (item.reason === 'task_refund' && present(item.task_id)) refundedTasks.add(text(item.task_id));
    if (present(item.payment_order_id)) ordersInLedger.add(text(item.payment_order_id));
  }
  const orderEntries = orders
    .filter((order) => !(normalizeOrderStatus(order).status === 'paid' && ordersInLedger.has(text(order.id))))
    .map(orderEntry);
  const ledgerEntries = ledger.map((item) => ledgerEntry(item, refundedTasks));
  return sortByTime(orderEntries.concat(ledgerEntries), 'desc');
}

export interface EventOption {
  key: string;
  label: string;
}

/** One option per category over all entries, in order of first appearance. */
export function eventOptions(entries: readonly ActivityEntry[]): EventOption[] {
  const seen = new Map<string, string>();
  for (const entry of entries) {
    if (!seen.has(entry.categoryKey)) seen.set(entry.categoryKey, entry.categoryLabel);
  }
  return [...seen].map(([key, label]) => ({ key, label }));
}

/** The entries the view's search and filters keep, in the view's time order. */
export function matchingEntries(entries: readonly ActivityEntry[], view: LogView): ActivityEntry[] {
  const needle = view.search.trim().toLowerCase();
  const kept = entries.filter(
    (entry) =>
      (view.source === 'all' || entry.source === view.source) &&
      (view.event === 'all' || entry.categoryKey === view.event) &&
      (view.status === 'all' || entry.tone === view.status) &&
      (needle === '' || entry.searchableText.toLowerCase().includes(needle)),
  );
  // The entries arrive newest first; "desc" keeps that order as it is.
  return view.order === 'desc' ? kept : sortByTime(kept, 'asc');
}

export interface LogPage {
  page: number;
  pages: number;
  rows: ActivityEntry[];
}

/** The page to show: the chosen one, limited to the pages there are. */
export function pageOfEntries(matches: readonly ActivityEntry[], page: number, pageSize: number): LogPage {
  const pages = Math.max(1, Math.ceil(matches.length / pageSize));
  const shown = Math.min(Math.max(1, page), pages);
  return { page: shown, pages, rows: matches.slice((shown - 1) * pageSize, shown * pageSize) };
}

export type ToneCounts = Record<Tone, number>;

export function toneCounts(matches: readonly ActivityEntry[]): ToneCounts {
  const counts: ToneCounts = { success: 0, warning: 0, danger: 0, default: 0 };
  for (const entry of matches) counts[entry.tone] += 1;
  return counts;
}
