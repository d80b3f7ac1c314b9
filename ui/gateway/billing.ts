// Credits and money: packages, payment orders, coupons and the credits ledger.
import { gatewayBaseUrl } from './config';
import { gatewayListRequest, gatewayRequest, readJsonAnswer, requireListAnswer, withSession } from './core';
import { transportFetch } from './transport';

export interface CreditPackage {
  id: string | number;
  name: string;
  credits: number;
  bonus_credits?: number;
  price: number | string;
  description?: string;
  is_enabled: boolean;
  sort_order: number;
}

export interface PackageSnapshot {
  name?: string;
  [member: string]: unknown;
}

export type PaymentOrderStatus = 'paid' | 'failed' | 'cancelled' | 'expired' | 'pending' | string;

export interface PaymentOrder {
  id: string | number;
  status: PaymentOrderStatus;
  amount: number | string;
  credits: number;
  package_snapshot?: PackageSnapshot | null;
  out_trade_no?: string | null;
  platform_trade_no?: string | null;
  pay_url?: string | null;
  created_at: string;
  updated_at: string;
  paid_at?: string | null;
}

export interface LedgerEntry {
  id: string | number;
  reason: string;
  delta: number;
  note: string | null;
  task_id?: string | null;
  actor_type?: string | null;
  actor_id?: string | null;
  payment_order_id?: string | number | null;
  created_at: string;
}

export type PaymentChannel = 'alipay';

/** A pending order is read as cancelled; every other status and member stays as received. */
export function normalizeOrderStatus<T extends PaymentOrder>(order: T): T {
  if (order && order.status === 'pending') return { ...order, status: 'cancelled' };
  return order;
}

const DEFAULT_PACKAGE_DESCRIPTION = '标准积分套餐';

/** The packages to offer: enabled ones only, by ascending `sort_order`. */
export function offeredCreditPackages(packages: readonly CreditPackage[]): CreditPackage[] {
  return packages.filter((item) => item.is_enabled === true).sort((a, b) => a.sort_order - b.sort_order);
}

export function creditPackageDescription(item: CreditPackage): string {
  return item.description ? item.description : DEFAULT_PACKAGE_DESCRIPTION;
}

/** Public list of credit packages: a plain GET without any header, usable while signed out. */
export async function listCreditPackages(): Promise<CreditPackage[]> {
  const response = await transportFetch(`${gatewayBaseUrl}/api/v1/packages`, { method: 'GET' });
  return requireListAnswer<CreditPackage>(await readJsonAnswer(response));
}

export async function createPaymentOrder(
  package_id: CreditPackage['id'],
  payment_channel: PaymentChannel | string = 'alipay',
): Promise<PaymentOrder> {
  const order = await withSession((session) =>
    gatewayRequest<PaymentOrder>(
      session,
      'POST',
      '/api/v1/payments/orders',
      { package_id, payment_channel },
      'payments.create-order',
    ),
  );
  return normalizeOrderStatus(order);
}

export async function getPaymentOrder(id: PaymentOrder['id']): Promise<PaymentOrder> {
  const path = `/api/v1/payments/orders/${encodeURIComponent(String(id))}`;
  const order = await withSession((session) => gatewayRequest<PaymentOrder>(session, 'GET', path));
  return normalizeOrderStatus(order);
}

export async function listPaymentOrders(): Promise<PaymentOrder[]> {
  const orders = await withSession((session) => gatewayListRequest<PaymentOrder>(session, '/api/v1/payments/orders'));
  return orders.map((order) => normalizeOrderStatus(order));
}

/** Redeems a coupon code (already trimmed and upper-cased by the form). */
export function redeemCoupon(code: string): Promise<unknown> {
  return withSession((session) =>
    gatewayRequest(session, 'POST', '/api/v1/coupons/redeem', { code }, 'coupons.redeem'),
  );
}

export function listCreditLedger(): Promise<LedgerEntry[]> {
  return withSession((session) => gatewayListRequest<LedgerEntry>(session, '/api/v1/credits/ledger'));
}
