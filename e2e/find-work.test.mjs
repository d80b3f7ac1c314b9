// Finding a work and sending a failed task again, in the real app against the simulator, with
// real X input: the kind chips by pointer and keys, a search typed in Latin and in Chinese
// through the real ibus pinyin engine, the viewer paging within the result, and 重新提交.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, pageOf, registerInApp, simApi, startDriver, startGatewaySim, waitFor } from './harness.mjs';
import { activate, desktopOf, findWindow, screenshot, settled, sleep } from './desktopInput.mjs';
import { startIbus } from './ibus.mjs';

const account = {
  username: `find_${process.pid}`,
  email: `find${process.pid}@example.com`,
  password: 'brush-well-7',
};

describe('finding a work and submitting a failed one again', () => {
  let sim;
  let home;
  let imHome;
  let ibus;
  let service;
  let app;
  let page;
  let desk;
  let token;
  const ids = {};
  const run = (script, ...args) => app.driver.executeScript(script, ...args);
  const api = (method, route, body) => simApi(sim, method, route, body, token);

  const shownIds = () => run(`return [...document.querySelectorAll('[aria-label="作品画廊"] [data-task-id]')].map((card) => card.dataset.taskId)`);
  const chipLabels = () => run(`return [...document.querySelectorAll('[role="radiogroup"] [role="radio"]')].map((chip) => chip.getAttribute('aria-label'))`);
  const checkedKind = () => run(`return document.querySelector('[role="radio"][aria-checked="true"]')?.dataset.kind ?? null`);
  const searchValue = () => run(`return document.querySelector('.wall-filter__search').value`);
  const viewerTask = () => run(`return document.querySelector('[data-viewer-task]')?.dataset.viewerTask ?? null`);

  async function upload(name) {
    const response = await fetch(`${sim.url}/api/v1/assets`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'X-Asset-Kind': 'image', 'X-File-Name': name, 'Content-Type': 'image/png' },
      body: new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]),
    });
    assert.equal(response.status, 201);
    return (await response.json()).id;
  }

  before(async () => {
    sim = await startGatewaySim({ args: ['--speed', '8', '--workers', '4', '--max-active-tasks', '10'] });
    home = makeHome();
    imHome = mkdtempSync(path.join(tmpdir(), 'bw-find-ibus-'));
    ibus = await startIbus(imHome);
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url, ...ibus.appEnv } });
    app = await launchApp(service);
    page = pageOf(app.driver);
    await registerInApp(page, sim, account);
    token = (await api('POST', '/api/v1/auth/login', { account: account.email, password: account.password })).access_token;

    // Oldest first; the wall shows the newest first.
    const image = (prompt) => ({ workflow_key: 'text_to_image', params: { prompt, width: '512', height: '512' }, asset_bindings: {} });
    const made = [
      ['dialogue', { workflow_key: 'qwen_dialogue_tts', params: { script: 'A：kite 在哪？B：在海边。', language: 'Auto' }, asset_bindings: {} }],
      ['kiteA', image('red kite over the hills')],
      ['lake', image('a quiet lake')],
      ['kiteB', image('red kite at dusk')],
      ['unicorn', image('unicorn night parade')],
      ['nihao', image('你好，海边的灯塔')],
      ['failed', { workflow_key: 'controlnet_image_generation', params: { prompt: '老街的雨夜 [fail]' }, asset_bindings: { reference_image: await upload('street.png') } }],
      ['gone', { workflow_key: 'controlnet_image_generation', params: { prompt: '旧码头 [fail] [drop-assets]' }, asset_bindings: { reference_image: await upload('pier.png') } }],
    ];
    for (const [name, body] of made) ids[name] = (await api('POST', '/api/v1/tasks', body)).id;
    await waitFor(async () => (await api('GET', '/api/v1/tasks')).every((task) => ['succeeded', 'failed'].includes(task.status)), {
      what: 'every task to end',
      timeoutMs: 120000,
      intervalMs: 500,
    });

    await run("location.hash = '#/results'");
    await page.waitForRoute('/results');
    const win = await findWindow('^Brushwell');
    await activate(win);
    desk = desktopOf(app.driver, win);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    await ibus?.stop();
    home?.remove();
    await sim?.remove();
    if (imHome) rmSync(imHome, { recursive: true, force: true });
  });

  // Failed tasks have no card on the wall: they are listed apart, above it.
  const everything = () => ['nihao', 'unicorn', 'kiteB', 'lake', 'kiteA', 'dialogue'].map((name) => ids[name]);
  const failedIds = () => run(`return [...document.querySelectorAll('.failed-tasks [data-task-id]')].map((card) => card.dataset.taskId)`);

  test('a kind chip by pointer and keys, then a typed search, narrow the wall; the viewer pages within the result', async () => {
    await waitFor(async () => JSON.stringify(await shownIds()) === JSON.stringify(everything()), { what: 'every work on the wall', timeoutMs: 30000 });
    assert.deepEqual(await failedIds(), [ids.gone, ids.failed]);
    assert.deepEqual(await chipLabels(), ['全部 6', '图片 5', '视频 0', '音频 1', '文本 0']);

    await desk.click('[role="radio"][data-kind="audio"]');
    await waitFor(async () => JSON.stringify(await shownIds()) === JSON.stringify([ids.dialogue]), { what: 'the audio work alone' });
    // Arrow keys move the choice: ← to 视频 (none), Home back to 全部.
    await desk.key('Left');
    await waitFor(async () => (await checkedKind()) === 'video', { what: '← to 视频' });
    await page.waitForText('没有符合条件的作品');
    await desk.key('Home');
    await waitFor(async () => (await shownIds()).length === 6, { what: 'Home back to 全部' });
    assert.equal(await checkedKind(), 'all');

    await desk.click('.wall-filter__search');
    await desk.type('KITE', { cps: 20 });
    assert.equal(await settled(searchValue), 'KITE');
    await waitFor(async () => JSON.stringify(await shownIds()) === JSON.stringify([ids.kiteB, ids.kiteA, ids.dialogue]) && (await failedIds()).length === 0, {
      what: 'the works that mention a kite',
    });
    assert.deepEqual(await chipLabels(), ['全部 3', '图片 2', '视频 0', '音频 1', '文本 0']);
    console.log(`screenshot: ${await screenshot('wall-search')}`);

    await waitFor(() => run(`return !!document.querySelector('[data-task-id="${ids.kiteB}"] .result-card__picture[data-shown]')`), { what: 'the first kite picture' });
    await desk.click(`[data-task-id="${ids.kiteB}"]`);
    await waitFor(async () => (await viewerTask()) === ids.kiteB, { what: 'the viewer on the first kite' });
    // Unfiltered, the lake lies between the two kites.
    await desk.key('Right');
    await waitFor(async () => (await viewerTask()) === ids.kiteA, { what: '→ to the other kite, past the lake' });
    await desk.key('Right');
    await waitFor(async () => (await viewerTask()) === ids.dialogue, { what: '→ to the dialogue' });
    await desk.key('Right');
    await sleep(400);
    assert.equal(await viewerTask(), ids.dialogue, '→ at the last work of the result stays there');
    await desk.key('Escape');
    await waitFor(async () => (await viewerTask()) === null, { what: 'Escape to close the viewer' });
  });

  test('a search that matches nothing says so, and 清除筛选 brings every work back', async () => {
    await desk.click('.wall-filter__search');
    await desk.key('ctrl+a', 'BackSpace');
    await desk.type('zzz', { cps: 20 });
    await page.waitForText('没有符合条件的作品');
    assert.deepEqual(await shownIds(), []);
    await desk.clickButton('清除筛选');
    await waitFor(async () => (await shownIds()).length === 6, { what: 'every work back' });
    assert.equal(await searchValue(), '');
    assert.equal(await checkedKind(), 'all');
  });

  test('Chinese typed through ibus pinyin narrows the wall only once the composition commits', async () => {
    await desk.click('.wall-filter__search');
    await run(`window.__bwComposition = { starts: 0, updates: 0, ends: 0 };
      const box = document.querySelector('.wall-filter__search');
      box.addEventListener('compositionstart', () => { window.__bwComposition.starts += 1; });
      box.addEventListener('compositionupdate', () => { window.__bwComposition.updates += 1; });
      box.addEventListener('compositionend', () => { window.__bwComposition.ends += 1; });`);
    await ibus.engine('libpinyin');
    try {
      await desk.type('nihao', { cps: 15 });
      const composing = await settled(() => run('return JSON.stringify(window.__bwComposition)'));
      const seen = JSON.parse(composing);
      assert.ok(seen.starts >= 1 && seen.updates >= 5 && seen.ends === 0, `a composition is running: ${composing}`);
      // The pinyin letters (n, ni, …) are no search: the unicorn stays, nothing is emptied.
      assert.equal((await shownIds()).length, 6);
      await desk.key('space');
      await waitFor(async () => JSON.stringify(await shownIds()) === JSON.stringify([ids.nihao]), { what: 'the wall narrowed to 你好' });
      assert.equal(await searchValue(), '你好');
    } finally {
      await ibus.engine('xkb:us::eng');
    }
    await desk.key('ctrl+a', 'BackSpace');
    await waitFor(async () => (await shownIds()).length === 6, { what: 'every work back once the box is empty' });
  });

  test('a failed task is submitted again with one click; a lost material is named instead', async () => {
    const before = await api('GET', '/api/v1/tasks');
    const original = before.find((task) => task.id === ids.failed);
    await desk.clickButton('重新提交', { within: `[data-task-id="${ids.failed}"]` });
    const added = await waitFor(
      async () => {
        const list = await api('GET', '/api/v1/tasks');
        return list.length > before.length && list.filter((task) => !before.some((old) => old.id === task.id));
      },
      { what: 'the task sent again' },
    );
    assert.equal(added.length, 1);
    const [again] = added;
    assert.equal(again.workflow_key, original.workflow_key);
    assert.deepEqual(again.params_json, original.params_json);
    assert.deepEqual(again.asset_bindings, original.asset_bindings);
    await waitFor(() => run(`return !!document.querySelector('[aria-label="作品画廊"] [data-task-id="${again.id}"]')`), {
      what: 'the new task on the wall',
    });
    const button = () => run(`return document.querySelector('[data-task-id="${ids.failed}"] .failed-card__resubmit')?.textContent ?? null`);
    assert.equal(await button(), '已重新提交');
    await sleep(500);
    assert.equal((await api('GET', '/api/v1/tasks')).length, before.length + 1, 'one click, one task');

    // The gateway no longer has the pier picture: the card says which to pick again and stays.
    await desk.clickButton('重新提交', { within: `[data-task-id="${ids.gone}"]` });
    const alert = await waitFor(() => run(`return document.querySelector('[data-task-id="${ids.gone}"] [role="alert"]')?.textContent ?? null`), {
      what: 'the reason on the card',
    });
    assert.equal(alert, '服务端已不再保存这些素材，请重新选择：参考图。');
    console.log(`screenshot: ${await screenshot('failed-cards')}`);
    assert.equal((await api('GET', '/api/v1/tasks')).length, before.length + 1, 'nothing created');
    await desk.clickButton('打开表单重新选择', { within: `[data-task-id="${ids.gone}"]` });
    await waitFor(async () => (await page.route()).startsWith('/workflows/'), { what: 'the tool form' });
  });
});
