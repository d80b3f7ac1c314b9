import { afterEach, describe, expect, it, vi } from 'vitest';
import { setNativeInvoker } from '../native/bridge';
import { gatewayBaseUrl } from './config';
import {
  GatewayError,
  type RequestTrace,
  buildRequestTrace,
  describeFailure,
  gatewayDownload,
  gatewayDownloadBlob,
  isOversizeFile,
  gatewayRequest,
  gatewayRequestOptional,
  getRequestTraces,
  readErrorDetail,
  readJsonAnswer,
  recordRequestTrace,
  setTraceRecording,
  subscribeRequestTraces,
  toAuthState,
  withSession,
} from './core';
import { transportFetch } from './transport';
import { RENEWED, SESSION, fakeGateway, fakeNative, json, refreshAnswer, text } from './test/fakeGateway';

// The host's text for a renewal that got no answer (the fake host says it as the real one does).
const REFRESH_UNSENT = `error sending request for url (${gatewayBaseUrl}/api/v1/auth/refresh)`;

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

async function gatewayFailure(promise: Promise<unknown>): Promise<GatewayError> {
  const failure = await failureOf(promise);
  expect(failure).toBeInstanceOf(GatewayError);
  return failure as GatewayError;
}

const TRACE_FIELDS = [
  'timestamp', 'stage', 'method', 'url', 'gateway_url', 'request_payload',
  'request_headers', 'response_status', 'response_detail', 'raw_error',
];

describe('reading error answers', () => {
  it.each([
    ['JSON detail with a charset', json(402, { detail: 'quota_exhausted' }, 'application/json; charset=utf-8'), 'quota_exhausted'],
    ['JSON without detail', json(400, { error: 'x' }), '请求失败'],
    ['JSON detail null', json(400, { detail: null }), '请求失败'],
    ['JSON detail empty stays empty', json(400, { detail: '' }), ''],
    ['JSON detail as a list of messages', json(422, { detail: [{ msg: 'field required' }, { msg: 'too long' }] }), 'field required; too long'],
    ['empty text body', text(500, ''), '请求失败'],
    ['blank text body stays unchanged', text(500, '   '), '   '],
    ['text body', text(502, 'Bad Gateway'), 'Bad Gateway'],
  ])('%s', async (_name, response, detail) => {
    expect(await readErrorDetail(response)).toBe(detail);
  });

  it('fails with the JSON reader when a body labelled JSON is not JSON', async () => {
    expect(await failureOf(readErrorDetail(text(500, '<html>', 'application/json')))).toBeInstanceOf(SyntaxError);
  });

  it('readJsonAnswer fails with status and detail, without trace', async () => {
    const failure = await gatewayFailure(readJsonAnswer(json(404, { detail: 'nope' })));
    expect([failure.status, failure.detail, failure.debug]).toEqual([404, 'nope', undefined]);
    expect(await readJsonAnswer(json(200, { a: 1 }))).toEqual({ a: 1 });
  });
});

describe('failure values', () => {
  it('GatewayError carries status, detail and trace, with the detail as message', () => {
    const trace = buildRequestTrace('s', 'GET', 'u');
    const failure = new GatewayError(402, 'quota_exhausted', trace);
    expect(failure).toBeInstanceOf(Error);
    expect([failure.name, failure.message, failure.status, failure.detail, failure.debug]).toEqual([
      'GatewayError', 'quota_exhausted', 402, 'quota_exhausted', trace,
    ]);
  });

  const circular: Record<string, unknown> = {};
  circular.self = circular;
  it.each([
    [new Error('boom'), 'boom'],
    ['plain text', 'plain text'],
    [{ code: 7 }, '{"code":7}'],
    [42, '42'],
    [circular, '[object Object]'],
    [undefined, 'undefined'],
  ])('describeFailure(%s)', (value, expected) => {
    expect(describeFailure(value)).toBe(expected);
  });

  it('transport failures are reworded as "Failed to fetch", keeping the original', async () => {
    const original = new TypeError('Load failed');
    vi.stubGlobal('fetch', vi.fn().mockRejectedValue(original));
    const failure = (await failureOf(transportFetch('http://x'))) as TypeError;
    expect(failure).toBeInstanceOf(TypeError);
    expect([failure.message, failure.cause]).toEqual(['Failed to fetch', original]);
  });

  it('toAuthState keeps exactly the three session members', () => {
    expect(toAuthState({ ...SESSION, token_type: 'bearer', expires_in: 5 })).toEqual(SESSION);
    expect(Object.keys(toAuthState(SESSION))).toEqual(['user_id', 'access_token', 'refresh_token']);
  });
});

