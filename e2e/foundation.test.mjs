import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, startDriver, waitFor } from './harness.mjs';

describe('native host and bridge', () => {
  let home;
  let service;
  let app;

  before(async () => {
    home = makeHome();
    service = await startDriver({ home: home.home });
    app = await launchApp(service);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
  });

  test('one window whose page title becomes the versioned product name', async () => {
    const handles = await app.driver.getAllWindowHandles();
    assert.equal(handles.length, 1);
    await waitFor(async () => (await app.driver.getTitle()) === 'Brushwell 1.3.2', { what: 'the title' });
    assert.deepEqual(await app.invoke('window.title', { label: 'main' }), { ok: true, value: 'Brushwell 1.3.2' });
    assert.deepEqual(await app.invoke('window.is_maximized', { label: 'main' }), { ok: true, value: true });
  });

  test('a fresh home has no session', async () => {
    assert.deepEqual(await app.invoke('load_auth_state'), { ok: true, value: null });
  });

  test('unknown commands and missing keys fail with the exact texts', async () => {
    assert.deepEqual(await app.invoke('no_such_command'), { ok: false, error: 'Command no_such_command not found' });
    assert.deepEqual(await app.invoke('save_auth_state', {}), {
      ok: false,
      error: 'command save_auth_state missing required key state',
    });
    assert.deepEqual(await app.invoke('save_auth_state', { state: { user_id: 'u', access_token: 'a' } }), {
      ok: false,
      error: 'invalid args `state` for command `save_auth_state`: missing field `refresh_token`',
    });
  });

  test('the permission set refuses window changes', async () => {
    const answer = await app.invoke('window.set_size', { label: 'main', width: 10, height: 10 });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /not allowed/);
  });

  test('a second window gets no bridge and cannot reach the application origin', async () => {
    const created = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const stop = [];
      const finish = (value) => { stop.forEach((s) => s()); done(value); };
      const native = window.__BRUSHWELL_NATIVE__;
      const original = native.emit.bind(native);
      native.emit = (event, payload) => {
        original(event, payload);
        if (event === 'window-created' || event === 'window-error') finish({ event, payload: JSON.parse(payload) });
      };
      window.__BRUSHWELL__.invoke('window.create', {
        label: 'second', url: 'http://127.0.0.1:9/', title: 'Second',
        width: 400, height: 300, center: true, resizable: true, focus: true,
      }).catch((error) => finish({ event: 'rejected', payload: error }));
    `);
    assert.deepEqual(created, { event: 'window-created', payload: { label: 'second' } });
    assert.deepEqual(await app.invoke('window.find', { label: 'second' }), { ok: true, value: { label: 'second' } });
    const handles = await waitFor(async () => {
      const all = await app.driver.getAllWindowHandles();
      return all.length === 2 ? all : null;
    }, { what: 'the second window' });
    const main = await app.driver.getWindowHandle();
    const second = handles.find((handle) => handle !== main);
    await app.driver.switchTo().window(second);
    // A window that is not "main" cannot even be taken to the application's origin (its own
    // navigation policy refuses the app scheme, which answers the main view alone); watched for
    // a while, it never shows it, and its page has no bridge.
    await app.driver.executeScript(`location.href = 'brushwell://app/index.html'`);
    const seen = new Set();
    const until = Date.now() + 2000;
    while (Date.now() < until) {
      seen.add(await app.driver.executeScript('return location.href'));
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(![...seen].some((href) => href.startsWith('brushwell:')), `the second window showed ${[...seen].join(', ')}`);
    const handler = await app.driver.executeScript(
      'return !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brushwell)',
    );
    assert.equal(handler, false);
    await app.driver.switchTo().window(main);
  });
});

describe('stored session across restarts', () => {
  let home;
  let service;

  before(async () => {
    home = makeHome();
    service = await startDriver({ home: home.home });
  });

  after(async () => {
    await service?.stop();
    home?.remove();
  });

  test('a saved session survives a restart of the app', async () => {
    const state = { user_id: 'u-42', access_token: 'access-secret', refresh_token: 'refresh-secret' };
    let app = await launchApp(service);
    assert.deepEqual(await app.invoke('save_auth_state', { state }), { ok: true, value: null });
    await app.quit();
    const stored = readFileSync(path.join(home.dataDir, 'auth-state.bin'));
    assert.equal(stored.includes('access-secret'), false, 'tokens are not readable from the file');

    app = await launchApp(service);
    assert.deepEqual(await app.invoke('load_auth_state'), { ok: true, value: state });
    await app.quit();
  });

  test('a plain legacy session without user_id is answered as nothing and removed', async () => {
    mkdirSync(home.dataDir, { recursive: true });
    const file = path.join(home.dataDir, 'auth-state.bin');
    writeFileSync(file, JSON.stringify({ access_token: 'a', refresh_token: 'r', device_id: 'd' }));
    const app = await launchApp(service);
    assert.deepEqual(await app.invoke('load_auth_state'), { ok: true, value: null });
    assert.equal(existsSync(file), false);
    await app.quit();
  });
});
