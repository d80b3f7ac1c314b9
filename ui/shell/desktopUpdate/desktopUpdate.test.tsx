import { QueryClientProvider, useQuery, type QueryClient } from '@tanstack/react-query';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'react';
import { RouterProvider, createMemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { StatusBannerProvider, StatusBannerView, useStatusBanner, type StatusBanner } from '../../common/statusBanner';
import type { SessionBundle } from '../../gateway/auth';
import { SESSION, fakeGateway, fakeNative, json } from '../../gateway/test/fakeGateway';
import { setNativeInvoker } from '../../native/bridge';
import type { DesktopUpdate, UpdateProgress } from '../../native/updater';
import { checkDesktopUpdate, desktopUpdateQuery, type DesktopUpdateCheck } from './updateCheck';
import { useDesktopUpdateFlow } from './useDesktopUpdateFlow';
import { createAppQueryClient } from '../queryClient';
import { appRoutes } from '../routes';
import { ME, nativeBasics, signedInRoutes } from '../test/renderShell';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setNativeInvoker(null);
  delete window.webkit;
});

const NOT_FOR_THIS_MACHINE =
  'None of the fallback platforms `["linux-x86_64-tar", "linux-x86_64"]` were found in the response `platforms` object';

function withBridge() {
  window.webkit = { messageHandlers: { brushwell: { postMessage: async () => '{"ok":true,"value":null}' } } };
}

describe('the update check', () => {
  it('makes no check outside the desktop shell', async () => {
    const invoker = vi.fn(async () => ({ currentVersion: '1.3.2', version: '1.4.0' }));
    setNativeInvoker(invoker);
    await expect(checkDesktopUpdate()).resolves.toBeNull();
    expect(invoker).not.toHaveBeenCalled();
  });

  it('answers the update, none, or none when no package fits this machine; other failures fail', async () => {
    withBridge();
    const answers: unknown[] = [
      { currentVersion: '1.3.2', version: '1.4.0', notes: null, pubDate: null },
      null,
      { fail: NOT_FOR_THIS_MACHINE },
      { fail: NOT_FOR_THIS_MACHINE.toUpperCase() },
      { fail: 'the platform `linux-x86_64` was not found in the response `platforms` object' },
      { fail: 'Timeout was reached' },
      { fail: 'the `url` field was not set on the updater response' },
    ];
    setNativeInvoker(async (command, args) => {
      expect([command, args]).toEqual(['updater.check', { timeout: 15000 }]);
      const answer = answers.shift() as { fail?: string } | null;
      if (answer && 'fail' in answer) throw answer.fail;
      return answer;
    });
    expect(await checkDesktopUpdate()).toMatchObject({ version: '1.4.0', notes: null, publishedAt: null });
    for (let i = 0; i < 4; i += 1) await expect(checkDesktopUpdate()).resolves.toBeNull();
    await expect(checkDesktopUpdate()).rejects.toBe('Timeout was reached');
    await expect(checkDesktopUpdate()).rejects.toBe('the `url` field was not set on the updater response');
  });

  it('is loaded once: no retry, fresh for five minutes, not on focus or a timer', () => {
    expect(desktopUpdateQuery()).toMatchObject({
      queryKey: ['desktop-update'],
      retry: false,
      staleTime: 300_000,
      refetchOnWindowFocus: false,
      refetchInterval: false,
    });
  });
});

// --- The flow, with a fake updater ------------------------------------------------------

interface FakeInstall {
  report: (phase: UpdateProgress['phase']) => void;
  succeed: () => Promise<void>;
  fail: (failure: unknown) => Promise<void>;
}

function fakeUpdater(version = '1.4.0') {
  const installs: FakeInstall[] = [];
  const update: DesktopUpdate = {
    currentVersion: '1.3.2',
    version,
    notes: null,
    publishedAt: null,
    install: (onProgress) =>
      new Promise<void>((resolve, reject) => {
        installs.push({
          report: (phase) => act(() => onProgress?.({ phase, downloadedBytes: 0, totalBytes: null })),
          succeed: () => act(async () => resolve()),
          fail: (failure) => act(async () => reject(failure)),
        });
      }),
  };
  return { update, installs };
}

