import { QueryClient } from '@tanstack/react-query';
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bootstrapSessionQuery, queryKeys, startFirstLoads } from '../common/queries';
import { setNativeInvoker } from '../native/bridge';
import { SESSION, fakeGateway, fakeNative, json, type Reply } from '../gateway/test/fakeGateway';
import { VIEWED_RESULTS_KEY } from '../results/viewedResults';
import { App } from './App';
import { createAppQueryClient } from './queryClient';
import { START_DATA_ID, takeStartData } from './startData';
import { ME, nativeBasics, renderShell, signedInRoutes } from './test/renderShell';
import { reloadAfterSignIn } from './useShellActions';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  setNativeInvoker(null);
  localStorage.clear();
  document.title = 'Brushwell';
});

const CONNECTION_TEXT = '无法连接创作服务，请检查服务地址、网络连接或稍后重试。';

function task(id: string, status: string, withResult = false) {
  return {
    id, workflow_key: 'text_to_image', status, params_json: {},
    result_asset: withResult ? { kind: 'image', mime_type: 'image/png', file_name: `${id}.png` } : null,
    result_payload: null, created_at: '2024-01-01T00:00:00Z', updated_at: '2024-01-01T00:00:00Z',
  };
}

describe('query cache defaults', () => {
  it('retries once after a second, never on focus, stale at once, dropped after five minutes', () => {
    const queries = createAppQueryClient().getDefaultOptions().queries!;
    expect(queries).toMatchObject({
      retry: 1, retryDelay: 1000, refetchOnWindowFocus: false, staleTime: 0, gcTime: 300_000, refetchIntervalInBackground: false,
    });
    expect(createAppQueryClient().getDefaultOptions().mutations?.retry).toBe(0);
  });
});

