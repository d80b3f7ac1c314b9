import { afterEach, describe, expect, it, vi } from 'vitest';
import { setNativeInvoker } from '../native/bridge';
import { bootstrapSession, forgotPassword, login, register, sendOtp, signOut } from './auth';
import { GatewayError } from './core';
import { RENEWED, SESSION, type Reply, fakeGateway, fakeNative, json, refreshAnswer } from './test/fakeGateway';

afterEach(() => {
  vi.unstubAllGlobals();
  setNativeInvoker(null);
});

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (failure) {
    return failure;
  }
  throw new Error('expected a failure');
}

const ME = { user_id: 7, username: 'ann', email: 'ann@example.com', status: 'active', credit_balance: 12, active_tasks: 0 };
const WORKFLOWS = [{ workflow_key: 'text_to_image' }];
const ok = { me: json(200, ME), workflows: json(200, WORKFLOWS) };

describe('bootstrapSession', () => {
  interface Case {
    name: string;
    me?: Reply[];
    workflows?: Reply[];
    refresh?: Reply[];
    outcome: 'bundle' | 'renewed bundle' | 'signed out' | 'fails';
    stored: 'kept' | 'renewed' | 'cleared';
    refreshes: number;
    failure?: unknown;
  }
  const cases: Case[] = [
    { name: 'both loads succeed', me: [ok.me], workflows: [ok.workflows], outcome: 'bundle', stored: 'kept', refreshes: 0 },
    {
      name: 'an expired access token is refreshed once',
      me: [json(401, { detail: 'invalid_token' }), ok.me], workflows: [ok.workflows], refresh: [refreshAnswer()],
      outcome: 'renewed bundle', stored: 'renewed', refreshes: 1,
    },
    {
      name: 'a refused refresh token signs out',
      me: [json(401, {})], workflows: [ok.workflows], refresh: [json(401, { detail: 'invalid_token' })],
      outcome: 'signed out', stored: 'cleared', refreshes: 1,
    },
    {
      name: 'a 401 after the refresh signs out',
      me: [json(401, {})], workflows: [ok.workflows], refresh: [refreshAnswer()],
      outcome: 'signed out', stored: 'cleared', refreshes: 1,
    },
    {
      name: 'a 403 of the workflows signs out without refresh',
      me: [ok.me], workflows: [json(403, { detail: 'user_suspended' })],
      outcome: 'signed out', stored: 'cleared', refreshes: 0,
    },
    {
      name: 'a gateway detail naming a missing field signs out',
      me: [json(422, { detail: 'missing field `sub`' })], workflows: [ok.workflows],
      outcome: 'signed out', stored: 'cleared', refreshes: 0,
    },
    {
      name: 'a 500 keeps the session and fails',
      me: [json(500, { detail: 'boom' })], workflows: [ok.workflows],
      outcome: 'fails', stored: 'kept', refreshes: 0, failure: expect.objectContaining({ status: 500 }),
    },
    {
      name: 'no connection keeps the session and fails',
      me: ['network-error'], workflows: ['network-error'],
      outcome: 'fails', stored: 'kept', refreshes: 0, failure: expect.objectContaining({ status: 0, detail: 'Failed to fetch' }),
    },
    {
      name: 'a renewal answer without a whole session fails and keeps the stored one',
      me: [json(401, {})], workflows: [ok.workflows], refresh: [json(200, { user_id: 'u1', access_token: 'a' })],
      outcome: 'fails', stored: 'kept', refreshes: 1,
      failure: expect.objectContaining({ status: 0, detail: '创作服务返回的登录信息无法识别，请稍后重试。' }),
    },
  ];

  it.each(cases)('$name', async ({ me, workflows, refresh, outcome, stored, refreshes, failure }) => {
    const gateway = fakeGateway({
      'GET /api/v1/me': me ?? [],
      'GET /api/v1/workflows': workflows ?? [],
      'POST /api/v1/auth/refresh': refresh ?? [],
    });
    const native = fakeNative(SESSION);
    const run = bootstrapSession();

    if (outcome === 'fails') expect(await failureOf(run)).toEqual(failure);
    else if (outcome === 'signed out') expect(await run).toBeNull();
    else {
      const auth = outcome === 'bundle' ? SESSION : RENEWED;
      expect(await run).toEqual({ auth, me: ME, workflows: WORKFLOWS });
      const last = gateway.requests.filter((request) => request.method === 'GET').slice(-2);
      expect(last.map((request) => request.headers.authorization)).toEqual([`Bearer ${auth.access_token}`, `Bearer ${auth.access_token}`]);
    }
    expect(native.state.stored).toEqual({ kept: SESSION, renewed: RENEWED, cleared: null }[stored]);
    expect(gateway.count('POST /api/v1/auth/refresh')).toBe(refreshes);
  });

  it('a refusal that arrives after another call renewed the tokens loads with the stored session, keeping it', async () => {
    const native = fakeNative(SESSION);
    // Both loads leave with the old token; before they are refused, another call has already
    // refreshed (and spent refresh-1, which a single-use gateway refuses from then on).
    const refusedAfterRenewal: Reply = (request) => {
      if (request.headers.authorization === 'Bearer access-2') return request.path === '/api/v1/me' ? ok.me : ok.workflows;
      native.state.stored = RENEWED;
      return json(401, { detail: 'invalid_token' });
    };
    const gateway = fakeGateway({
      'GET /api/v1/me': [refusedAfterRenewal],
      'GET /api/v1/workflows': [refusedAfterRenewal],
      'POST /api/v1/auth/refresh': [json(401, { detail: 'invalid_token' })],
    });
    expect(await bootstrapSession()).toEqual({ auth: RENEWED, me: ME, workflows: WORKFLOWS });
    expect(gateway.count('POST /api/v1/auth/refresh')).toBe(0);
    expect(native.state.stored).toEqual(RENEWED);
  });

  it('without a stored session sends nothing and answers null', async () => {
    const gateway = fakeGateway();
    fakeNative(null);
    expect(await bootstrapSession()).toBeNull();
    expect(gateway.requests).toEqual([]);
  });

  it('passes a failing session load on as its text', async () => {
    fakeGateway();
    fakeNative(null, {
      load_auth_state: () => {
        throw 'Permission denied (os error 13)';
      },
    });
    expect(await failureOf(bootstrapSession())).toBe('Permission denied (os error 13)');
  });
});

