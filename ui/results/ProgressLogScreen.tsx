// Route "/tasks": the progress log. Payment orders and credits ledger entries as one
// time-ordered list of events, with search, filters, paging and expandable rows. It loads
// nothing itself: the shell hands over the data and the refresh.
//
// Props handed by the shell:
// - `orders`: the payment orders, each passed through `normalizeOrderStatus` (PaymentOrder[]).
// - `ledger`: the credits ledger, empty until loaded (LedgerEntry[]).
// - `isRefreshing`: true while the orders or the ledger are loading.
// - `onRefresh`: reloads the orders, then the ledger, then the session; resolves when done.
import { useMemo, useState, type MouseEvent } from 'react';
import { displayTime } from '../common/displayTime';
import type { LedgerEntry, PaymentOrder } from '../gateway/billing';
import {
  INITIAL_VIEW,
  PAGE_SIZES,
  buildActivityEntries,
  eventOptions,
  matchingEntries,
  pageOfEntries,
  toneCounts,
  type ActivityEntry,
  type LogView,
  type SourceFilter,
  type StatusFilter,
  type TimeOrder,
} from './activityLog';
import './results.css';

export interface ProgressLogScreenProps {
  orders: readonly PaymentOrder[];
  ledger: readonly LedgerEntry[];
  isRefreshing: boolean;
  onRefresh: () => Promise<void>;
}

const ROW_HINT = '点击展开查看详细信息';

export function ProgressLogScreen({ orders, ledger, isRefreshing, onRefresh }: ProgressLogScreenProps) {
  const [view, setView] = useState<LogView>(INITIAL_VIEW);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());

  const entries = useMemo(() => buildActivityEntries(orders, ledger), [orders, ledger]);
  const events = useMemo(() => {
    const options = eventOptions(entries);
    // A chosen event that the new data no longer has stays selectable (and selected).
    if (view.event !== 'all' && !options.some((option) => option.key === view.event)) {
      options.push({ key: view.event, label: view.event });
    }
    return options;
  }, [entries, view.event]);
  const { search, source, event, status, order } = view;
  const matches = useMemo(
    () => matchingEntries(entries, { ...INITIAL_VIEW, search, source, event, status, order }),
    [entries, search, source, event, status, order],
  );
  const counts = useMemo(() => toneCounts(matches), [matches]);
  const shown = pageOfEntries(matches, view.page, view.pageSize);

  // Any change of the search, a filter, the order or the page size starts at page 1.
  const change = (patch: Partial<Omit<LogView, 'page'>>) => setView((current) => ({ ...current, ...patch, page: 1 }));
  const clearFilters = () => {
    setView(INITIAL_VIEW);
    setExpanded(new Set());
  };
  const toggle = (id: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <section className="log-panel" aria-labelledby="log-title">
      <div className="log-panel__top">
        <header className="log-header">
          <div className="log-header__intro">
            <div className="log-header__title-row">
              <h1 id="log-title" className="log-header__title">
                进度日志
              </h1>
              <span className="log-header__tag">Log Console</span>
            </div>
            <p className="log-header__note">随时查看积分变化与订单进展，重要动态都会清晰记录在这里。</p>
          </div>
          <div className="log-header__actions">
            <button type="button" className="button button--secondary" onClick={clearFilters}>
              清空筛选
            </button>
            <button
              type="button"
              className="button button--primary"
              onClick={() => void onRefresh().catch(() => undefined)}
              disabled={isRefreshing}
            >
              {isRefreshing ? '刷新中...' : '刷新日志'}
            </button>
          </div>
        </header>

        <ul className="log-summary" aria-label="日志摘要">
          <li className="log-pill log-pill--all">{`${matches.length} 条结果`}</li>
          <li className="log-pill log-pill--success">{`${counts.success} 成功`}</li>
          <li className="log-pill log-pill--warning">{`${counts.warning} 风险`}</li>
          <li className="log-pill log-pill--danger">{`${counts.danger} 失败`}</li>
          <li className="log-pill log-pill--default">{`${counts.default} 常规`}</li>
        </ul>

        <div className="log-toolbar">
          <input
            type="search"
            className="field__input log-toolbar__search"
            placeholder="搜索事件、订单号、任务说明"
            aria-label="搜索事件、订单号、任务说明"
            value={view.search}
            onChange={(changed) => change({ search: changed.target.value })}
          />
          <select
            className="field__input field__input--select log-toolbar__size"
            aria-label="每页条数"
            value={view.pageSize}
            onChange={(changed) => change({ pageSize: Number(changed.target.value) })}
          >
            {PAGE_SIZES.map((size) => (
              <option key={size} value={size}>{`${size} 条/页`}</option>
            ))}
          </select>
        </div>

        <div className="log-filters">
          <select
            className="field__input field__input--select"
            aria-label="时间排序"
            value={view.order}
            onChange={(changed) => change({ order: changed.target.value as TimeOrder })}
          >
            <option value="desc">最近优先</option>
            <option value="asc">最早优先</option>
          </select>
          <select
            className="field__input field__input--select"
            aria-label="来源筛选"
            value={view.source}
            onChange={(changed) => change({ source: changed.target.value as SourceFilter })}
          >
            <option value="all">全部来源</option>
            <option value="order">充值订单</option>
            <option value="ledger">积分流水</option>
          </select>
          <select
            className="field__input field__input--select"
            aria-label="事件筛选"
            value={view.event}
            onChange={(changed) => change({ event: changed.target.value })}
          >
            <option value="all">全部事件</option>
            {events.map((option) => (
              <option key={option.key} value={option.key}>
                {option.label}
              </option>
            ))}
          </select>
          <select
            className="field__input field__input--select"
            aria-label="状态筛选"
            value={view.status}
            onChange={(changed) => change({ status: changed.target.value as StatusFilter })}
          >
            <option value="all">全部状态</option>
            <option value="success">成功 / 入账</option>
            <option value="warning">取消 / 异常</option>
            <option value="danger">失败 / 返还</option>
            <option value="default">普通记录</option>
          </select>
        </div>
      </div>

      <div className="log-list">
        {shown.rows.length === 0 ? (
          <p className="log-list__empty">当前筛选条件下没有日志记录。</p>
        ) : (
          <ul className="log-list__rows">
            {shown.rows.map((entry) => (
              <LogRow key={entry.id} entry={entry} expanded={expanded.has(entry.id)} onToggle={toggle} />
            ))}
          </ul>
        )}
      </div>

      <footer className="log-footer">
        <p className="log-footer__position">{`第 ${shown.page} / ${shown.pages} 页，共 ${matches.length} 条`}</p>
        <div className="log-footer__buttons">
          <button
            type="button"
            className="button button--secondary"
            disabled={shown.page <= 1}
            onClick={() => setView((current) => ({ ...current, page: Math.max(1, shown.page - 1) }))}
          >
            上一页
          </button>
          <button
            type="button"
            className="button button--secondary"
            disabled={shown.page >= shown.pages}
            onClick={() => setView((current) => ({ ...current, page: Math.min(shown.pages, shown.page + 1) }))}
          >
            下一页
          </button>
        </div>
      </footer>
    </section>
  );
}