describe('session gate', () => {
  it('a fresh start shows the boot screen, then the register form; signing in lands on the workbench', async () => {
    const gateway = fakeGateway(signedInRoutes({
      'POST /api/v1/auth/login': [json(200, { user_id: 'u1', access_token: 'a1', refresh_token: 'r1', token_type: 'bearer' })],
    }));
    const native = fakeNative(null, nativeBasics);
    const user = userEvent.setup();
    renderShell('/');
    expect(screen.getByRole('heading', { name: '正在准备创作空间' })).toBeInTheDocument();
    expect(screen.getByText('正在同步你的账号会话与本地设置。')).toBeInTheDocument();
    expect(await screen.findByRole('heading', { name: '注册' })).toBeInTheDocument();
    expect(gateway.count('GET /api/v1/me')).toBe(0);
    await waitFor(() => expect(document.title).toBe('Brushwell 1.3.2'));

    await user.click(screen.getByRole('button', { name: '返回登录' }));
    await user.type(screen.getByLabelText('账号'), 'ann');
    await user.type(screen.getByLabelText('密码'), 'pw{Enter}');

    const main = await screen.findByRole('navigation', { name: '主导航' });
    expect(main).toBeInTheDocument();
    expect(native.state.stored).toEqual({ user_id: 'u1', access_token: 'a1', refresh_token: 'r1' });
    expect((await screen.findAllByRole('heading', { level: 2 })).map((h) => h.textContent)).toEqual(['图像灵感', '动态视觉', '数字演绎', '声音创作']);
    expect(screen.getAllByRole('button', { name: '开始创作' })).toHaveLength(14);
    await waitFor(() => expect(gateway.count('GET /api/v1/payments/orders')).toBeGreaterThan(0));
    expect(gateway.count('GET /api/v1/credits/ledger')).toBeGreaterThan(0);
  });

  it('the restore and the version start with the cache, before any screen; the gate does not run them again', async () => {
    const gateway = fakeGateway(signedInRoutes());
    const native = fakeNative(SESSION, nativeBasics);
    const client = createAppQueryClient();
    startFirstLoads(client, { version: null, session: null });
    await waitFor(() => expect(client.getQueryData(queryKeys.bootstrapSession)).not.toBeUndefined());
    expect(native.commands()).toEqual(expect.arrayContaining(['load_auth_state', 'get_client_version']));
    expect(gateway.count('GET /api/v1/me')).toBe(1);

    render(<App queryClient={client} />);
    expect(await screen.findByRole('navigation', { name: '主导航' })).toBeInTheDocument();
    await waitFor(() => expect(gateway.count('GET /api/v1/credits/ledger')).toBeGreaterThan(0));
    expect(gateway.count('GET /api/v1/me')).toBe(1);
    expect(gateway.count('GET /api/v1/workflows')).toBe(1);
    expect(native.commands().filter((command) => command === 'get_client_version')).toHaveLength(1);
  });

  it('with the session and version the host wrote into the document, the first screen is the workbench', async () => {
    const gateway = fakeGateway(signedInRoutes());
    const native = fakeNative(SESSION, nativeBasics);
    const block = document.createElement('script');
    block.type = 'application/json';
    block.id = START_DATA_ID;
    block.textContent = JSON.stringify({ version: '1.3.2', session: { auth: SESSION, me: ME, workflows: [] } });
    document.head.append(block);
    const client = createAppQueryClient();
    startFirstLoads(client, takeStartData());
    expect(document.getElementById(START_DATA_ID)).toBeNull();

    render(<App queryClient={client} />);
    expect(screen.getByRole('navigation', { name: '主导航' })).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: '正在准备创作空间' })).not.toBeInTheDocument();
    await waitFor(() => expect(gateway.count('GET /api/v1/credits/ledger')).toBeGreaterThan(0));
    expect(gateway.count('GET /api/v1/me')).toBe(0);
    expect(gateway.count('GET /api/v1/workflows')).toBe(0);
    expect(native.commands()).not.toContain('get_client_version');
  });

  it.each([
    ['no block', null],
    ['not JSON', '{'],
    ['a list', '[]'],
    ['a session without tokens', JSON.stringify({ version: '1', session: { auth: { user_id: 'u1' }, me: {}, workflows: [] } })],
    ['workflows not a list', JSON.stringify({ version: '1', session: { auth: SESSION, me: {}, workflows: {} } })],
  ])('start data that is unusable (%s) leaves the session to the usual restore', (_, text) => {
    if (text !== null) {
      const block = document.createElement('script');
      block.type = 'application/json';
      block.id = START_DATA_ID;
      block.textContent = text;
      document.head.append(block);
    }
    expect(takeStartData().session).toBeNull();
    expect(document.getElementById(START_DATA_ID)).toBeNull();
  });

  it('the sign-in reloads run one after the other: session, ledger, orders', async () => {
    const order: string[] = [];
    const slow = (name: string, body: unknown): Reply => async () => {
      order.push(`start ${name}`);
      await new Promise((resolve) => setTimeout(resolve, 5));
      order.push(`end ${name}`);
      return json(200, body);
    };
    fakeGateway(signedInRoutes({
      'GET /api/v1/me': [slow('me', ME)],
      'GET /api/v1/credits/ledger': [slow('ledger', [])],
      'GET /api/v1/payments/orders': [slow('orders', [])],
    }));
    fakeNative(SESSION, nativeBasics);
    const client = new QueryClient();
    await client.fetchQuery(bootstrapSessionQuery());
    order.length = 0;
    await reloadAfterSignIn(client);
    expect(order).toEqual(['start me', 'end me', 'start ledger', 'end ledger', 'start orders', 'end orders']);
    expect(client.getQueryData(queryKeys.paymentOrders('u1'))).toEqual([]);
  });

  it.each(['/', '/activate', '/no/such/place', '/workflows/not-a-tool'])(
    'signed in, %s ends on /workbench without a new history step',
    async (path) => {
      fakeGateway(signedInRoutes());
      fakeNative(SESSION, nativeBasics);
      const { router } = renderShell(path);
      await screen.findByRole('navigation', { name: '主导航' });
      await waitFor(() => expect(router.state.location.pathname).toBe('/workbench'));
      expect(router.state.historyAction).toBe('REPLACE');
    },
  );

  it('"跳到主要内容" is the first Tab stop and moves the focus past the sidebar, the route unchanged', async () => {
    fakeGateway(signedInRoutes());
    fakeNative(SESSION, nativeBasics);
    const { router } = renderShell('/workbench');
    await screen.findByRole('navigation', { name: '主导航' });
    const user = userEvent.setup();
    await user.tab();
    const skip = screen.getByRole('link', { name: '跳到主要内容' });
    expect(skip).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('main')).toHaveFocus();
    expect(router.state.location.pathname).toBe('/workbench');
    await user.tab();
    expect(screen.getByRole('navigation', { name: '主导航' })).not.toContainElement(document.activeElement as HTMLElement);
    expect(screen.getByRole('main')).toContainElement(document.activeElement as HTMLElement);
  });

  it('signed out, every path shows the sign-in screen; after signing in the path applies', async () => {
    fakeGateway(signedInRoutes({
      'POST /api/v1/auth/register': [json(200, { user_id: 'u1', access_token: 'a1', refresh_token: 'r1' })],
      'POST /api/v1/auth/send-otp': [json(200, { sent: true })],
    }));
    fakeNative(null, nativeBasics);
    const user = userEvent.setup();
    const { router } = renderShell('/tasks');
    await screen.findByRole('heading', { name: '注册' });
    await user.type(screen.getByLabelText('用户名'), 'ann');
    await user.type(screen.getByLabelText('邮箱'), 'ann@example.com');
    await user.type(screen.getByLabelText('密码'), 'pw');
    await user.type(screen.getByLabelText('验证码'), '123456');
    await user.click(screen.getByRole('button', { name: '注册账号' }));
    expect(await screen.findByRole('navigation', { name: '主导航' })).toBeInTheDocument();
    expect(router.state.location.pathname).toBe('/tasks');
    expect(screen.getByRole('link', { name: '进度' })).toHaveAttribute('aria-current', 'page');
  });

  it('a failed sign-in shows the user-facing text', async () => {
    fakeGateway({ 'POST /api/v1/auth/login': [json(403, { detail: 'user_suspended' })], 'GET /api/v1/packages': [json(200, [])] });
    fakeNative(null, nativeBasics);
    const user = userEvent.setup();
    renderShell('/');
    await user.click(await screen.findByRole('button', { name: '返回登录' }));
    await user.type(screen.getByLabelText('账号'), 'ann');
    await user.type(screen.getByLabelText('密码'), 'pw{Enter}');
    expect(await screen.findByRole('alert')).toHaveTextContent('当前账号已被冻结，请联系管理员处理。');
    expect(screen.getByRole('button', { name: '登录账号' })).toBeEnabled();
  });

  it('an unreachable service shows the boot failure after one retry, and 重新连接 recovers', async () => {
    const gateway = fakeGateway(signedInRoutes({ 'GET /api/v1/me': ['network-error'] }));
    fakeNative(SESSION, nativeBasics);
    const user = userEvent.setup();
    renderShell('/workbench');
    expect(await screen.findByRole('heading', { name: '暂时无法连接创作服务' })).toBeInTheDocument();
    expect(screen.getByText(CONNECTION_TEXT)).toBeInTheDocument();
    expect(gateway.count('GET /api/v1/me')).toBe(2);

    gateway.on('GET /api/v1/me', json(200, ME));
    await user.click(screen.getByRole('button', { name: '重新连接' }));
    expect(await screen.findByRole('navigation', { name: '主导航' })).toBeInTheDocument();
  });

  it('a failed reload while signed in replaces the layout until a reload succeeds', async () => {
    const gateway = fakeGateway(signedInRoutes());
    fakeNative(SESSION, nativeBasics);
    const { client } = renderShell('/workbench');
    await screen.findByRole('navigation', { name: '主导航' });
    gateway.on('GET /api/v1/me', 'network-error');
    await act(() => client.refetchQueries({ queryKey: queryKeys.bootstrapSession }));
    expect(await screen.findByRole('heading', { name: '暂时无法连接创作服务' })).toBeInTheDocument();
    expect(screen.queryByRole('navigation', { name: '主导航' })).not.toBeInTheDocument();
  });

  it('a failing version lookup keeps the title plain and still starts', async () => {
    fakeGateway(signedInRoutes());
    fakeNative(SESSION, { ...nativeBasics, get_client_version: () => { throw 'no version'; } });
    renderShell('/workbench');
    expect(await screen.findByRole('navigation', { name: '主导航' })).toBeInTheDocument();
    expect(document.title).toBe('Brushwell');
  });

  it('signing out clears the stored session and returns to the sign-in screen', async () => {
    fakeGateway(signedInRoutes());
    const native = fakeNative(SESSION, nativeBasics);
    const user = userEvent.setup();
    const { client } = renderShell('/workbench');
    await user.click(await screen.findByRole('button', { name: '退出登录' }));
    expect(await screen.findByRole('heading', { name: '注册' })).toBeInTheDocument();
    expect(native.state.stored).toBeNull();
    expect(client.getQueryData(queryKeys.tasks)).toBeUndefined();
  });
});

