// Buying a credit package: create the order at the gateway, open its payment page in a
// window of its own, check the order, and reload what the purchase changes. The client
// learns the outcome only from the gateway's order records.
import { explainHostFailure, type FailureRule } from '../common/hostFailure';
import type { StatusBanner } from '../common/statusBanner';
import {
  createPaymentOrder,
  getPaymentOrder,
  normalizeOrderStatus,
  type CreditPackage,
  type PaymentOrder,
} from '../gateway/billing';
import {
  closeWindow,
  createWindow,
  findWindow,
  onWindowDestroyed,
  type WindowHandle,
  type WindowOptions,
} from '../native/shell';

export const PAYMENT_CHANNEL = 'alipay';
export const PAYMENT_WINDOW_TITLE = '支付订单';
export const PAYMENT_WINDOW_WIDTH = 1120;
export const PAYMENT_WINDOW_HEIGHT = 860;
export const PAYMENT_OPEN_FAILED_TITLE = '支付页打开失败';

/** Why the payment window did not open, for the host's wording of it (lower case). */
export const PAYMENT_OPEN_FAILURE_TEXTS = {
  badAddress: '服务端返回的支付地址无效，无法打开支付页面。请稍后重试，或联系客服。',
  other: '支付页面没有打开，订单已创建。请稍后在本页重试；如果一直出现，请联系客服。',
} as const;
const PAYMENT_OPEN_RULES: readonly FailureRule[] = [
  [/http or https address|only show https addresses/, PAYMENT_OPEN_FAILURE_TEXTS.badAddress],
];

/** The window shell operations the flow needs. */
export interface PaymentWindows {
  findWindow(label: string): Promise<WindowHandle | null>;
  closeWindow(label: string): Promise<void>;
  createWindow(label: string, options: WindowOptions): Promise<WindowHandle>;
  /** Calls `listener` when the window closes; returns the function that stops listening. */
  onWindowDestroyed(label: string, listener: () => void): () => void;
}

export interface PaymentGateway {
  createPaymentOrder(packageId: CreditPackage['id'], channel: string): Promise<PaymentOrder>;
  getPaymentOrder(id: PaymentOrder['id']): Promise<PaymentOrder>;
}

export const nativePaymentWindows: PaymentWindows = { findWindow, closeWindow, createWindow, onWindowDestroyed };
const liveGateway: PaymentGateway = { createPaymentOrder, getPaymentOrder };

/** What the flow changes outside itself. Each reload resolves when its load has ended. */
export interface PaymentFlowDeps {
  reloadSession: () => Promise<void>;
  reloadLedger: () => Promise<void>;
  reloadOrders: () => Promise<void>;
  setBanner: (banner: StatusBanner | null) => void;
  gateway?: PaymentGateway;
  windows?: PaymentWindows;
}

export type PaymentCheckDeps = Pick<PaymentFlowDeps, 'reloadSession' | 'reloadLedger' | 'reloadOrders' | 'gateway'>;

export function paymentWindowLabel(orderId: PaymentOrder['id']): string {
  return `payment-${orderId}`;
}

// A creation-failed notification carries text or a structured value.
function payloadMessage(payload: unknown): string {
  if (typeof payload === 'string') return payload;
  try {
    return JSON.stringify(payload) ?? String(payload);
  } catch {
    return String(payload);
  }
}

async function closeAndWait(windows: PaymentWindows, label: string): Promise<void> {
  let stopListening = () => {};
  const closed = new Promise<void>((resolve) => {
    stopListening = windows.onWindowDestroyed(label, resolve);
  });
  try {
    await windows.closeWindow(label);
    if (await windows.findWindow(label)) await closed;
  } finally {
    stopListening();
  }
}

/**
 * Shows the payment page in the window "payment-{id}", replacing a window of that label
 * that is still open. Resolves once the window exists; fails when it cannot be made.
 */
export async function openPaymentWindow(
  payUrl: string,
  orderId: PaymentOrder['id'],
  windows: PaymentWindows = nativePaymentWindows,
): Promise<void> {
  const label = paymentWindowLabel(orderId);
  if (await windows.findWindow(label)) await closeAndWait(windows, label);
  try {
    await windows.createWindow(label, {
      url: payUrl,
      title: PAYMENT_WINDOW_TITLE,
      width: PAYMENT_WINDOW_WIDTH,
      height: PAYMENT_WINDOW_HEIGHT,
      center: true,
      resizable: true,
      focus: true,
    });
  } catch (payload) {
    throw payload instanceof Error ? payload : new Error(payloadMessage(payload));
  }
}

/**
 * One status check: reloads the order list and, when the order is paid, the session and
 * the ledger. Resolves with the order when it is paid, else null; never fails.
 */
export async function checkPaymentOrder(orderId: PaymentOrder['id'], deps: PaymentCheckDeps): Promise<PaymentOrder | null> {
  const gateway = deps.gateway ?? liveGateway;
  try {
    const order = normalizeOrderStatus(await gateway.getPaymentOrder(orderId));
    await deps.reloadOrders();
    if (order.status !== 'paid') return null;
    await deps.reloadSession();
    await deps.reloadLedger();
    return order;
  } catch {
    return null;
  }
}

/**
 * Checks the order once more when its payment window closes: the check right after
 * opening usually runs before the user has paid.
 */
function checkWhenClosed(windows: PaymentWindows, orderId: PaymentOrder['id'], deps: PaymentCheckDeps): void {
  const stop = windows.onWindowDestroyed(paymentWindowLabel(orderId), () => {
    stop();
    void checkPaymentOrder(orderId, deps);
  });
}

function hasPayUrl(order: PaymentOrder): order is PaymentOrder & { pay_url: string } {
  return typeof order.pay_url === 'string' && order.pay_url.trim() !== '';
}

/**
 * The flow behind a package's "购买". Resolves with the new order when the flow has ended;
 * fails when the order cannot be created (nothing else happens then) or its payment
 * page cannot be opened (the banner says so).
 */
export async function buyPackage(
  packageId: CreditPackage['id'],
  channel: string,
  deps: PaymentFlowDeps,
): Promise<PaymentOrder> {
  const gateway = deps.gateway ?? liveGateway;
  const windows = deps.windows ?? nativePaymentWindows;

  const order = normalizeOrderStatus(await gateway.createPaymentOrder(packageId, channel));
  await deps.reloadSession();
  await deps.reloadLedger();

  if (hasPayUrl(order)) {
    try {
      await openPaymentWindow(order.pay_url, order.id, windows);
    } catch (failure) {
      deps.setBanner({
        tone: 'danger',
        title: PAYMENT_OPEN_FAILED_TITLE,
        ...explainHostFailure(failure, PAYMENT_OPEN_RULES, PAYMENT_OPEN_FAILURE_TEXTS.other),
      });
      throw failure;
    }
    checkWhenClosed(windows, order.id, deps);
    void checkPaymentOrder(order.id, deps);
  }

  await deps.reloadSession();
  await deps.reloadOrders();
  return order;
}
