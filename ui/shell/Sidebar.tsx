// The signed-in sidebar: brand, main navigation with the workbench categories and the
// badges, and the account card with the credit gauge.
import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { Link, NavLink, useLocation } from 'react-router-dom';
import { creditLedgerQuery, tasksQuery } from '../common/queries';
import type { MeProfile } from '../gateway/auth';
import { pruneViewedResults, readViewedResults, subscribeViewedResults } from '../results/viewedResults';
import { TOOL_CATEGORIES } from '../studio/workbenchSections';
import logoUrl from './brushwell-logo.svg';
import { useCategoryTracking } from './categoryTracking';
import { creditGauge, newResultCount, resultIds, runningTaskCount } from './sidebarModel';

export interface SidebarProps {
  me: MeProfile;
  contentRef: RefObject<HTMLElement | null>;
  onSignOut: () => void;
  isSigningOut: boolean;
}

const WORKBENCH_PATH = '/workbench';

function navClass({ isActive }: { isActive: boolean }): string {
  return `sidebar__entry${isActive ? ' sidebar__entry--active' : ''}`;
}

function Badge({ count, label }: { count: number; label: string }) {
  if (count <= 0) return null;
  return (
    <span className="sidebar__badge" role="img" aria-label={label}>
      {count}
    </span>
  );
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, index) => id === b[index]);
}

/** The viewed-results list as the sidebar keeps it, re-read on every announced change. */
function useViewedResults(): [string[], Dispatch<SetStateAction<string[]>>] {
  const [viewed, setViewed] = useState<string[]>(() => readViewedResults());
  useEffect(() => {
    const stop = subscribeViewedResults((ids) => setViewed(ids));
    // Any change of local storage made by another window re-reads the list.
    const onStorage = () => setViewed(readViewedResults());
    window.addEventListener('storage', onStorage);
    return () => {
      stop();
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  return [viewed, setViewed];
}

export function Sidebar({ me, contentRef, onSignOut, isSigningOut }: SidebarProps) {
  const { pathname, search } = useLocation();
  const section = new URLSearchParams(search).get('section');

  const tasks = useQuery(tasksQuery());
  const ledger = useQuery(creditLedgerQuery());
  const [viewed, setViewed] = useViewedResults();

  // The list is polled every few seconds and usually comes back as the same object: what is
  // read from it is worked out once per list, not on every poll.
  const results = useMemo(() => new Set(resultIds(tasks.data)), [tasks.data]);
  // Each received task list prunes the viewed results to the results it still holds. The
  // sidebar's copy changes only when the pruned list does.
  useEffect(() => {
    if (tasks.data === undefined) return;
    const kept = pruneViewedResults(results);
    setViewed((current) => (sameIds(current, kept) ? current : kept));
  }, [tasks.data, tasks.dataUpdatedAt, results, setViewed]);

  const [highlighted, setHighlighted] = useState<string | null>(section);
  useEffect(() => {
    if (section !== null) setHighlighted(section);
    else if (pathname !== WORKBENCH_PATH) setHighlighted(null);
  }, [pathname, section]);
  const follow = useCallback((key: string) => setHighlighted(key), []);
  useCategoryTracking(pathname === WORKBENCH_PATH, contentRef, follow);

  const running = useMemo(() => runningTaskCount(tasks.data), [tasks.data]);
  const fresh = useMemo(() => newResultCount(tasks.data, viewed), [tasks.data, viewed]);
  const gauge = creditGauge(Number(me.credit_balance ?? 0), ledger.data);

  return (
    <aside className="sidebar">
      <div className="sidebar__brand">
        <img className="sidebar__logo" src={logoUrl} alt="Brushwell" width={220} height={64} />
        <p className="sidebar__note">把灵感、生成与成果整理在同一处，让每次创作都更顺手。</p>
      </div>

      <nav className="sidebar__nav" aria-label="主导航">
        <ul className="sidebar__list">
          <li>
            <NavLink to={WORKBENCH_PATH} className={navClass}>
              <span className="sidebar__entry-label">创作台</span>
            </NavLink>
            <ul className="sidebar__categories" aria-label="工作台能力列表">
              {TOOL_CATEGORIES.map((category) => {
                const active = highlighted === category.key;
                return (
                  <li key={category.key}>
                    <Link
                      to={`${WORKBENCH_PATH}?section=${category.key}`}
                      className={`sidebar__entry sidebar__entry--category${active ? ' sidebar__entry--active' : ''}`}
                      aria-current={active ? 'true' : undefined}
                    >
                      <span className="sidebar__entry-label">{category.title}</span>
                    </Link>
                  </li>
                );
              })}
            </ul>
          </li>
          <li>
            <NavLink to="/tasks" className={navClass}>
              <span className="sidebar__entry-label">进度</span>
              <Badge count={running} label={`${running} 项创作正在进行`} />
            </NavLink>
          </li>
          <li>
            <NavLink to="/results" className={navClass}>
              <span className="sidebar__entry-label">作品</span>
              <Badge count={fresh} label={`${fresh} 个新作品待查看`} />
            </NavLink>
          </li>
          <li>
            <NavLink to="/account" className={navClass}>
              <span className="sidebar__entry-label">权益</span>
            </NavLink>
          </li>
        </ul>
      </nav>

      <div className="sidebar__account">
        <Link to="/account" className="account-card" aria-label="打开权益页面">
          <span className="account-card__caption">账号</span>
          <strong className="account-card__name">{me.username}</strong>
          <span className="account-card__email">{me.email}</span>
          <span className="account-card__credits">
            <span className="account-card__credits-caption">积分</span>
            <span className="account-card__credits-value">
              {gauge.balance}
              {gauge.capacity > 0 ? ` / ${gauge.capacity}` : ''}
            </span>
          </span>
          <span className="account-card__gauge" aria-hidden="true">
            <span className="account-card__gauge-fill" style={{ width: `${gauge.percent}%` }} />
          </span>
        </Link>
        <button type="button" className="sidebar__sign-out" onClick={onSignOut} disabled={isSigningOut}>
          退出登录
        </button>
      </div>
    </aside>
  );
}