describe('sidebar', () => {
  it('shows the brand, the navigation in order and the account card', async () => {
    fakeGateway(signedInRoutes());
    fakeNative(SESSION, nativeBasics);
    renderShell('/workbench');
    const nav = await screen.findByRole('navigation', { name: '主导航' });
    expect(screen.getByRole('img', { name: 'Brushwell' })).toBeInTheDocument();
    expect(screen.getByText('把灵感、生成与成果整理在同一处，让每次创作都更顺手。')).toBeInTheDocument();
    expect(within(nav).getAllByRole('link').map((link) => [link.textContent, link.getAttribute('href')])).toEqual([
      ['创作台', '/workbench'],
      ['图像灵感', '/workbench?section=image'],
      ['动态视觉', '/workbench?section=video'],
      ['数字演绎', '/workbench?section=digital_human'],
      ['声音创作', '/workbench?section=audio'],
      ['进度', '/tasks'],
      ['作品', '/results'],
      ['权益', '/account'],
    ]);
    expect(within(nav).getByRole('list', { name: '工作台能力列表' })).toBeInTheDocument();
    const card = screen.getByRole('link', { name: '打开权益页面' });
    expect(card).toHaveAttribute('href', '/account');
    expect(card).toHaveTextContent('账号annann@example.com积分40 / 40');
  });

  it('badges count running tasks and unseen results, and vanish at zero; the gauge uses the ledger', async () => {
    localStorage.setItem(VIEWED_RESULTS_KEY, JSON.stringify(['done-1', 'deleted-long-ago']));
    const gateway = fakeGateway(signedInRoutes({
      'GET /api/v1/tasks': [json(200, [task('run-1', 'queued'), task('run-2', 'running'), task('done-1', 'succeeded', true), task('done-2', 'succeeded', true), task('bad', 'failed')])],
      'GET /api/v1/credits/ledger': [json(200, [{ id: 1, reason: 'task', delta: -8, note: null, task_id: 'done-1', created_at: '' }])],
    }));
    fakeNative(SESSION, nativeBasics);
    const { client } = renderShell('/workbench');
    expect(await screen.findByRole('img', { name: '2 项创作正在进行' })).toHaveTextContent('2');
    expect(screen.getByRole('img', { name: '1 个新作品待查看' })).toHaveTextContent('1');
    expect(screen.getByRole('link', { name: '打开权益页面' })).toHaveTextContent('40 / 48');
    // The received list pruned the viewed results to the results it holds.
    expect(JSON.parse(localStorage.getItem(VIEWED_RESULTS_KEY)!)).toEqual(['done-1']);

    gateway.on('GET /api/v1/tasks', json(200, [task('done-1', 'succeeded', true)]));
    await act(() => client.invalidateQueries({ queryKey: queryKeys.tasks }));
    await waitFor(() => expect(screen.queryByRole('img', { name: /项创作正在进行/ })).not.toBeInTheDocument());
    expect(screen.queryByRole('img', { name: /个新作品待查看/ })).not.toBeInTheDocument();
  });

  it('a result marked viewed in another window updates the badge', async () => {
    fakeGateway(signedInRoutes({ 'GET /api/v1/tasks': [json(200, [task('done-1', 'succeeded', true)])] }));
    fakeNative(SESSION, nativeBasics);
    renderShell('/workbench');
    await screen.findByRole('img', { name: '1 个新作品待查看' });
    localStorage.setItem(VIEWED_RESULTS_KEY, '["done-1"]');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'some-other-key' }));
    });
    await waitFor(() => expect(screen.queryByRole('img', { name: /个新作品待查看/ })).not.toBeInTheDocument());
  });

  it('a zero balance without task entries shows no capacity', async () => {
    fakeGateway(signedInRoutes({ 'GET /api/v1/me': [json(200, { ...ME, credit_balance: 0 })] }));
    fakeNative(SESSION, nativeBasics);
    renderShell('/workbench');
    const card = await screen.findByRole('link', { name: '打开权益页面' });
    await waitFor(() => expect(card).toHaveTextContent(/积分0$/));
  });

  it('highlights the section of the location and clears it away from the workbench', async () => {
    fakeGateway(signedInRoutes());
    fakeNative(SESSION, nativeBasics);
    const user = userEvent.setup();
    const { router } = renderShell('/workbench?section=audio');
    const audio = await screen.findByRole('link', { name: '声音创作' });
    expect(audio).toHaveAttribute('aria-current', 'true');
    await user.click(screen.getByRole('link', { name: '进度' }));
    await waitFor(() => expect(router.state.location.pathname).toBe('/tasks'));
    const list = screen.getByRole('list', { name: '工作台能力列表' });
    expect(within(list).getAllByRole('link').filter((link) => link.getAttribute('aria-current'))).toHaveLength(0);
    expect(screen.getByRole('link', { name: '进度' })).toHaveAttribute('aria-current', 'page');
  });
});
