// Route "/account": the account page. Upper band: the creation history with its heatmap
// and the identity panel; lower band: the shop (coupon card and credit packages); at the
// foot a small settings row (download folder, finish notifications, sign-out).
//
// Props handed by the shell:
// - `me`: the signed-in user's profile (MeProfile).
// - `downloadDir`: the default download directory, or null.
// - `tasks`: the account task list ("account-tasks"), empty until loaded (TaskRecord[]).
// - `packages`: the credit packages, empty until loaded (CreditPackage[]).
// - `ledger`: the credits ledger, empty until loaded (LedgerEntry[]).
// - `finishNotifications`: the "完成通知" switch, or null while it is unknown.
// - `onSetFinishNotifications(enabled)`: stores the switch; rejects with the failure.
// - `isChoosingDownloadDir`: true while the folder dialog runs.
// - `onChooseDownloadDir()`: asks for a folder and reloads the download directory.
// - `onSignOut()`: signs out; the shell then shows the sign-in screen.
// - `onCreatePaymentOrder(packageId, channel)`: the payment flow; resolves with the order
//   when it has ended, rejects with its failure (which the page does not show).
// - `onRedeemCoupon(code)`: redeems a coupon, reloads session and ledger twice; rejects with the failure.
import { useId, useMemo, useState, type ReactNode } from 'react';
import type { MeProfile } from '../gateway/auth';
import {
  creditPackageDescription,
  offeredCreditPackages,
  type CreditPackage,
  type LedgerEntry,
  type PaymentOrder,
} from '../gateway/billing';
import type { TaskRecord } from '../gateway/tasks';
import { accountStatusLabel, packageBonus, packageCreditsText } from './accountText';
import { CouponCard } from './CouponCard';
import { CreationHeatmap } from './CreationHeatmap';
import { buildCreationHeatmap } from './heatmap';
import { PAYMENT_CHANNEL } from './payments';
import './account.css';

export interface AccountScreenProps {
  me: MeProfile;
  downloadDir: string | null;
  tasks: readonly TaskRecord[];
  packages: readonly CreditPackage[];
  ledger: readonly LedgerEntry[];
  finishNotifications: boolean | null;
  onSetFinishNotifications: (enabled: boolean) => Promise<void>;
  isChoosingDownloadDir: boolean;
  onChooseDownloadDir: () => Promise<void>;
  onSignOut: () => Promise<void>;
  onCreatePaymentOrder: (packageId: CreditPackage['id'], channel: string) => Promise<PaymentOrder>;
  onRedeemCoupon: (code: string) => Promise<unknown>;
}

export function AccountScreen(props: AccountScreenProps) {
  const { me, tasks, packages } = props;
  // "Today" is taken again whenever the task list changes.
  const heatmap = useMemo(() => buildCreationHeatmap(tasks, Date.now()), [tasks]);
  const offered = useMemo(() => offeredCreditPackages(packages), [packages]);

  return (
    <div className="account-page">
      <h1 className="visually-hidden">权益</h1>
      <div className="account-page__top">
        <HistoryCard>
          <CreationHeatmap heatmap={heatmap} />
        </HistoryCard>
        <IdentityPanel me={me} />
      </div>
      <Shop packages={offered} onCreatePaymentOrder={props.onCreatePaymentOrder} onRedeemCoupon={props.onRedeemCoupon} />
      <SettingsRow
        downloadDir={props.downloadDir}
        finishNotifications={props.finishNotifications}
        onSetFinishNotifications={props.onSetFinishNotifications}
        isChoosingDownloadDir={props.isChoosingDownloadDir}
        onChooseDownloadDir={props.onChooseDownloadDir}
        onSignOut={props.onSignOut}
      />
    </div>
  );
}

function HistoryCard({ children }: { children: ReactNode }) {
  const titleId = useId();
  return (
    <section className="history-card" aria-labelledby={titleId}>
      <div className="history-card__head">
        <span className="tag">History</span>
        <h2 id={titleId} className="account-page__heading">
          创作历史
        </h2>
        <p className="history-card__note">用时间热力图回看过去一年的创作足迹，灵感起伏一眼可见。</p>
      </div>
      {children}
    </section>
  );
}

function IdentityPanel({ me }: { me: MeProfile }) {
  return (
    <aside className="identity-panel" aria-label="账号信息">
      <div className="identity-panel__top">
        <span className="tag tag--on-dark">Account</span>
        <span className="identity-panel__status">{accountStatusLabel(me.status)}</span>
      </div>
      <div className="identity-panel__who">
        <h2 className="identity-panel__name">{me.username}</h2>
        <p className="identity-panel__email">{me.email}</p>
      </div>
      <div className="identity-panel__tiles">
        <div className="identity-tile">
          <span className="identity-tile__caption">当前积分</span>
          <strong className="identity-tile__value">{String(me.credit_balance)}</strong>
        </div>
        <div className="identity-tile">
          <span className="identity-tile__caption">活跃任务</span>
          <strong className="identity-tile__value">{String(me.active_tasks)}</strong>
        </div>
      </div>
    </aside>
  );
}