function bundle(activeTasks: number): SessionBundle {
  return { auth: SESSION, me: { ...ME, active_tasks: activeTasks }, workflows: [] };
}

let writeBanner: (banner: StatusBanner | null) => void = () => {};

function Flow({ check, session }: { check: DesktopUpdateCheck; session: SessionBundle | null | undefined }) {
  const entry = useQuery(desktopUpdateQuery(check));
  useDesktopUpdateFlow(entry, session);
  const { banner, setBanner } = useStatusBanner();
  useEffect(() => {
    writeBanner = setBanner;
  }, [setBanner]);
  return banner ? <StatusBannerView banner={banner} /> : null;
}

function renderFlow(check: DesktopUpdateCheck, session: SessionBundle | null | undefined) {
  const client: QueryClient = createAppQueryClient();
  const tree = (current: SessionBundle | null | undefined) => (
    <QueryClientProvider client={client}>
      <StatusBannerProvider>
        <Flow check={check} session={current} />
      </StatusBannerProvider>
    </QueryClientProvider>
  );
  const view = render(tree(session));
  return { client, reload: (next: SessionBundle | null | undefined) => view.rerender(tree(next)) };
}

const banner = () => screen.queryByRole('status');

describe('the update flow', () => {
  it('defers while tasks run, installs with progress once a session reload reports none', async () => {
    const { update, installs } = fakeUpdater();
    const { reload } = renderFlow(async () => update, bundle(2));
    await waitFor(() => expect(banner()).toHaveTextContent('发现桌面端新版本 1.4.0'));
    expect(banner()).toHaveTextContent('当前有 2 项创作进行中。为避免打断任务，客户端会在空闲后自动开始更新。');
    expect(installs).toHaveLength(0);

    reload(bundle(0));
    await waitFor(() => expect(installs).toHaveLength(1));
    expect(banner()).toHaveTextContent('正在准备自动下载并安装更新，完成后客户端会自动重启。');

    installs[0].report('started');
    expect(banner()).toHaveTextContent('正在自动更新到 1.4.0');
    expect(banner()).toHaveTextContent('正在下载桌面更新包...');
    installs[0].report('progress');
    const shown = banner();
    installs[0].report('progress');
    expect(banner()).toBe(shown);
    expect(banner()).toHaveTextContent('更新包正在下载并安装，完成后客户端会自动重启。');

    // A session reload while installing changes nothing and starts nothing.
    reload(bundle(1));
    reload(bundle(0));
    expect(installs).toHaveLength(1);
    expect(banner()).toHaveTextContent('更新包正在下载并安装');

    installs[0].report('finished');
    expect(banner()).toHaveTextContent('更新 1.4.0 已准备完成');
    expect(banner()).toHaveTextContent('客户端正在应用更新并自动重启。');
    await installs[0].succeed();
    reload(bundle(0));
    expect(installs).toHaveLength(1);
    expect(banner()).toHaveTextContent('更新 1.4.0 已准备完成');
  });

  it('waits for the session restore, then installs at once when nobody is signed in', async () => {
    const { update, installs } = fakeUpdater();
    const { reload } = renderFlow(async () => update, undefined);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(installs).toHaveLength(0);
    reload(null);
    await waitFor(() => expect(installs).toHaveLength(1));
  });

  it('a failed install shows the failure; a session reload does not restart it, 重新尝试 does', async () => {
    const user = userEvent.setup();
    const { update, installs } = fakeUpdater();
    const { reload } = renderFlow(async () => update, bundle(0));
    await waitFor(() => expect(installs).toHaveLength(1));
    installs[0].report('started');
    await installs[0].fail("the update's signature does not verify with the configured public key");
    expect(banner()).toHaveTextContent('桌面客户端自动更新失败');
    expect(banner()).toHaveTextContent("the update's signature does not verify with the configured public key");

    reload(bundle(0));
    reload(bundle(2));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(installs).toHaveLength(1);
    expect(banner()).toHaveTextContent('桌面客户端自动更新失败');

    await user.click(screen.getByRole('button', { name: '重新尝试' }));
    expect(installs).toHaveLength(2);
    await installs[1].fail('Failed to fetch');
    expect(banner()).toHaveTextContent('无法连接创作服务，请检查服务地址、网络连接或稍后重试。');
  });

  it('a failed check shows 重新检查, which checks again; no update then removes the banner', async () => {
    const user = userEvent.setup();
    const check = vi
      .fn<DesktopUpdateCheck>()
      .mockRejectedValueOnce('Timeout was reached')
      .mockResolvedValueOnce(null);
    renderFlow(check, bundle(0));
    await waitFor(() => expect(banner()).toHaveTextContent('无法检查桌面客户端更新'));
    expect(banner()).toHaveTextContent('Timeout was reached');
    expect(check).toHaveBeenCalledTimes(1);

    await user.click(screen.getByRole('button', { name: '重新检查' }));
    await waitFor(() => expect(banner()).toBeNull());
    expect(check).toHaveBeenCalledTimes(2);
  });

  it('with no update, a banner another writer set is removed at the next re-evaluation', async () => {
    const check = vi.fn<DesktopUpdateCheck>(async () => null);
    const { client, reload } = renderFlow(check, bundle(0));
    await waitFor(() => expect(client.getQueryState(['desktop-update'])?.status).toBe('success'));
    act(() => writeBanner({ tone: 'danger', title: '支付页打开失败', detail: '无法打开' }));
    expect(banner()).toHaveTextContent('支付页打开失败');
    reload(bundle(1));
    expect(banner()).toBeNull();
  });
});

