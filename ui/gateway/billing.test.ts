import { afterEach, describe, expect, it, vi } from 'vitest';
import { setNativeInvoker } from '../native/bridge';
import {
  type CreditPackage,
  type PaymentOrder,
  createPaymentOrder,
  creditPackageDescription,
  getPaymentOrder,
  listCreditLedger,
  listCreditPackages,
  listPaymentOrders,
  normalizeOrderStatus,
  offeredCreditPackages,
  redeemCoupon,
} from './billing';
import { gatewayBaseUrl } from './config';
import { GatewayError } from './core';
import { userFacingMessage } from './errors';
import { listTasks } from './tasks';
import { SESSION, fakeGateway, fakeNative, json, refreshAnswer } from './test/fakeGateway';

afterEach(() => {
  vi.unstubAllGlobals();
  setNativeInvoker(null);
});

function order(status: string, id = 'o1'): PaymentOrder {
  return { id, status, amount: '9.90', credits: 100, created_at: '2024-03-05T06:07:09', updated_at: '2024-03-05T06:07:09', pay_url: 'https://pay.example/o1' };
}

async function gatewayFailure(promise: Promise<unknown>): Promise<GatewayError> {
  const failure = await promise.then(() => undefined, (reason: unknown) => reason);
  expect(failure).toBeInstanceOf(GatewayError);
  return failure as GatewayError;
}

describe('order status', () => {
  it.each([
    ['pending', 'cancelled'],
    ['paid', 'paid'],
    ['expired', 'expired'],
    ['failed', 'failed'],
    ['refunding', 'refunding'],
  ])('%s is read as %s, every other member unchanged', (status, shown) => {
    expect(normalizeOrderStatus(order(status))).toEqual({ ...order(status), status: shown });
  });

  it('is applied to created, fetched and listed orders', async () => {
    const gateway = fakeGateway({
      'POST /api/v1/payments/orders': [json(201, order('pending'))],
      'GET /api/v1/payments/orders/o1': [json(200, order('pending'))],
      'GET /api/v1/payments/orders': [json(200, [order('pending', 'a'), order('paid', 'b')])],
    });
    fakeNative(SESSION);
    expect((await createPaymentOrder(3, 'alipay')).status).toBe('cancelled');
    expect((await getPaymentOrder('o1')).status).toBe('cancelled');
    expect((await listPaymentOrders()).map((item) => item.status)).toEqual(['cancelled', 'paid']);
    expect(JSON.parse(gateway.requests[0].body!)).toEqual({ package_id: 3, payment_channel: 'alipay' });
  });
});

describe('billing requests', () => {
  it('lists packages with a bare GET that needs no session', async () => {
    const gateway = fakeGateway({ 'GET /api/v1/packages': [json(200, [{ id: 1 }]), json(503, { detail: 'maintenance' })] });
    const native = fakeNative(null);
    expect(await listCreditPackages()).toEqual([{ id: 1 }]);
    expect(gateway.requests[0].headers).toEqual({});
    expect(native.calls).toEqual([]);
    const failure = await gatewayFailure(listCreditPackages());
    expect([failure.status, failure.detail, failure.debug]).toEqual([503, 'maintenance', undefined]);
  });

  it('a refused coupon fails with the gateway status and text, traced under its stage', async () => {
    const gateway = fakeGateway({ 'POST /api/v1/coupons/redeem': [json(404, { detail: '优惠码不存在' })] });
    fakeNative(SESSION);
    const failure = await gatewayFailure(redeemCoupon('SPRING24'));
    expect([failure.status, failure.message, failure.debug?.stage]).toEqual([404, '优惠码不存在', 'coupons.redeem']);
    expect(gateway.requests[0].body).toBe('{"code":"SPRING24"}');
  });

  it('an order made with an expired token is posted again after one refresh', async () => {
    const gateway = fakeGateway({
      'POST /api/v1/payments/orders': [json(401, { detail: 'invalid_token' }), json(201, order('pending'))],
      'POST /api/v1/auth/refresh': [refreshAnswer()],
    });
    fakeNative(SESSION);
    expect((await createPaymentOrder(3)).status).toBe('cancelled');
    expect(gateway.requests.map((request) => `${request.method} ${request.path}`)).toEqual([
      'POST /api/v1/payments/orders',
      'POST /api/v1/auth/refresh',
      'POST /api/v1/payments/orders',
    ]);
    expect(JSON.parse(gateway.requests[2].body!).payment_channel).toBe('alipay');
  });

  it('reads the ledger with the bearer token', async () => {
    const gateway = fakeGateway({ 'GET /api/v1/credits/ledger': [json(200, [{ id: 1, reason: 'recharge', delta: 100 }])] });
    fakeNative(SESSION);
    expect(await listCreditLedger()).toHaveLength(1);
    expect(gateway.requests[0].headers.authorization).toBe('Bearer access-1');
  });
});

describe('list answers that are not lists', () => {
  const UNREADABLE = '创作服务返回的列表无法识别，请稍后重试。';
  const lists = [
    ['payment orders', 'GET /api/v1/payments/orders', () => listPaymentOrders()],
    ['credits ledger', 'GET /api/v1/credits/ledger', () => listCreditLedger()],
    ['tasks', 'GET /api/v1/tasks', () => listTasks()],
  ] as const;
  const answers = [
    ['an object', json(200, { items: [order('paid')] })],
    ['null', json(200, null)],
    ['a text', json(200, 'orders')],
  ] as const;

  it.each(lists.flatMap(([name, route, load]) => answers.map(([what, answer]) => [name, what, route, load, answer] as const)))(
    '%s: %s fails as a gateway failure with a readable text and the trace of the answer',
    async (_name, _what, route, load, answer) => {
      fakeGateway({ [route]: [answer] });
      fakeNative(SESSION);
      const failure = await gatewayFailure(load());
      expect([failure.status, failure.detail]).toEqual([0, UNREADABLE]);
      expect(failure.debug).toMatchObject({ url: `${gatewayBaseUrl}${route.slice(4)}`, response_status: 200, response_detail: UNREADABLE });
      expect(userFacingMessage(failure)).toBe(UNREADABLE);
    },
  );

  it('the public package list too', async () => {
    fakeGateway({ 'GET /api/v1/packages': [json(200, { packages: [] })] });
    const failure = await gatewayFailure(listCreditPackages());
    expect([failure.status, failure.detail]).toEqual([0, UNREADABLE]);
  });
});

describe('package helpers', () => {
  const pkg = (id: number, sort_order: number, is_enabled: boolean, description?: string): CreditPackage => ({
    id, name: `p${id}`, credits: 10, price: '1.00', is_enabled, sort_order, description,
  });

  it('offers enabled packages by ascending sort order, with a default description', () => {
    const offered = offeredCreditPackages([pkg(1, 3, true), pkg(2, 1, false), pkg(3, 2, true, '')]);
    expect(offered.map((item) => item.id)).toEqual([3, 1]);
    expect(offered.map(creditPackageDescription)).toEqual(['标准积分套餐', '标准积分套餐']);
    expect(creditPackageDescription(pkg(4, 1, true, '限时'))).toBe('限时');
  });
});
