import { afterEach, describe, expect, it, vi } from 'vitest';
import { setNativeInvoker } from '../native/bridge';
import { gatewayBaseUrl } from './config';
import { GatewayError } from './core';
import {
  type TaskRecord,
  createTask,
  createTaskListPoll,
  splitJsonArray,
  deleteTask,
  downloadTaskArtifact,
  listTasks,
  pathBaseName,
  sanitizeUploadFileName,
  uploadAsset,
} from './tasks';
import { SESSION, type Reply, fakeGateway, fakeNative, json, refreshAnswer, text } from './test/fakeGateway';

afterEach(() => {
  vi.unstubAllGlobals();
  setNativeInvoker(null);
});

async function gatewayFailure(promise: Promise<unknown>): Promise<GatewayError> {
  try {
    await promise;
  } catch (failure) {
    expect(failure).toBeInstanceOf(GatewayError);
    return failure as GatewayError;
  }
  throw new Error('expected a failure');
}

function relayAnswer(status: number, body: string, contentType = 'application/json', sizeBytes?: number) {
  return { status, body, contentType, ...(sizeBytes === undefined ? {} : { sizeBytes }) };
}

describe('upload file names', () => {
  it.each([
    ['C:\\Users\\ann\\Pictures\\my photo (1).png', 'my_photo_1_.png'],
    ['/home/ann/shots/', 'upload.bin'],
    ['/home/ann/照片', '_'],
    ['  /tmp/  spaced name.JPG  ', 'spaced_name.JPG'],
    ['/tmp/a--b__c..d.webp', 'a--b__c..d.webp'],
    [`/tmp/${'x'.repeat(300)}`, 'x'.repeat(120)],
  ])('%s → %s', (path, name) => {
    expect(sanitizeUploadFileName(pathBaseName(path))).toBe(name);
    expect(sanitizeUploadFileName(path)).toBe(name);
  });

  it.each([
    ['a/b\\c.png', 'c.png'],
    ['c:\\x\\y/z.mp4', 'z.mp4'],
    ['plain.wav', 'plain.wav'],
  ])('pathBaseName(%s) = %s', (path, base) => {
    expect(pathBaseName(path)).toBe(base);
  });
});

describe('createTask through the relay', () => {
  it('hands base URL, token, path and the task JSON to the relay and answers the created task', async () => {
    const native = fakeNative(SESSION, { post_json_native: () => relayAnswer(201, '{"id":"t9","status":"queued"}') });
    const created = await createTask('z_turbo_text_to_image', { prompt: 'cat', width: '1344' }, { source_image: 'a1' });
    expect(created).toEqual({ id: 't9', status: 'queued' });
    expect(native.calls.at(-1)).toEqual({
      command: 'post_json_native',
      args: {
        gatewayUrl: gatewayBaseUrl,
        accessToken: 'access-1',
        path: '/api/v1/tasks',
        payloadJson: '{"workflow_key":"z_turbo_text_to_image","params":{"prompt":"cat","width":"1344"},"asset_bindings":{"source_image":"a1"}}',
      },
    });
  });

  it.each([
    ['JSON error with an empty detail', relayAnswer(422, '{"detail":""}', 'application/json; charset=utf-8'), 422, '请求失败'],
    ['JSON error detail', relayAnswer(402, '{"detail":"quota_exhausted"}'), 402, 'quota_exhausted'],
    ['JSON error without detail', relayAnswer(400, '{"error":"x"}'), 400, '{"error":"x"}'],
    ['text error', relayAnswer(500, 'Internal Server Error', 'text/plain'), 500, 'Internal Server Error'],
    ['empty text error', relayAnswer(503, '', ''), 503, '请求失败'],
    ['error labelled JSON that is not JSON', relayAnswer(500, '<html>', 'application/json'), 0, expect.stringMatching(/JSON/)],
    ['success that is not JSON', relayAnswer(200, 'created', 'text/plain'), 0, expect.stringMatching(/JSON/)],
    ['unreadable relay result', null, 0, 'relay answered an unreadable result'],
  ])('%s fails with a traced GatewayError', async (_name, result, status, detail) => {
    fakeNative(SESSION, { post_json_native: () => result });
    const failure = await gatewayFailure(createTask('text_to_image', { prompt: 'p' }, {}));
    expect([failure.status, failure.detail]).toEqual([status, detail]);
    expect(failure.debug).toMatchObject({
      stage: 'tasks.create',
      method: 'POST',
      url: `${gatewayBaseUrl}/api/v1/tasks`,
      request_payload: '{"workflow_key":"text_to_image","params":{"prompt":"p"},"asset_bindings":{}}',
      request_headers: { Authorization: 'Bearer ***', 'Content-Type': 'application/json' },
    });
    expect(failure.debug?.[status === 0 ? 'raw_error' : 'response_detail']).toBe(failure.detail);
    expect(JSON.stringify(failure.debug)).not.toContain('access-1');
  });

  it('a failing relay command becomes status 0 with its text', async () => {
    const sendError = `error sending request for url (${gatewayBaseUrl}/api/v1/tasks)`;
    fakeNative(SESSION, {
      post_json_native: () => {
        throw sendError;
      },
    });
    const failure = await gatewayFailure(createTask('text_to_image', {}, {}));
    expect([failure.status, failure.detail, failure.debug?.raw_error, failure.debug?.response_status]).toEqual([0, sendError, sendError, null]);
  });

  it('a 401 refreshes once and relays the task again with the new token', async () => {
    const gateway = fakeGateway({ 'POST /api/v1/auth/refresh': [refreshAnswer()] });
    const answers = [relayAnswer(401, '{"detail":"invalid_token"}'), relayAnswer(201, '{"id":"t1"}')];
    const native = fakeNative(SESSION, { post_json_native: () => answers.shift() });
    expect(await createTask('text_to_image', {}, {})).toEqual({ id: 't1' });
    const relayed = native.calls.filter((call) => call.command === 'post_json_native');
    expect(relayed.map((call) => call.args?.accessToken)).toEqual(['access-1', 'access-2']);
    expect(gateway.count('POST /api/v1/auth/refresh')).toBe(1);
  });
});