describe('account operations', () => {
  const ANSWER = { ...SESSION, username: 'ann', token_type: 'bearer' };

  it.each([
    ['login', () => login('ann', 'pw'), '/api/v1/auth/login', { account: 'ann', password: 'pw' }],
    [
      'register',
      () => register('ann', 'ann@example.com', 'pw', '123456'),
      '/api/v1/auth/register',
      { username: 'ann', email: 'ann@example.com', password: 'pw', otp_code: '123456' },
    ],
  ])('%s posts the body without a bearer, stores the session, answers the whole answer', async (_name, run, path, body) => {
    const gateway = fakeGateway({ [`POST ${path}`]: [json(200, ANSWER)] });
    const native = fakeNative(null);
    expect(await run()).toEqual(ANSWER);
    expect(gateway.requests[0].headers).toEqual({ 'content-type': 'application/json' });
    expect(JSON.parse(gateway.requests[0].body!)).toEqual(body);
    expect(native.state.stored).toEqual(SESSION);
  });

  it.each([
    ['refused', json(401, { detail: 'invalid credentials' }), expect.objectContaining({ status: 401, detail: 'invalid credentials', debug: undefined })],
    ['answered without a refresh token', json(200, { user_id: 'u1', access_token: 'a' }), expect.stringContaining('missing field `refresh_token`')],
    ['unreachable', 'network-error' as const, new TypeError('Failed to fetch')],
  ])('a login %s fails and stores nothing', async (name, reply, failure) => {
    fakeGateway({ 'POST /api/v1/auth/login': [reply] });
    const native = fakeNative(null);
    const caught = await failureOf(login('ann', 'pw'));
    expect(caught).toEqual(failure);
    if (typeof caught === 'object') expect(caught instanceof GatewayError).toBe(name === 'refused');
    expect(native.state.stored).toBeNull();
  });

  it.each([
    ['succeeds', json(200, { ok: true })],
    ['fails', json(400, { detail: 'otp_invalid' })],
  ])('a password reset that %s never touches the stored session', async (_name, reply) => {
    const gateway = fakeGateway({ 'POST /api/v1/auth/forgot-password': [reply] });
    const native = fakeNative(SESSION);
    await forgotPassword('ann@example.com', '123456', 'new-pw').catch(() => undefined);
    expect(JSON.parse(gateway.requests[0].body!)).toEqual({ email: 'ann@example.com', otp_code: '123456', new_password: 'new-pw' });
    expect(native.commands()).toEqual([]);
  });

  it('sendOtp is traced under its stage and fails with a GatewayError', async () => {
    const gateway = fakeGateway({ 'POST /api/v1/auth/send-otp': [json(200, { sent: true }), json(429, { detail: 'too_many' }), 'network-error'] });
    expect(await sendOtp('ann@example.com', 'register')).toEqual({ sent: true });
    const refused = (await failureOf(sendOtp('ann@example.com', 'forgot_password'))) as GatewayError;
    const offline = (await failureOf(sendOtp('ann@example.com', 'register'))) as GatewayError;
    expect([refused.status, refused.detail, offline.status, offline.detail]).toEqual([429, 'too_many', 0, 'Failed to fetch']);
    expect(refused.debug).toMatchObject({
      stage: 'auth.send-otp.fetch',
      request_headers: { 'Content-Type': 'application/json' },
      request_payload: '{"email":"ann@example.com","purpose":"forgot_password"}',
    });
    expect(gateway.requests[0].headers).toEqual({ 'content-type': 'application/json' });
  });

  it('signOut clears the stored session', async () => {
    const native = fakeNative(SESSION);
    await signOut();
    expect(native.state.stored).toBeNull();
  });
});
