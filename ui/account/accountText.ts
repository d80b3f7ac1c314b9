// Texts of the account page derived from the profile and the packages.
import type { CreditPackage } from '../gateway/billing';

const STATUS_LABELS: Readonly<Record<string, string>> = {
  active: '正常使用',
  enabled: '正常使用',
  verified: '正常使用',
  pending: '待完成',
  inactive: '未激活',
  suspended: '已暂停',
  disabled: '已禁用',
  banned: '已限制',
};

const UNKNOWN_STATUS = '未知状态';

/** The badge text of the profile's `status`; an unknown status is shown as received. */
export function accountStatusLabel(status: unknown): string {
  if (typeof status !== 'string' || status === '') return UNKNOWN_STATUS;
  const known = STATUS_LABELS[status.toLowerCase()];
  return Object.hasOwn(STATUS_LABELS, status.toLowerCase()) ? known : status;
}

/** The bonus on top of the package's credits, or 0 when there is none. */
export function packageBonus(item: Pick<CreditPackage, 'bonus_credits'>): number {
  const bonus = Number(item.bonus_credits ?? 0);
  return Number.isFinite(bonus) ? bonus : 0;
}

/** "{credits} 积分", with the bonus added in when there is one. */
export function packageCreditsText(item: Pick<CreditPackage, 'credits' | 'bonus_credits'>): string {
  const bonus = packageBonus(item);
  if (bonus === 0) return `${item.credits} 积分`;
  return `${Number(item.credits) + bonus} 积分`;
}