describe('the update flow in the shell', () => {
  it('shows the deferral banner in the signed-in layout, and nothing on the sign-in screen', async () => {
    const { update, installs } = fakeUpdater();
    fakeGateway(signedInRoutes({ 'GET /api/v1/me': [json(200, { ...ME, active_tasks: 2 })] }));
    fakeNative(SESSION, nativeBasics);
    const router = createMemoryRouter(appRoutes({ desktopUpdateCheck: async () => update }), { initialEntries: ['/workbench'] });
    render(
      <QueryClientProvider client={createAppQueryClient()}>
        <StatusBannerProvider>
          <RouterProvider router={router} />
        </StatusBannerProvider>
      </QueryClientProvider>,
    );
    await screen.findByRole('navigation', { name: '主导航' });
    await waitFor(() => expect(banner()).toHaveTextContent('当前有 2 项创作进行中。'));
    expect(installs).toHaveLength(0);
    cleanup();

    const signedOut = fakeUpdater();
    fakeGateway(signedInRoutes());
    fakeNative(null, nativeBasics);
    const again = createMemoryRouter(appRoutes({ desktopUpdateCheck: async () => signedOut.update }), { initialEntries: ['/'] });
    render(
      <QueryClientProvider client={createAppQueryClient()}>
        <StatusBannerProvider>
          <RouterProvider router={again} />
        </StatusBannerProvider>
      </QueryClientProvider>,
    );
    await screen.findByRole('heading', { name: '注册' });
    await waitFor(() => expect(signedOut.installs).toHaveLength(1));
    signedOut.installs[0].report('started');
    expect(banner()).toBeNull();
  });

  it('a failed session restore counts as nobody signed in: the boot failure screen shows the install', async () => {
    const user = userEvent.setup();
    const { update, installs } = fakeUpdater();
    fakeGateway(signedInRoutes({ 'GET /api/v1/me': ['network-error'] }));
    fakeNative(SESSION, nativeBasics);
    const router = createMemoryRouter(appRoutes({ desktopUpdateCheck: async () => update }), { initialEntries: ['/workbench'] });
    render(
      <QueryClientProvider client={createAppQueryClient()}>
        <StatusBannerProvider>
          <RouterProvider router={router} />
        </StatusBannerProvider>
      </QueryClientProvider>,
    );
    expect(await screen.findByRole('heading', { name: '暂时无法连接创作服务' }, { timeout: 3000 })).toBeInTheDocument();
    await waitFor(() => expect(installs).toHaveLength(1));
    expect(banner()).toHaveTextContent('正在准备自动下载并安装更新，完成后客户端会自动重启。');

    await installs[0].fail('the update download from https://u.example/p.tar.gz stalled');
    expect(banner()).toHaveTextContent('桌面客户端自动更新失败');
    await user.click(screen.getByRole('button', { name: '重新尝试' }));
    expect(installs).toHaveLength(2);
  });
});
