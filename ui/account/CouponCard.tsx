// Coupon redemption: the code is upper-cased while typing and trimmed when sent. Only the
// button redeems. A failure shows the gateway's own message, not the mapped one.
import { useId, useState, type ChangeEvent } from 'react';
import { GatewayError } from '../gateway/core';

export const COUPON_EMPTY = '请输入优惠码后再兑换。';
export const COUPON_SUCCESS = '兑换成功，积分已自动到账。';
export const COUPON_FALLBACK_FAILURE = '优惠码兑换失败，请稍后重试。';

interface CouponMessage {
  tone: 'success' | 'error';
  text: string;
}

/** The failure's own message (a gateway error's detail), or the generic text when it has none. */
export function couponFailureMessage(failure: unknown): string {
  let text: unknown;
  if (failure instanceof GatewayError) text = failure.detail;
  else if (failure instanceof Error) text = failure.message;
  else if (typeof failure === 'string') text = failure;
  else if (typeof failure === 'object' && failure !== null) text = (failure as { message?: unknown }).message;
  return typeof text === 'string' && text.trim() !== '' ? text.trim() : COUPON_FALLBACK_FAILURE;
}

export interface CouponCardProps {
  onRedeemCoupon: (code: string) => Promise<unknown>;
}

export function CouponCard({ onRedeemCoupon }: CouponCardProps) {
  const inputId = useId();
  const titleId = useId();
  const [code, setCode] = useState('');
  const [message, setMessage] = useState<CouponMessage | null>(null);
  const [busy, setBusy] = useState(false);

  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    const box = event.target;
    const upper = box.value.toUpperCase();
    if (upper !== box.value && upper.length === box.value.length) {
      // Upper-case in place so the caret stays where the user is typing.
      const { selectionStart, selectionEnd } = box;
      box.value = upper;
      box.setSelectionRange(selectionStart, selectionEnd);
    }
    setCode(upper);
    setMessage(null);
  };

  const redeem = async () => {
    const trimmed = code.trim().toUpperCase();
    if (trimmed === '') {
      setMessage({ tone: 'error', text: COUPON_EMPTY });
      return;
    }
    setBusy(true);
    setMessage(null);
    try {
      await onRedeemCoupon(trimmed);
      setCode('');
      setMessage({ tone: 'success', text: COUPON_SUCCESS });
    } catch (failure) {
      setMessage({ tone: 'error', text: couponFailureMessage(failure) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="coupon-card" aria-labelledby={titleId}>
      <div className="coupon-card__head">
        <h3 id={titleId} className="coupon-card__title">
          兑换优惠码
        </h3>
        <span className="chip chip--accent">直接到账</span>
      </div>
      <div className="coupon-card__row">
        <label htmlFor={inputId} className="visually-hidden">
          优惠码
        </label>
        <input
          id={inputId}
          className="field__input coupon-card__input"
          type="text"
          placeholder="例如 BW-AB12-CD34"
          autoComplete="off"
          autoCapitalize="characters"
          spellCheck={false}
          value={code}
          readOnly={busy}
          onChange={onChange}
        />
        <button type="button" className="button button--primary" disabled={busy} onClick={() => void redeem()}>
          {busy ? '兑换中...' : '兑换'}
        </button>
      </div>
      {message ? (
        <p className={message.tone === 'success' ? 'notice-line' : 'error-line'} role="status">
          {message.text}
        </p>
      ) : null}
    </section>
  );
}
