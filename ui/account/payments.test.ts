import { describe, expect, it, vi } from 'vitest';
import type { StatusBanner } from '../common/statusBanner';
import type { PaymentOrder } from '../gateway/billing';
import { GatewayError } from '../gateway/core';
import type { WindowOptions } from '../native/shell';
import {
  PAYMENT_OPEN_FAILURE_TEXTS,
  buyPackage,
  checkPaymentOrder,
  type PaymentFlowDeps,
  type PaymentGateway,
  type PaymentWindows,
} from './payments';

const CONNECTION_TEXT = '无法连接创作服务，请检查服务地址、网络连接或稍后重试。';

function order(overrides: Partial<PaymentOrder> = {}): PaymentOrder {
  return {
    id: 'po_7',
    status: 'pending',
    amount: '9.90',
    credits: 100,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:00:00Z',
    pay_url: 'http://127.0.0.1:8787/pay/po_7?token=abc',
    ...overrides,
  };
}

/** A window shell in memory: records what happens in `log`, and lets a test close windows. */
class FakeWindows implements PaymentWindows {
  open = new Set<string>();
  created: Array<{ label: string; options: WindowOptions }> = [];
  createFailure: unknown = undefined;
  closeAllowed = true;
  private listeners = new Map<string, Set<() => void>>();

  constructor(private log: string[]) {}

  async findWindow(label: string) {
    return this.open.has(label) ? { label } : null;
  }

  async closeWindow(label: string) {
    this.log.push(`close ${label}`);
    if (!this.closeAllowed) throw 'shell operation `window.close` is not allowed';
    setTimeout(() => this.userCloses(label), 0);
  }

  async createWindow(label: string, options: WindowOptions) {
    this.log.push(`create ${label}`);
    if (this.createFailure !== undefined) throw this.createFailure;
    this.open.add(label);
    this.created.push({ label, options });
    return { label };
  }

  onWindowDestroyed(label: string, listener: () => void) {
    const set = this.listeners.get(label) ?? new Set();
    this.listeners.set(label, set);
    set.add(listener);
    return () => void set.delete(listener);
  }

  userCloses(label: string) {
    this.open.delete(label);
    for (const listener of [...(this.listeners.get(label) ?? [])]) listener();
  }

  listenerCount(label: string) {
    return this.listeners.get(label)?.size ?? 0;
  }
}