interface ShopProps {
  packages: readonly CreditPackage[];
  onCreatePaymentOrder: AccountScreenProps['onCreatePaymentOrder'];
  onRedeemCoupon: AccountScreenProps['onRedeemCoupon'];
}

function Shop({ packages, onCreatePaymentOrder, onRedeemCoupon }: ShopProps) {
  const titleId = useId();
  return (
    <section className="shop" aria-labelledby={titleId}>
      <div className="shop__head">
        <h2 id={titleId} className="account-page__heading">
          购买积分
        </h2>
        <span className="shop__count">{packages.length} 个套餐</span>
      </div>
      <CouponCard onRedeemCoupon={onRedeemCoupon} />
      {packages.length === 0 ? (
        <p className="shop__empty">当前没有可购买的积分套餐。</p>
      ) : (
        <div className="package-grid">
          {packages.map((item, index) => (
            <PackageCard key={`${String(item.id)}-${index}`} item={item} onBuy={onCreatePaymentOrder} />
          ))}
        </div>
      )}
    </section>
  );
}

function PackageCard({ item, onBuy }: { item: CreditPackage; onBuy: ShopProps['onCreatePaymentOrder'] }) {
  const bonus = packageBonus(item);
  // The flow reports its own failures (or none, by design); the button stays usable.
  const buy = () => void onBuy(item.id, PAYMENT_CHANNEL).catch(() => undefined);
  return (
    <article className="package-card" aria-label={item.name}>
      <div className="package-card__head">
        <h3 className="package-card__name">{item.name}</h3>
        {bonus !== 0 ? <span className="chip chip--accent">赠送 {String(item.bonus_credits)}</span> : null}
      </div>
      <p className="package-card__credits">{packageCreditsText(item)}</p>
      <p className="package-card__description">{creditPackageDescription(item)}</p>
      <div className="package-card__foot">
        <div className="package-card__price">
          <span className="package-card__price-caption">立即到账</span>
          <strong className="package-card__price-value">￥{String(item.price)}</strong>
        </div>
        <button type="button" className="button button--primary" onClick={buy}>
          购买
        </button>
      </div>
    </article>
  );
}

interface SettingsRowProps {
  downloadDir: string | null;
  finishNotifications: boolean | null;
  onSetFinishNotifications: (enabled: boolean) => Promise<void>;
  isChoosingDownloadDir: boolean;
  onChooseDownloadDir: () => Promise<void>;
  onSignOut: () => Promise<void>;
}

function SettingsRow({
  downloadDir,
  finishNotifications,
  onSetFinishNotifications,
  isChoosingDownloadDir,
  onChooseDownloadDir,
  onSignOut,
}: SettingsRowProps) {
  const [signingOut, setSigningOut] = useState(false);
  const signOut = async () => {
    setSigningOut(true);
    try {
      await onSignOut();
    } finally {
      setSigningOut(false);
    }
  };
  return (
    <section className="settings-row" aria-label="下载与账号">
      <div className="settings-row__folder">
        <span className="settings-row__caption">下载文件夹</span>
        <span className="settings-row__path" title={downloadDir ?? undefined}>
          {downloadDir ?? '尚未设置下载文件夹'}
        </span>
      </div>
      {/* The folder's own button stays beside it, apart from the switch. */}
      <button
        type="button"
        className="button button--secondary settings-row__change"
        disabled={isChoosingDownloadDir}
        onClick={() => void onChooseDownloadDir().catch(() => undefined)}
      >
        更改
      </button>
      <FinishNotificationSwitch value={finishNotifications} onChange={onSetFinishNotifications} />
      <div className="settings-row__actions">
        <button
          type="button"
          className="button button--secondary settings-row__sign-out"
          disabled={signingOut}
          onClick={() => void signOut().catch(() => undefined)}
        >
          退出登录
        </button>
      </div>
    </section>
  );
}

function FinishNotificationSwitch({
  value,
  onChange,
}: {
  value: boolean | null;
  onChange: (enabled: boolean) => Promise<void>;
}) {
  const id = useId();
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const change = async (enabled: boolean) => {
    setSaving(true);
    setFailed(false);
    try {
      await onChange(enabled);
    } catch {
      setFailed(true);
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="settings-row__notify">
      <label className="settings-row__notify-text" htmlFor={id}>
        <span className="settings-row__caption">完成通知</span>
        <span className={failed ? 'settings-row__notify-note settings-row__notify-note--failed' : 'settings-row__notify-note'}>
          {failed ? '设置未能保存，请稍后重试。' : '窗口不在前台时，作品完成会通过系统通知提醒你'}
        </span>
      </label>
      <input
        id={id}
        type="checkbox"
        role="switch"
        className="switch"
        checked={value === true}
        disabled={value === null || saving}
        onChange={(event) => void change(event.target.checked)}
      />
    </div>
  );
}