describe('uploadAsset through the relay', () => {
  const PATH = 'C:\\Users\\ann\\my photo (1).png';

  it('passes the path as received with the sanitised name and kind, and answers the asset', async () => {
    const native = fakeNative(SESSION, {
      upload_asset_native: () => relayAnswer(201, '{"id":"as1","file_name":"my_photo_1_.png"}', 'application/json', 2048),
    });
    expect(await uploadAsset(PATH, 'image')).toEqual({ id: 'as1', file_name: 'my_photo_1_.png' });
    expect(native.calls.at(-1)?.args).toEqual({
      gatewayUrl: gatewayBaseUrl,
      accessToken: 'access-1',
      filePath: PATH,
      fileNameOverride: 'my_photo_1_.png',
      assetKind: 'image',
    });
  });

  it.each([
    ['a gateway refusal, with the size read', () => relayAnswer(413, '{"detail":"too_large"}', 'application/json', 99), 413, 99],
    ['an unreadable file, with no size', () => {
      throw 'No such file or directory (os error 2)';
    }, 0, undefined],
  ])('traces %s', async (_name, handler, status, size) => {
    fakeNative(SESSION, { upload_asset_native: handler });
    const failure = await gatewayFailure(uploadAsset(PATH, 'image'));
    expect(failure.status).toBe(status);
    expect(failure.debug).toMatchObject({
      stage: 'assets.upload',
      url: `${gatewayBaseUrl}/api/v1/assets`,
      request_headers: { Authorization: 'Bearer ***', 'X-File-Name': 'my_photo_1_.png', 'X-Asset-Kind': 'image' },
    });
    const payload = JSON.parse(failure.debug!.request_payload!);
    expect(payload).toMatchObject({ file_path: PATH, file_name: 'my_photo_1_.png', asset_kind: 'image' });
    expect(payload.size_bytes).toBe(size);
    expect(payload.transport).toEqual(expect.any(String));
  });
});