describe('traces', () => {
  it('hold every field in order and mask the bearer token whatever the header case', () => {
    const trace = buildRequestTrace('tasks.create', 'POST', 'http://g/x', { a: 1 }, {
      authorization: 'Bearer secret',
      'Content-Type': 'application/json',
    });
    expect(Object.keys(trace)).toEqual(TRACE_FIELDS);
    expect(trace.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(trace).toMatchObject({
      gateway_url: gatewayBaseUrl,
      request_payload: '{"a":1}',
      request_headers: { authorization: 'Bearer ***', 'Content-Type': 'application/json' },
      response_status: null,
      response_detail: null,
      raw_error: null,
    });
  });

  it.each([
    [undefined, null],
    ['raw text', 'raw text'],
    [{ refresh_token: 'refresh-1', keep: 1 }, '{"refresh_token":"***","keep":1}'],
  ])('payload %s is traced as %s', (payload, expected) => {
    expect(buildRequestTrace('s', 'POST', 'u', payload).request_payload).toBe(expected);
    expect(buildRequestTrace('s', 'POST', 'u', payload).request_headers).toBeNull();
  });

  it('are not kept while recording is off, and keep the last 30 when it is on', () => {
    const before = getRequestTraces().length;
    recordRequestTrace(buildRequestTrace('off', 'GET', 'u'));
    expect(getRequestTraces()).toHaveLength(before);

    const seen: Array<readonly RequestTrace[]> = [];
    const stop = subscribeRequestTraces((list) => seen.push(list));
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    setTraceRecording(true);
    try {
      for (let index = 1; index <= 31; index += 1) recordRequestTrace(buildRequestTrace(`s${index}`, 'GET', 'u'));
    } finally {
      setTraceRecording(false);
      stop();
    }
    const stages = getRequestTraces().map((trace) => trace.stage);
    expect(stages).toHaveLength(30);
    expect([stages[0], stages[29]]).toEqual(['s2', 's31']);
    expect(seen).toHaveLength(31);
    expect(debug).toHaveBeenLastCalledWith('[Brushwell]', expect.objectContaining({ stage: 's31' }));
    debug.mockRestore();
  });
});

describe('authorised requests', () => {
  it('send the bearer token and JSON content type on every method, and trace without the token', async () => {
    const gateway = fakeGateway({
      'GET /api/v1/me': [json(200, { username: 'ann' })],
      'POST /api/v1/coupons/redeem': [json(404, { detail: 'coupon_not_found' })],
    });
    expect(await gatewayRequest(SESSION, 'GET', '/api/v1/me')).toEqual({ username: 'ann' });
    const failure = await gatewayFailure(gatewayRequest(SESSION, 'POST', '/api/v1/coupons/redeem', { code: 'A1' }, 'coupons.redeem'));

    for (const request of gateway.requests) {
      expect(request.headers).toEqual({ authorization: 'Bearer access-1', 'content-type': 'application/json' });
    }
    expect(gateway.requests.map((request) => request.body)).toEqual([null, '{"code":"A1"}']);
    expect([failure.status, failure.detail]).toEqual([404, 'coupon_not_found']);
    expect(failure.debug).toMatchObject({
      stage: 'coupons.redeem',
      method: 'POST',
      url: `${gatewayBaseUrl}/api/v1/coupons/redeem`,
      request_payload: '{"code":"A1"}',
      request_headers: { Authorization: 'Bearer ***', 'Content-Type': 'application/json' },
      response_status: 404,
      response_detail: 'coupon_not_found',
      raw_error: null,
    });
    expect(JSON.stringify(failure.debug)).not.toContain('access-1');
  });

  it('fail with status 0 and a traced "Failed to fetch" when no answer arrives', async () => {
    fakeGateway({ 'GET /api/v1/tasks': ['network-error'] });
    const failure = await gatewayFailure(gatewayRequest(SESSION, 'GET', '/api/v1/tasks'));
    expect([failure.status, failure.detail]).toEqual([0, 'Failed to fetch']);
    expect(failure.debug).toMatchObject({ stage: '/api/v1/tasks', request_payload: null, response_status: null, raw_error: 'Failed to fetch' });
  });

  it('fail with the JSON reader, not a GatewayError, when a success is not JSON', async () => {
    fakeGateway({ 'GET /api/v1/me': [text(200, 'hello')] });
    expect(await failureOf(gatewayRequest(SESSION, 'GET', '/api/v1/me'))).toBeInstanceOf(SyntaxError);
  });

  it.each([
    ['204', json(204, null), undefined],
    ['200 text/plain', text(200, '{"a":1}'), undefined],
    ['200 JSON with a blank body', text(200, '  \n', 'application/json'), undefined],
    ['200 JSON', json(200, { ok: true }), { ok: true }],
  ])('optional answer: %s', async (_name, response, expected) => {
    fakeGateway({ 'DELETE /api/v1/tasks/t1': [response] });
    expect(await gatewayRequestOptional(SESSION, 'DELETE', '/api/v1/tasks/t1')).toEqual(expected);
  });

  it('downloads bytes with only the bearer header', async () => {
    const gateway = fakeGateway({
      'GET /api/v1/tasks/t1/artifact': [new Response(new Uint8Array([0, 255, 7]), { status: 200 })],
      'GET /api/v1/tasks/t2/artifact': [json(404, { detail: 'no_artifact' })],
      'GET /api/v1/tasks/t3/artifact': ['network-error'],
    });
    const bytes = await gatewayDownload(SESSION, '/api/v1/tasks/t1/artifact');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([0, 255, 7]);
    expect(gateway.requests[0].headers).toEqual({ authorization: 'Bearer access-1' });

    const missing = await gatewayFailure(gatewayDownload(SESSION, '/api/v1/tasks/t2/artifact'));
    expect([missing.status, missing.detail, missing.debug]).toEqual([404, 'no_artifact', undefined]);

    const offline = await failureOf(gatewayDownload(SESSION, '/api/v1/tasks/t3/artifact'));
    expect(offline).not.toBeInstanceOf(GatewayError);
    expect((offline as Error).message).toBe('Failed to fetch');
  });
});

describe('a download for showing, with a size limit', () => {
  const stream = (sizes: number[]) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        sizes.forEach((size, index) => controller.enqueue(new Uint8Array(size).fill(index + 1)));
        controller.close();
      },
    });

  it.each([
    ['declared, within the limit', () => new Response(new Uint8Array(10).fill(1), { headers: { 'Content-Length': '10' } }), 10],
    ['declared, above it', () => new Response(new Uint8Array(11), { headers: { 'Content-Length': '11' } }), { oversize: true, bytes: 11 }],
    ['undeclared, within it in pieces', () => new Response(stream([4, 4, 2])), 10],
    ['undeclared, above it', () => new Response(stream([4, 4, 4])), { oversize: true, bytes: null }],
  ])('%s', async (_name, answer, expected) => {
    fakeGateway({ 'GET /api/v1/tasks/t1/artifact': [answer()] });
    const file = await gatewayDownloadBlob(SESSION, '/api/v1/tasks/t1/artifact', undefined, 10);
    if (typeof expected === 'number') {
      expect(isOversizeFile(file)).toBe(false);
      expect((file as Blob).size).toBe(expected);
    } else {
      expect(file).toEqual(expected);
    }
  });

  it('reads the whole file without a limit, and keeps the pieces in order', async () => {
    fakeGateway({ 'GET /api/v1/tasks/t1/artifact': [new Response(stream([3, 2]), { headers: { 'Content-Type': 'video/mp4' } })] });
    const whole = (await gatewayDownloadBlob(SESSION, '/api/v1/tasks/t1/artifact')) as Blob;
    expect([...new Uint8Array(await whole.arrayBuffer())]).toEqual([1, 1, 1, 2, 2]);
    fakeGateway({ 'GET /api/v1/tasks/t1/artifact': [new Response(stream([3, 2]), { headers: { 'Content-Type': 'video/mp4' } })] });
    const limited = (await gatewayDownloadBlob(SESSION, '/api/v1/tasks/t1/artifact', undefined, 5)) as Blob;
    expect([...new Uint8Array(await limited.arrayBuffer())]).toEqual([1, 1, 1, 2, 2]);
    expect(limited.type).toBe('video/mp4');
  });
});

