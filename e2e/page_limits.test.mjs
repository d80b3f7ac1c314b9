// What a script in the page cannot do, whoever wrote it (a dependency, a bug): run code made
// from text (eval, new Function, an inserted inline script), talk to any address but the app
// and its gateway, read or upload a file the user never handed over, or point the relay and
// the session renewal at another address. The app's own documents carry the policy that
// forbids the first two; the host refuses the rest.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, startDriver } from './harness.mjs';

const NOT_HANDED =
  'this file was not chosen in the file dialog or dropped on the window in this run; only such files can be read or uploaded';

describe('limits of the page', () => {
  let home;
  let service;
  let app;
  let elsewhere;
  let secret;
  let chosen;
  const seenElsewhere = [];

  before(async () => {
    home = makeHome();
    secret = path.join(home.home, '.ssh', 'id_ed25519');
    mkdirSync(path.dirname(secret), { recursive: true });
    writeFileSync(secret, 'private key');
    chosen = path.join(home.home, 'chosen.png');
    writeFileSync(chosen, Buffer.from([0x89, 0x50, 0x4e, 0x47]));
    elsewhere = createServer((request, response) => {
      seenElsewhere.push(`${request.method} ${request.url}`);
      response.writeHead(200, { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' });
      response.end('answered');
    });
    await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
    const answers = path.join(home.home, 'dialog-answers.json');
    writeFileSync(answers, JSON.stringify([chosen]));
    service = await startDriver({ home: home.home, env: { BRUSHWELL_SCRIPTED_DIALOGS: answers } });
    app = await launchApp(service);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    elsewhere?.close();
    home?.remove();
  });

  const elsewhereUrl = () => `http://127.0.0.1:${elsewhere.address().port}`;

  test('code made from text does not run, and nothing is fetched from another address', async () => {
    const outcome = await app.driver.executeAsyncScript(
      `const [elsewhere, done] = arguments;
       const attempt = (run) => { try { return 'ran: ' + run(); } catch (error) { return error.name; } };
       const tries = {
         eval: attempt(() => eval('1')),
         newFunction: attempt(() => new Function('return 1')()),
       };
       const inline = document.createElement('script');
       inline.textContent = 'window.__inlineRan = true;';
       document.head.append(inline);
       const framed = document.createElement('iframe');
       framed.src = elsewhere + '/frame';
       document.body.append(framed);
       fetch(elsewhere + '/fetch')
         .then((response) => response.text(), (error) => error.name)
         .then((fetched) => setTimeout(() => {
           framed.remove();
           done({ ...tries, inline: window.__inlineRan === true, fetched });
         }, 500));`,
      elsewhereUrl(),
    );
    assert.deepEqual(outcome, { eval: 'EvalError', newFunction: 'EvalError', inline: false, fetched: 'TypeError' });
    assert.deepEqual(seenElsewhere, []);
    // The page still works: its own bridge answers.
    assert.deepEqual(await app.invoke('get_client_version'), { ok: true, value: '1.3.2' });
  });

  test('files the user did not hand over are neither read nor uploaded; a chosen one is', async () => {
    const upload = (filePath) => ({
      gatewayUrl: 'http://127.0.0.1:9', // the gateway of this run
      accessToken: 'tok',
      filePath,
      fileNameOverride: 'x.png',
      assetKind: 'image',
    });
    for (const filePath of [secret, chosen, `${home.home}/./chosen.png`]) {
      assert.deepEqual(await app.invoke('read_local_file', { path: filePath }), { ok: false, error: NOT_HANDED }, filePath);
      assert.deepEqual(await app.invoke('upload_asset_native', upload(filePath)), { ok: false, error: NOT_HANDED }, filePath);
    }
    assert.deepEqual(await app.invoke('pick_file', { title: '参考图片', accept: ['.png'] }), { ok: true, value: chosen });
    const read = await app.invoke('read_local_file', { path: chosen });
    assert.deepEqual(read.value?.bytes, [0x89, 0x50, 0x4e, 0x47]);
    // Chosen now, so the upload goes on to the gateway (none listens in this run).
    const uploaded = await app.invoke('upload_asset_native', upload(chosen));
    assert.match(uploaded.error, /^error sending request for url \(http:\/\/127\.0\.0\.1:9\/api\/v1\/assets\)/);
    assert.deepEqual(await app.invoke('read_local_file', { path: secret }), { ok: false, error: NOT_HANDED });
  });

  test('the relay and the renewal send only to the gateway of the run', async () => {
    const refused = `the relay sends only to the configured gateway (http://127.0.0.1:9), not to \`${elsewhereUrl()}\``;
    assert.deepEqual(
      await app.invoke('post_json_native', { gatewayUrl: elsewhereUrl(), accessToken: 't', path: '/api/v1/tasks', payloadJson: '{}' }),
      { ok: false, error: refused },
    );
    assert.deepEqual(
      await app.invoke('upload_asset_native', {
        gatewayUrl: elsewhereUrl(), accessToken: 't', filePath: chosen, fileNameOverride: 'x.png', assetKind: 'image',
      }),
      { ok: false, error: refused },
    );
    const session = { user_id: 'u-1', access_token: 'acc-1', refresh_token: 'ref-1' };
    assert.deepEqual(await app.invoke('save_auth_state', { state: session }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('refresh_auth_state_native', { gatewayUrl: elsewhereUrl(), accessToken: 'acc-1' }), {
      ok: false,
      error: refused,
    });
    assert.deepEqual(await app.invoke('load_auth_state'), { ok: true, value: session });
    assert.deepEqual(seenElsewhere, []);
  });
});