describe('deleteTask', () => {
  interface Case {
    name: string;
    del: Reply[];
    postDelete?: Reply[];
    postRemove?: Reply[];
    result?: unknown;
    failure?: { status: number; url: string };
    tried: string[];
  }
  const base = '/api/v1/tasks/t1';
  const cases: Case[] = [
    { name: 'a DELETE answered 204 succeeds with nothing', del: [json(204, null)], result: undefined, tried: ['DELETE'] },
    { name: 'a DELETE answered with JSON answers it', del: [json(200, { deleted: true })], result: { deleted: true }, tried: ['DELETE'] },
    {
      name: '405, then "/delete" 404, then "/remove" 200 succeeds with its body',
      del: [json(405, { detail: 'Method Not Allowed' })], postDelete: [json(404, {})], postRemove: [json(200, { removed: true })],
      result: { removed: true }, tried: ['DELETE', '/delete', '/remove'],
    },
    {
      name: '405, then "/delete" 200 stops there',
      del: [json(405, {})], postDelete: [text(200, 'ok')], result: undefined, tried: ['DELETE', '/delete'],
    },
    {
      name: '405, then "/delete" 500 fails without trying "/remove"',
      del: [json(405, {})], postDelete: [json(500, { detail: 'boom' })],
      failure: { status: 500, url: `${base}/delete` }, tried: ['DELETE', '/delete'],
    },
    {
      name: '405 and both fallbacks 404 fail with the 404 of "/remove"',
      del: [json(405, {})], postDelete: [json(404, {})], postRemove: [json(404, { detail: 'Not Found' })],
      failure: { status: 404, url: `${base}/remove` }, tried: ['DELETE', '/delete', '/remove'],
    },
    { name: 'a DELETE answered 404 fails without fallbacks', del: [json(404, {})], failure: { status: 404, url: base }, tried: ['DELETE'] },
  ];

  it.each(cases)('$name', async ({ del, postDelete, postRemove, result, failure, tried }) => {
    const gateway = fakeGateway({
      [`DELETE ${base}`]: del,
      [`POST ${base}/delete`]: postDelete ?? [],
      [`POST ${base}/remove`]: postRemove ?? [],
    });
    fakeNative(SESSION);
    if (failure) {
      const caught = await gatewayFailure(deleteTask('t1'));
      expect([caught.status, caught.debug?.url, caught.debug?.stage]).toEqual([failure.status, gatewayBaseUrl + failure.url, 'tasks.delete']);
    } else {
      expect(await deleteTask('t1')).toEqual(result);
    }
    expect(gateway.requests.map((request) => (request.method === 'DELETE' ? 'DELETE' : request.path.slice(base.length)))).toEqual(tried);
  });

  it('a 401 on a fallback refreshes and repeats the whole operation from the DELETE', async () => {
    const gateway = fakeGateway({
      [`DELETE ${base}`]: [json(405, {})],
      [`POST ${base}/delete`]: [json(401, {}), json(200, { ok: 1 })],
      'POST /api/v1/auth/refresh': [refreshAnswer()],
    });
    fakeNative(SESSION);
    expect(await deleteTask('t1')).toEqual({ ok: 1 });
    expect(gateway.requests.map((request) => `${request.method} ${request.path} ${request.headers.authorization ?? ''}`)).toEqual([
      `DELETE ${base} Bearer access-1`,
      `POST ${base}/delete Bearer access-1`,
      'POST /api/v1/auth/refresh ',
      `DELETE ${base} Bearer access-2`,
      `POST ${base}/delete Bearer access-2`,
    ]);
  });
});

describe('listing and downloading', () => {
  it('lists the tasks and downloads a result as bytes, keeping ids inside their path segment', async () => {
    const gateway = fakeGateway({
      'GET /api/v1/tasks': [json(200, [{ id: 't1' }])],
      'GET /api/v1/tasks/a%2F..%2Fb/artifact': [new Response(new Uint8Array([1, 2, 3]))],
    });
    fakeNative(SESSION);
    expect(await listTasks()).toEqual([{ id: 't1' }]);
    const bytes = await downloadTaskArtifact('a/../b');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect([...bytes]).toEqual([1, 2, 3]);
    expect(gateway.requests.map((request) => request.path)).toEqual(['/api/v1/tasks', '/api/v1/tasks/a%2F..%2Fb/artifact']);
  });
});

