import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GatewayError } from '../gateway/core';
import { CouponCard } from './CouponCard';

afterEach(cleanup);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(onRedeemCoupon = vi.fn<(code: string) => Promise<unknown>>(() => Promise.resolve({}))) {
  const user = userEvent.setup();
  render(<CouponCard onRedeemCoupon={onRedeemCoupon} />);
  const input = screen.getByPlaceholderText('例如 BW-AB12-CD34') as HTMLInputElement;
  return { user, input, onRedeemCoupon };
}

describe('CouponCard', () => {
  it('upper-cases while typing and sends the code trimmed; busy until the action ends, then empties the box', async () => {
    const pending = deferred<unknown>();
    const { user, input, onRedeemCoupon } = setup(vi.fn(() => pending.promise));
    await user.type(input, '  bw-welcome-100 ');
    expect(input.value).toBe('  BW-WELCOME-100 ');

    await user.click(screen.getByRole('button', { name: '兑换' }));
    expect(onRedeemCoupon).toHaveBeenCalledExactlyOnceWith('BW-WELCOME-100');
    const busy = screen.getByRole('button', { name: '兑换中...' });
    expect(busy).toBeDisabled();

    await act(async () => pending.resolve({ ok: true }));
    expect(screen.getByRole('button', { name: '兑换' })).toBeEnabled();
    expect(input.value).toBe('');
    expect(screen.getByRole('status')).toHaveTextContent('兑换成功，积分已自动到账。');
  });

  it('a blank code shows the hint and sends nothing; typing clears the message', async () => {
    const { user, input, onRedeemCoupon } = setup();
    await user.type(input, '   ');
    await user.click(screen.getByRole('button', { name: '兑换' }));
    expect(onRedeemCoupon).not.toHaveBeenCalled();
    expect(screen.getByRole('status')).toHaveTextContent('请输入优惠码后再兑换。');
    await user.type(input, 'x');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('the Enter key does not redeem', async () => {
    const { user, input, onRedeemCoupon } = setup();
    await user.type(input, 'bw-spring-050{Enter}');
    expect(onRedeemCoupon).not.toHaveBeenCalled();
  });

  it.each([
    ['a gateway error shows its own detail, unmapped', new GatewayError(404, 'coupon_not_found'), 'coupon_not_found'],
    ['a gateway error without detail', new GatewayError(500, '  '), '优惠码兑换失败，请稍后重试。'],
    ['a failure without message', new Error(''), '优惠码兑换失败，请稍后重试。'],
    ['a plain text failure', 'Failed to fetch', 'Failed to fetch'],
    ['a value with no message', 42, '优惠码兑换失败，请稍后重试。'],
  ])('%s', async (_name, failure, shown) => {
    const { user, input } = setup(vi.fn(() => Promise.reject(failure)));
    await user.type(input, 'bw-expired-020');
    await user.click(screen.getByRole('button', { name: '兑换' }));
    expect(await screen.findByRole('status')).toHaveTextContent(shown);
    // The code stays for another try, and the box is usable again.
    expect(input.value).toBe('BW-EXPIRED-020');
    expect(screen.getByRole('button', { name: '兑换' })).toBeEnabled();
  });
});
