import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, startDriver } from './harness.mjs';

// Saves through the page's typed-array path: the bytes never become a JSON array.
async function saveTypedArray(app, fileName, length) {
  return app.driver.executeAsyncScript(
    `const [fileName, length, done] = arguments;
     const bytes = new Uint8Array(length);
     for (let i = 0; i < length; i += 1) bytes[i] = (i * 7 + 3) & 255;
     window.__BRUSHWELL__.invoke('save_download_file', { fileName, bytes })
       .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    fileName,
    length,
  );
}

function expectedTypedArrayBytes(length) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (i * 7 + 3) & 255;
  return bytes;
}

describe('file commands through scripted dialogs', () => {
  let home;
  let service;
  let app;
  let saved;
  let chosenFolder;

  before(async () => {
    home = makeHome();
    saved = path.join(home.home, 'saved');
    chosenFolder = path.join(home.home, '作品');
    mkdirSync(saved, { recursive: true });
    mkdirSync(chosenFolder, { recursive: true });
    mkdirSync(path.join(home.home, '.config'), { recursive: true });
    writeFileSync(path.join(home.home, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/下载"\n');
    const answers = path.join(home.home, 'dialog-answers.json');
    writeFileSync(
      answers,
      JSON.stringify([
        path.join(saved, 'typed.bin'),
        path.join(saved, 'array.bin'),
        null,
        chosenFolder,
        null,
        path.join(home.home, 'picked.png'),
      ]),
    );
    service = await startDriver({ home: home.home, env: { BRUSHWELL_SCRIPTED_DIALOGS: answers } });
    app = await launchApp(service);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
  });

  test('without a choice the download directory is the XDG downloads folder', async () => {
    assert.deepEqual(await app.invoke('get_default_download_dir'), { ok: true, value: path.join(home.home, '下载') });
  });

  test('saving writes the exact bytes from a typed array and from a JSON array', async () => {
    const typedTarget = path.join(saved, 'typed.bin');
    assert.deepEqual(await saveTypedArray(app, 'result.bin', 300_000), { ok: true, value: typedTarget });
    assert.ok(readFileSync(typedTarget).equals(expectedTypedArrayBytes(300_000)));

    const arrayTarget = path.join(saved, 'array.bin');
    const bytes = [0, 1, 127, 128, 254, 255, 10, 13];
    assert.deepEqual(await app.invoke('save_download_file', { fileName: 'result.bin', bytes }), {
      ok: true,
      value: arrayTarget,
    });
    assert.deepEqual([...readFileSync(arrayTarget)], bytes);
  });

  test('a cancelled save fails with save_cancelled and writes nothing', async () => {
    const before = readFileSync(path.join(saved, 'array.bin'));
    assert.deepEqual(await app.invoke('save_download_file', { fileName: 'x.bin', bytes: [1] }), {
      ok: false,
      error: 'save_cancelled',
    });
    assert.ok(readFileSync(path.join(saved, 'array.bin')).equals(before));
  });

  test('a chosen download directory is stored and answered afterwards', async () => {
    assert.deepEqual(await app.invoke('choose_default_download_dir'), { ok: true, value: chosenFolder });
    assert.equal(
      readFileSync(path.join(home.dataDir, 'client-preferences.json'), 'utf8'),
      `{\n  "default_download_dir": ${JSON.stringify(chosenFolder)}\n}`,
    );
    assert.deepEqual(await app.invoke('get_default_download_dir'), { ok: true, value: chosenFolder });
    assert.deepEqual(await app.invoke('choose_default_download_dir'), { ok: true, value: null });
    assert.deepEqual(await app.invoke('get_default_download_dir'), { ok: true, value: chosenFolder });
  });

  test('pick_file answers the chosen path; read_local_file answers the payload in order', async () => {
    const picked = path.join(home.home, 'picked.png');
    writeFileSync(picked, Buffer.from([0x89, 0x50, 0x4e, 0x47]));
    assert.deepEqual(await app.invoke('pick_file', { title: '参考图片', accept: ['.png', ' jpg '] }), {
      ok: true,
      value: picked,
    });
    const keys = await app.driver.executeAsyncScript(
      `const [path, done] = arguments;
       window.__BRUSHWELL__.invoke('read_local_file', { path, fileNameOverride: null })
         .then((value) => done({ keys: Object.keys(value), value }), (error) => done({ error }));`,
      picked,
    );
    assert.deepEqual(keys, {
      keys: ['file_name', 'original_file_name', 'mime_type', 'bytes'],
      value: { file_name: 'picked.png', original_file_name: 'picked.png', mime_type: 'image/png', bytes: [137, 80, 78, 71] },
    });
    assert.deepEqual(await app.invoke('read_local_file', { path: `${home.home}/..` }), {
      ok: false,
      error: 'invalid_file_name',
    });
  });
});

describe('gateway relay from the page', () => {
  let home;
  let service;
  let app;
  let server;
  let base;
  const seen = [];

  before(async () => {
    home = makeHome();
    server = createServer((request, response) => {
      const chunks = [];
      request.on('data', (chunk) => chunks.push(chunk));
      request.on('end', () => {
        seen.push({ url: request.url, headers: request.headers, body: Buffer.concat(chunks) });
        if (request.url === '/api/v1/tasks') {
          response.writeHead(401, { 'Content-Type': 'application/json; charset=utf-8' });
          response.end('{"detail":"expired"}');
        } else {
          response.writeHead(201, { 'Content-Type': 'application/json' });
          response.end('{"id":"a-1","file_name":"x"}');
        }
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}/`;
    const answers = path.join(home.home, 'dialog-answers.json');
    writeFileSync(answers, JSON.stringify([path.join(home.home, 'Voice.WAV')]));
    // The relay sends only to the gateway of the run: this server is that gateway.
    service = await startDriver({
      home: home.home,
      env: {
        BRUSHWELL_GATEWAY_URL: base,
        BRUSHWELL_UPDATE_ENDPOINT: 'http://127.0.0.1:9/updates/latest.json',
        BRUSHWELL_SCRIPTED_DIALOGS: answers,
      },
    });
    app = await launchApp(service);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    server?.close();
    home?.remove();
  });

  test('post_json_native and upload_asset_native hand back any answer with its members in order', async () => {
    const file = path.join(home.home, 'Voice.WAV');
    writeFileSync(file, Buffer.from('RIFF....WAVE'));
    assert.deepEqual(await app.invoke('pick_file', { title: '音频', accept: ['.wav'] }), { ok: true, value: file });
    const answers = await app.driver.executeAsyncScript(
      `const [base, file, done] = arguments;
       const invoke = window.__BRUSHWELL__.invoke;
       Promise.all([
         invoke('post_json_native', { gatewayUrl: base, accessToken: 't', path: '/api/v1/tasks', payloadJson: '{"a":1}' }),
         invoke('upload_asset_native', { gatewayUrl: base, accessToken: 't', filePath: file,
                                         fileNameOverride: '声音.wav', assetKind: 'audio' }),
       ]).then((values) => done(values.map((value) => ({ keys: Object.keys(value), value }))),
               (error) => done({ error }));`,
      base,
      file,
    );
    assert.deepEqual(answers, [
      {
        keys: ['status', 'body', 'contentType'],
        value: { status: 401, body: '{"detail":"expired"}', contentType: 'application/json; charset=utf-8' },
      },
      {
        keys: ['status', 'body', 'contentType', 'sizeBytes'],
        value: { status: 201, body: '{"id":"a-1","file_name":"x"}', contentType: 'application/json', sizeBytes: 12 },
      },
    ]);
    const upload = seen.find((request) => request.url === '/api/v1/assets');
    assert.equal(upload.headers['content-type'], 'audio/wav');
    assert.equal(Buffer.from(upload.headers['x-file-name'], 'latin1').toString('utf8'), '声音.wav');
    assert.equal(upload.headers['x-asset-kind'], 'audio');
    assert.equal(upload.body.toString(), 'RIFF....WAVE');
    assert.equal(existsSync(file), true);
  });
});