describe('polling the task list', () => {
  const task = (id: string, status = 'succeeded'): TaskRecord => ({
    id,
    workflow_key: 'image-gen',
    status,
    params_json: { prompt: `prompt ${id}` },
    result_asset: { kind: 'image', mime_type: 'image/png', file_name: `${id}.png` },
    result_payload: null,
    created_at: '2026-01-01T00:00:00Z',
    updated_at: '2026-01-01T00:00:00Z',
  });

  function pollOver(...answers: string[]) {
    fakeGateway({ 'GET /api/v1/tasks': answers.map((body) => () => text(200, body, 'application/json')) });
    fakeNative(SESSION);
    const parse = vi.fn((body: string): unknown => JSON.parse(body));
    return { poll: createTaskListPoll(parse), parse };
  }

  it('answers an unchanged answer with the same list, unparsed', async () => {
    const body = JSON.stringify([task('a'), task('b')]);
    const { poll, parse } = pollOver(body, body, body);
    const first = await poll();
    expect(first.map((t) => t.id)).toEqual(['a', 'b']);
    parse.mockClear();
    expect(await poll()).toBe(first);
    expect(await poll()).toBe(first);
    expect(parse).not.toHaveBeenCalled();
  });

  it('keeps the objects of tasks that did not change, parsing only the changed ones', async () => {
    const before = [task('a', 'running'), task('b'), task('c')];
    const { poll, parse } = pollOver(
      JSON.stringify(before),
      // a finished, d is new and first, c is gone
      JSON.stringify([task('d', 'queued'), task('a'), task('b')]),
      // the same tasks written differently: the list itself is kept
      JSON.stringify([task('d', 'queued'), task('a'), task('b')], null, 1),
    );
    const first = await poll();
    parse.mockClear();
    const second = await poll();
    expect(parse.mock.calls.map(([part]) => JSON.parse(part).id)).toEqual(['d', 'a']);
    expect(second).not.toBe(first);
    expect(second.map((t) => t.id)).toEqual(['d', 'a', 'b']);
    expect(second[2]).toBe(first[1]);
    expect(second[1]).not.toBe(first[0]);
    expect(second[1].status).toBe('succeeded');
    expect(await poll()).toBe(second);
  });

  const a = task('a');
  const b = task('b');
  const c = task('c');
  const d = task('d');
  it.each([
    ['a new task at the top', [a, b, c], [d, a, b, c], ['d']],
    ['one task changed in the middle', [a, b, c], [a, task('b', 'running'), c], ['b']],
    ['the first task gone', [a, b, c], [b, c], []],
    ['a task gone in the middle', [a, b, c], [a, c], []],
    ['the last task gone', [a, b, c], [a, b], []],
    ['a task added at the end', [a, b], [a, b, c], ['c']],
    ['changes at both ends', [a, b, c], [d, b, task('c', 'running')], ['d', 'c']],
    ['every task new', [a], [b, c], ['b', 'c']],
    ['no task left', [a, b], [], []],
    ['the same tasks after an empty list', [], [a], ['a']],
    // The shared end begins inside a string of the new answer.
    ['a shared end that is not where an element begins', [1, 'a'], ['x","a'], []],
    ['a shared start that ends inside an element', [{ id: 'a', n: [1, 2] }, b], [{ id: 'a', n: [1, 2, 3] }, b], ['a']],
  ])('reads only what changed when %s', async (_case, before, after, parsedIds) => {
    const { poll, parse } = pollOver(JSON.stringify(before), JSON.stringify(after));
    const first = await poll();
    parse.mockClear();
    const second = await poll();
    expect(second).toEqual(after);
    const parsed = parse.mock.calls.map(([part]) => JSON.parse(part));
    expect(parsed.filter((value) => value && typeof value === 'object').map((value) => value.id)).toEqual(parsedIds);
    // Every task that stayed the same keeps its object.
    for (const [index, value] of (after as unknown[]).entries()) {
      const earlier = (before as unknown[]).findIndex((old) => JSON.stringify(old) === JSON.stringify(value));
      if (earlier >= 0 && typeof value === 'object') expect(second[index]).toBe(first[earlier]);
    }
  });

  it.each([
    ['[]', []],
    [' [ 1 , "a,b]" ,{"x":[1,{"y":"}\\"]"}]}, null ]\n', ['1 ', '"a,b]" ', '{"x":[1,{"y":"}\\"]"}]}', 'null ']],
    ['[{"a":1},,2]', ['{"a":1}', '', '2']],
    ['{"detail":"x"}', null],
    ['[{"a":"unterminated]', null],
    ['[1,2', null],
    ['[1] x', null],
    ['["平安 \\"引号\\" ,]", {"名":"值"}]', ['"平安 \\"引号\\" ,]"', '{"名":"值"}']],
  ])('splits %j into its elements', (text, elements) => {
    const bytes = new TextEncoder().encode(text);
    const spans = splitJsonArray(bytes);
    const parts = spans?.map(({ start, end }) => new TextDecoder().decode(bytes.subarray(start, end)));
    expect(parts?.map((part) => part.trimStart())).toEqual(elements === null ? undefined : elements);
    if (elements !== null && !elements.includes('')) {
      expect(parts!.map((part) => JSON.parse(part))).toEqual(JSON.parse(text));
    }
  });

  it('reads a malformed task as the parser fails on it', async () => {
    const { poll } = pollOver('[{"id":"a"},{"id":}]');
    await expect(poll()).rejects.toBeInstanceOf(SyntaxError);
  });

  it('still refuses an answer that is not a list, and recovers after it', async () => {
    const body = JSON.stringify([task('a')]);
    const { poll } = pollOver(body, '{"detail":"x"}', body);
    const first = await poll();
    expect((await gatewayFailure(poll())).status).toBe(0);
    expect(await poll()).toBe(first);
  });
});