function setup({ created = order(), checked = [order()] as Array<PaymentOrder | Error> } = {}) {
  const log: string[] = [];
  const banners: Array<StatusBanner | null> = [];
  const windows = new FakeWindows(log);
  const answers = [...checked];
  const gateway: PaymentGateway = {
    createPaymentOrder: vi.fn(async (packageId, channel) => {
      log.push(`create-order ${String(packageId)} ${channel}`);
      return created;
    }),
    getPaymentOrder: vi.fn(async (id) => {
      log.push(`get-order ${String(id)}`);
      const answer = answers.length > 1 ? answers.shift()! : answers[0];
      if (answer instanceof Error) throw answer;
      return answer;
    }),
  };
  const reload = (name: string) => async () => void log.push(`reload ${name}`);
  const deps: PaymentFlowDeps = {
    reloadSession: reload('session'),
    reloadLedger: reload('ledger'),
    reloadOrders: reload('orders'),
    setBanner: (banner) => banners.push(banner),
    gateway,
    windows,
  };
  return { log, banners, windows, gateway, deps };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('buyPackage', () => {
  it('creates the order, opens its page in a window of its own, checks it once and reloads', async () => {
    const { log, banners, windows, deps } = setup();
    const result = await buyPackage(2, 'alipay', deps);
    await settle();

    expect(result.status).toBe('cancelled');
    expect(windows.created).toEqual([
      {
        label: 'payment-po_7',
        options: {
          url: 'http://127.0.0.1:8787/pay/po_7?token=abc',
          title: '支付订单',
          width: 1120,
          height: 860,
          center: true,
          resizable: true,
          focus: true,
        },
      },
    ]);
    // The check runs beside the flow's last reloads; each chain keeps its own order.
    expect(log.slice(0, 4)).toEqual(['create-order 2 alipay', 'reload session', 'reload ledger', 'create payment-po_7']);
    const rest = log.slice(4);
    expect(rest.filter((entry) => entry !== 'get-order po_7' && entry !== 'reload orders')).toEqual(['reload session']);
    expect(rest.filter((entry) => entry === 'reload orders')).toHaveLength(2);
    expect(rest.indexOf('get-order po_7')).toBeLessThan(rest.lastIndexOf('reload orders'));
    // A pending order reads as cancelled, even at the check: nothing more is reloaded.
    expect(log.filter((entry) => entry === 'reload ledger')).toHaveLength(1);
    expect(banners).toEqual([]);
  });

  it('checks once more when the payment window closes, and a paid order reloads session and ledger', async () => {
    const { log, windows, deps } = setup({ checked: [order(), order({ status: 'paid', pay_url: null })] });
    await buyPackage(2, 'alipay', deps);
    await settle();
    log.length = 0;

    windows.userCloses('payment-po_7');
    await settle();
    expect(log).toEqual(['get-order po_7', 'reload orders', 'reload session', 'reload ledger']);
    expect(windows.listenerCount('payment-po_7')).toBe(0);

    // Only once per window.
    windows.userCloses('payment-po_7');
    await settle();
    expect(log).toHaveLength(4);
  });

  it('a failed order request ends the flow: no reload, no window, no banner', async () => {
    const { log, banners, windows, gateway, deps } = setup();
    const failure = new GatewayError(500, 'boom');
    vi.mocked(gateway.createPaymentOrder).mockRejectedValueOnce(failure);
    await expect(buyPackage(2, 'alipay', deps)).rejects.toBe(failure);
    await settle();
    expect(log).toEqual([]);
    expect(windows.created).toEqual([]);
    expect(banners).toEqual([]);
  });

  it('an order without pay_url opens nothing and checks nothing, but reloads', async () => {
    const { log, windows, deps } = setup({ created: order({ pay_url: null }) });
    await buyPackage(2, 'alipay', deps);
    await settle();
    expect(windows.created).toEqual([]);
    expect(log).toEqual([
      'create-order 2 alipay',
      'reload session',
      'reload ledger',
      'reload session',
      'reload orders',
    ]);
  });

  const { badAddress, other } = PAYMENT_OPEN_FAILURE_TEXTS;
  it.each([
    ['a text payload, mapped for the user', 'Failed to fetch', { detail: CONNECTION_TEXT }],
    ['an address the host refuses, explained', 'windows may only show http or https addresses', { detail: badAddress, cause: 'windows may only show http or https addresses' }],
    ['plain http away from this computer, explained', 'windows may only show https addresses (plain http only for localhost, 127.0.0.0/8 and ::1)', { detail: badAddress, cause: 'windows may only show https addresses (plain http only for localhost, 127.0.0.0/8 and ::1)' }],
    ['a structured payload, its JSON text as the cause', { code: 'no_display' }, { detail: other, cause: '{"code":"no_display"}' }],
    ['a refused command', 'invalid args `label` for command `window.create`', { detail: other, cause: 'invalid args `label` for command `window.create`' }],
  ])('a window that cannot be created shows the banner: %s', async (_name, payload, texts) => {
    const { log, banners, windows, deps } = setup();
    windows.createFailure = payload;
    await expect(buyPackage(2, 'alipay', deps)).rejects.toBeInstanceOf(Error);
    await settle();
    expect(banners).toEqual([{ tone: 'danger', title: '支付页打开失败', ...texts }]);
    // No check and no further reload.
    expect(log).toEqual(['create-order 2 alipay', 'reload session', 'reload ledger', 'create payment-po_7']);
    expect(windows.listenerCount('payment-po_7')).toBe(0);
  });

  it('replaces a window still open for the same order once it has closed', async () => {
    const { log, windows, deps } = setup();
    windows.open.add('payment-po_7');
    await buyPackage(2, 'alipay', deps);
    expect(log.slice(3, 5)).toEqual(['close payment-po_7', 'create payment-po_7']);
    expect(windows.open.has('payment-po_7')).toBe(true);
  });

  it('a refused close of that window fails the run with the banner', async () => {
    const { log, banners, windows, deps } = setup();
    windows.open.add('payment-po_7');
    windows.closeAllowed = false;
    await expect(buyPackage(2, 'alipay', deps)).rejects.toBeDefined();
    expect(banners).toEqual([
      { tone: 'danger', title: '支付页打开失败', detail: PAYMENT_OPEN_FAILURE_TEXTS.other, cause: 'shell operation `window.close` is not allowed' },
    ]);
    expect(log).not.toContain('create payment-po_7');
  });
});

describe('checkPaymentOrder', () => {
  it('a paid order reloads orders, then session and ledger, and is returned', async () => {
    const paid = order({ status: 'paid' });
    const { log, deps } = setup({ checked: [paid] });
    await expect(checkPaymentOrder('po_7', deps)).resolves.toEqual(paid);
    expect(log).toEqual(['get-order po_7', 'reload orders', 'reload session', 'reload ledger']);
  });

  it.each(['pending', 'expired', 'failed'])('a %s order only reloads the orders', async (status) => {
    const { log, deps } = setup({ checked: [order({ status })] });
    await expect(checkPaymentOrder('po_7', deps)).resolves.toBeNull();
    expect(log).toEqual(['get-order po_7', 'reload orders']);
  });

  it('a failed check is silent and reloads nothing', async () => {
    const { log, banners, deps } = setup({ checked: [new GatewayError(0, 'Failed to fetch')] });
    await expect(checkPaymentOrder('po_7', deps)).resolves.toBeNull();
    expect(log).toEqual(['get-order po_7']);
    expect(banners).toEqual([]);
  });
});
