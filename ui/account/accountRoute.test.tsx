// The account page inside the real shell: its actions reach the gateway and the cache,
// and the payment flow reports through the shell's banner.
import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SESSION, fakeGateway, fakeNative, json } from '../gateway/test/fakeGateway';
import { setNativeInvoker } from '../native/bridge';
import { emitNativeEvent } from '../native/events';
import { ME, nativeBasics, renderShell, signedInRoutes } from '../shell/test/renderShell';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setNativeInvoker(null);
});

const PACKAGE = {
  id: 1, name: '入门积分包', credits: 100, bonus_credits: 0, price: '9.90', description: '', is_enabled: true, sort_order: 10,
};
const ORDER = {
  id: 'po_7', status: 'pending', amount: '9.90', credits: 100, package_snapshot: { name: '入门积分包' },
  created_at: '2024-03-05T06:00:00Z', updated_at: '2024-03-05T06:00:00Z',
};
const PAY_URL = 'http://127.0.0.1:8787/pay/po_7?token=secret';

async function openAccount() {
  renderShell('/account');
  return screen.findByRole('complementary', { name: '账号信息' });
}

const creditTile = (panel: HTMLElement) => within(panel).getByText('当前积分').nextElementSibling;

describe('account route', () => {
  it('a coupon is redeemed and the session and ledger are reloaded twice', async () => {
    const gateway = fakeGateway(signedInRoutes({
      'GET /api/v1/me': [json(200, ME), json(200, { ...ME, credit_balance: 140 })],
      'POST /api/v1/coupons/redeem': [json(200, { code: 'BW-SPRING-050', credits: 100 })],
    }));
    fakeNative(SESSION, nativeBasics);
    const user = userEvent.setup();
    const panel = await openAccount();
    await waitFor(() => expect(gateway.count('GET /api/v1/credits/ledger')).toBe(1));
    const before = { me: gateway.count('GET /api/v1/me'), ledger: gateway.count('GET /api/v1/credits/ledger') };

    await user.type(screen.getByPlaceholderText('例如 BW-AB12-CD34'), ' bw-spring-050 ');
    await user.click(screen.getByRole('button', { name: '兑换' }));
    expect(await screen.findByText('兑换成功，积分已自动到账。')).toBeInTheDocument();
    expect(gateway.requests.find((r) => r.path === '/api/v1/coupons/redeem')?.body).toBe('{"code":"BW-SPRING-050"}');
    expect(gateway.count('GET /api/v1/me') - before.me).toBe(2);
    expect(gateway.count('GET /api/v1/credits/ledger') - before.ledger).toBe(2);
    expect(creditTile(panel)).toHaveTextContent('140');
  });

  it('a payment window that cannot be made shows the banner and checks nothing', async () => {
    const gateway = fakeGateway(signedInRoutes({
      'GET /api/v1/packages': [json(200, [PACKAGE])],
      'POST /api/v1/payments/orders': [json(200, { ...ORDER, pay_url: PAY_URL })],
    }));
    const native = fakeNative(SESSION, {
      ...nativeBasics,
      'window.find': () => null,
      'window.create': () => {
        throw 'Failed to fetch';
      },
    });
    const user = userEvent.setup();
    await openAccount();
    await user.click(await screen.findByRole('button', { name: '购买' }));

    const banner = await screen.findByRole('status');
    expect(within(banner).getByText('支付页打开失败')).toBeInTheDocument();
    expect(within(banner).getByText('无法连接创作服务，请检查服务地址、网络连接或稍后重试。')).toBeInTheDocument();
    expect(within(banner).queryByRole('button')).toBeNull();
    expect(native.calls.find((call) => call.command === 'window.create')?.args).toMatchObject({
      label: 'payment-po_7', url: PAY_URL, title: '支付订单', width: 1120, height: 860, center: true, resizable: true, focus: true,
    });
    expect(gateway.count('GET /api/v1/payments/orders/po_7')).toBe(0);
  });

  it('closing the payment window checks the order again, and a paid order brings the credits in', async () => {
    const gateway = fakeGateway(signedInRoutes({
      'GET /api/v1/packages': [json(200, [PACKAGE])],
      'POST /api/v1/payments/orders': [json(200, { ...ORDER, pay_url: PAY_URL })],
      'GET /api/v1/payments/orders/po_7': [json(200, ORDER), json(200, { ...ORDER, status: 'paid' })],
    }));
    fakeNative(SESSION, {
      ...nativeBasics,
      'window.find': () => null,
      'window.create': (args) => {
        queueMicrotask(() => emitNativeEvent('window-created', { label: args?.label }));
        return null;
      },
    });
    const user = userEvent.setup();
    const panel = await openAccount();
    await user.click(await screen.findByRole('button', { name: '购买' }));
    await waitFor(() => expect(gateway.count('GET /api/v1/payments/orders/po_7')).toBe(1));
    // Checked before the user paid, the order list reloaded by the check and by the flow.
    await waitFor(() => expect(gateway.count('GET /api/v1/payments/orders')).toBeGreaterThanOrEqual(3));
    expect(creditTile(panel)).toHaveTextContent('40');

    gateway.on('GET /api/v1/me', json(200, { ...ME, credit_balance: 140 }));
    act(() => emitNativeEvent('window-destroyed', { label: 'payment-po_7' }));
    await waitFor(() => expect(creditTile(panel)).toHaveTextContent('140'));
    expect(gateway.count('GET /api/v1/payments/orders/po_7')).toBe(2);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a failed order request changes nothing on screen', async () => {
    const gateway = fakeGateway(signedInRoutes({
      'GET /api/v1/packages': [json(200, [PACKAGE])],
      'POST /api/v1/payments/orders': [json(500, { detail: 'internal' })],
    }));
    const native = fakeNative(SESSION, nativeBasics);
    const user = userEvent.setup();
    await openAccount();
    await waitFor(() => expect(gateway.count('GET /api/v1/credits/ledger')).toBe(1));
    const page = document.body.innerHTML;
    const meLoads = gateway.count('GET /api/v1/me');

    await user.click(await screen.findByRole('button', { name: '购买' }));
    await waitFor(() => expect(gateway.count('POST /api/v1/payments/orders')).toBe(1));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(document.body.innerHTML).toBe(page);
    expect(gateway.count('GET /api/v1/me')).toBe(meLoads);
    expect(native.commands()).not.toContain('window.create');
  });
});
