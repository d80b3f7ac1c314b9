import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BootScreen } from '../shell/BootScreen';
import { StatusBannerProvider, StatusBannerView, useStatusBanner, type StatusBanner } from './statusBanner';

afterEach(cleanup);

let setBanner: (banner: StatusBanner | null) => void = () => {};

function Writer() {
  const { banner, setBanner: set } = useStatusBanner();
  useEffect(() => {
    setBanner = set;
  }, [set]);
  return banner ? <StatusBannerView banner={banner} /> : null;
}

describe('status banner', () => {
  it('keeps the shown banner, action included, when an equal one is set; changes otherwise', async () => {
    const user = userEvent.setup();
    const first = vi.fn();
    const second = vi.fn();
    render(
      <StatusBannerProvider>
        <Writer />
      </StatusBannerProvider>,
    );
    const base = { tone: 'danger' as const, title: '桌面客户端自动更新失败', detail: '请求失败', actionLabel: '重新尝试' };
    act(() => setBanner({ ...base, onAction: first }));
    act(() => setBanner({ ...base, onAction: second }));
    await user.click(screen.getByRole('button', { name: '重新尝试' }));
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();

    act(() => setBanner({ ...base, detail: '另一个原因', onAction: second }));
    await user.click(screen.getByRole('button', { name: '重新尝试' }));
    expect(second).toHaveBeenCalledTimes(1);
    // The same words over another technical cause are another banner.
    act(() => setBanner({ ...base, detail: '另一个原因', cause: 'Timeout was reached', onAction: first }));
    expect(screen.getByRole('status')).toHaveTextContent('Timeout was reached');
    act(() => setBanner(null));
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  it('shows the cause, when there is one, as its own line under the detail', () => {
    const { rerender } = render(<StatusBannerView banner={{ tone: 'danger', title: 't', detail: '更新包下载失败。', cause: 'Recv failure' }} />);
    const lines = [...screen.getByRole('status').querySelectorAll('p')].map((p) => [p.className, p.textContent]);
    expect(lines).toEqual([
      ['status-banner__detail', '更新包下载失败。'],
      ['status-banner__cause', 'Recv failure'],
    ]);
    rerender(<StatusBannerView banner={{ tone: 'danger', title: 't', detail: 'd' }} />);
    expect(screen.getByRole('status').querySelectorAll('p')).toHaveLength(1);
  });

  it('in the layout a button needs both caption and action; on the boot screen "继续" stands in', () => {
    const onAction = vi.fn();
    const { rerender } = render(<StatusBannerView banner={{ tone: 'warning', title: 't', detail: 'd', onAction }} />);
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
    rerender(<StatusBannerView banner={{ tone: 'warning', title: 't', detail: 'd', actionLabel: '重新检查' }} />);
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
    rerender(<BootScreen heading="h" detail="d" banner={{ tone: 'success', title: 't', detail: 'd', onAction }} />);
    expect(screen.getByRole('button', { name: '继续' })).toBeInTheDocument();
    rerender(<BootScreen heading="h" detail="d" onAction={onAction} />);
    expect(screen.getByRole('button', { name: '重试' })).toBeInTheDocument();
  });
});