function LogRow({ entry, expanded, onToggle }: { entry: ActivityEntry; expanded: boolean; onToggle: (id: string) => void }) {
  const detailsId = `log-row-${entry.id}-details`;
  const onRowClick = () => {
    // Selecting text (an order number, say) is not a click on the row.
    if (window.getSelection()?.toString()) return;
    onToggle(entry.id);
  };
  const onButtonClick = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    onToggle(entry.id);
  };
  return (
    <li className={`log-row log-row--${entry.tone}${expanded ? ' log-row--open' : ''}`} onClick={onRowClick}>
      <div className="log-row__cells">
        <div className="log-row__cell log-row__time">
          <strong>{displayTime(entry.time)}</strong>
          <span>{entry.timeDetail}</span>
        </div>
        <div className="log-row__cell log-row__source">
          <strong>{entry.sourceLabel}</strong>
          <span>{entry.sourceDetail}</span>
        </div>
        <div className="log-row__cell log-row__main">
          <strong>{entry.title}</strong>
          <span>{ROW_HINT}</span>
        </div>
        <div className="log-row__cell log-row__side">
          <span className={`log-pill log-pill--${entry.tone}`}>{entry.value}</span>
          <span className={`log-pill log-pill--${entry.tone} log-pill--small`}>{entry.statusDetail}</span>
        </div>
        <div className="log-row__cell log-row__action">
          <button
            type="button"
            className="button button--secondary log-row__toggle"
            aria-expanded={expanded}
            aria-controls={expanded ? detailsId : undefined}
            onClick={onButtonClick}
          >
            {expanded ? '收起详情' : '展开详情'}
          </button>
        </div>
      </div>
      {expanded ? (
        <ul className="log-row__details" id={detailsId}>
          {entry.expandedLines.map((line, index) => (
            <li key={index}>{line}</li>
          ))}
        </ul>
      ) : null}
    </li>
  );
}