describe('withSession', () => {
  const me = (session: typeof SESSION) => gatewayRequest(session, 'GET', '/api/v1/me');

  it('without a stored session fails with 401 and sends nothing', async () => {
    const gateway = fakeGateway();
    fakeNative(null);
    const failure = await gatewayFailure(withSession(me));
    expect([failure.status, failure.detail]).toEqual([401, '当前未登录，请先登录账号。']);
    expect(gateway.requests).toEqual([]);
  });

  it('on a 401 refreshes once, stores the new tokens, then repeats with them', async () => {
    const native = fakeNative(SESSION);
    const storedAtRepeat: unknown[] = [];
    const gateway = fakeGateway({
      'GET /api/v1/me': [
        json(401, { detail: 'invalid_token' }),
        () => {
          storedAtRepeat.push(native.state.stored);
          return json(200, { username: 'ann' });
        },
      ],
      'POST /api/v1/auth/refresh': [refreshAnswer()],
    });
    expect(await withSession(me)).toEqual({ username: 'ann' });
    const refresh = gateway.requests[1];
    expect(refresh.headers).toEqual({ 'content-type': 'application/json' });
    expect(refresh.body).toBe('{"refresh_token":"refresh-1"}');
    expect(gateway.requests[2].headers.authorization).toBe('Bearer access-2');
    expect(storedAtRepeat).toEqual([RENEWED]);
    // The host sends the renewal and stores its answer; the page never stores tokens itself.
    expect(native.calls.find((call) => call.command === 'refresh_auth_state_native')?.args).toEqual({
      gatewayUrl: gatewayBaseUrl,
      accessToken: 'access-1',
    });
    expect(native.commands()).not.toContain('save_auth_state');
  });

  it('a second 401 is final, after exactly one refresh', async () => {
    const gateway = fakeGateway({
      'GET /api/v1/me': [json(401, { detail: 'invalid_token' })],
      'POST /api/v1/auth/refresh': [refreshAnswer()],
    });
    fakeNative(SESSION);
    const failure = await gatewayFailure(withSession(me));
    expect(failure.status).toBe(401);
    expect(gateway.count('POST /api/v1/auth/refresh')).toBe(1);
    expect(gateway.count('GET /api/v1/me')).toBe(2);
  });

  it.each([
    ['a refused refresh ends the call without trace', json(401, { detail: 'invalid_token' }), 401, 'invalid_token', undefined],
    ['a refresh without answer is traced with the token masked', 'network-error' as const, 0, REFRESH_UNSENT, 'auth.refresh.fetch'],
  ])('%s; the stored session stays', async (_name, reply, status, detail, stage) => {
    fakeGateway({ 'GET /api/v1/me': [json(401, {})], 'POST /api/v1/auth/refresh': [reply] });
    const native = fakeNative(SESSION);
    const failure = await gatewayFailure(withSession(me));
    expect([failure.status, failure.detail, failure.debug?.stage]).toEqual([status, detail, stage]);
    expect(native.state.stored).toEqual(SESSION);
    if (failure.debug) {
      expect(failure.debug).toMatchObject({
        request_payload: '{"refresh_token":"***"}',
        request_headers: { 'Content-Type': 'application/json' },
        raw_error: REFRESH_UNSENT,
      });
      expect(JSON.stringify(failure.debug)).not.toContain('refresh-1');
    }
  });

  it('passes other failures on without refreshing', async () => {
    const gateway = fakeGateway({ 'GET /api/v1/me': [json(500, { detail: 'boom' })] });
    fakeNative(SESSION);
    expect((await gatewayFailure(withSession(me))).status).toBe(500);
    expect(gateway.count('POST /api/v1/auth/refresh')).toBe(0);
  });

  it('calls that meet a 401 together share one refresh, and each repeats once', async () => {
    let openRefresh = () => {};
    const refreshGate = new Promise<void>((resolve) => {
      openRefresh = resolve;
    });
    const gateway = fakeGateway({
      'GET /api/v1/me': [(request) => (request.headers.authorization === 'Bearer access-1' ? json(401, {}) : json(200, { ok: request.path }))],
      'POST /api/v1/auth/refresh': [async () => {
        await refreshGate;
        return refreshAnswer();
      }],
    });
    const native = fakeNative(SESSION);
    const calls = [withSession(me), withSession(me), withSession(me)];
    await vi.waitFor(() => expect(gateway.count('GET /api/v1/me')).toBe(3));
    await new Promise((resolve) => setTimeout(resolve, 0));
    openRefresh();

    expect(await Promise.all(calls)).toEqual([{ ok: '/api/v1/me' }, { ok: '/api/v1/me' }, { ok: '/api/v1/me' }]);
    expect(gateway.count('POST /api/v1/auth/refresh')).toBe(1);
    expect(gateway.count('GET /api/v1/me')).toBe(6);
    expect(native.commands().filter((command) => command === 'refresh_auth_state_native')).toHaveLength(1);
  });

  // A gateway whose refresh tokens work once: a second refresh with the same token is refused.
  function singleUseRefresh() {
    const spent = new Set<string>();
    return (request: { body: string | null }) => {
      const token = (JSON.parse(request.body ?? '{}') as { refresh_token?: string }).refresh_token ?? '';
      if (spent.has(token)) return json(401, { detail: 'invalid_token' });
      spent.add(token);
      return refreshAnswer();
    };
  }

  it('a 401 that arrives after another call renewed the session repeats with the stored session, without refreshing', async () => {
    let releaseLate = () => {};
    const late = new Promise<void>((resolve) => {
      releaseLate = resolve;
    });
    let oldTokenRequests = 0;
    const gateway = fakeGateway({
      'GET /api/v1/me': [async (request) => {
        if (request.headers.authorization !== 'Bearer access-1') return json(200, { ok: request.headers.authorization });
        oldTokenRequests += 1;
        // The first request with the old token is answered only after the other call has finished.
        if (oldTokenRequests === 1) await late;
        return json(401, { detail: 'invalid_token' });
      }],
      'POST /api/v1/auth/refresh': [singleUseRefresh()],
    });
    const native = fakeNative(SESSION);
    const slow = withSession(me);
    await vi.waitFor(() => expect(oldTokenRequests).toBe(1));
    expect(await withSession(me)).toEqual({ ok: 'Bearer access-2' });
    releaseLate();

    expect(await slow).toEqual({ ok: 'Bearer access-2' });
    expect(gateway.count('POST /api/v1/auth/refresh')).toBe(1);
    expect(native.state.stored).toEqual(RENEWED);
  });

  it('a 401 after the user signed out elsewhere fails as signed out, without refreshing', async () => {
    const gateway = fakeGateway({ 'POST /api/v1/auth/refresh': [refreshAnswer()] });
    const native = fakeNative(SESSION);
    gateway.on('GET /api/v1/me', () => {
      native.state.stored = null;
      return json(401, { detail: 'invalid_token' });
    });
    const failure = await gatewayFailure(withSession(me));
    expect([failure.status, failure.detail]).toEqual([401, '当前未登录，请先登录账号。']);
    expect(gateway.count('POST /api/v1/auth/refresh')).toBe(0);
  });

  it('does not remember a failed refresh: the next call refreshes anew', async () => {
    const gateway = fakeGateway({
      'GET /api/v1/me': [json(401, {}), json(401, {}), json(200, { ok: 1 })],
      'POST /api/v1/auth/refresh': [json(503, { detail: 'busy' }), refreshAnswer()],
    });
    fakeNative(SESSION);
    expect((await gatewayFailure(withSession(me))).status).toBe(503);
    expect(await withSession(me)).toEqual({ ok: 1 });
    expect(gateway.count('POST /api/v1/auth/refresh')).toBe(2);
  });
});
