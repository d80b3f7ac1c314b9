// What a creator does around the gallery, in the real app against the simulator: watching a
// running task's time, the account's figures catching up when it ends, paging through works
// in the viewer with the real arrow keys, copying a prompt and starting again from a work.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { openApp, registerInApp, simApi, waitFor } from './harness.mjs';
import { activate, desktopOf, findWindow, screenshot, sleep } from './desktopInput.mjs';

const exec = promisify(execFile);

const account = {
  username: `again_${process.pid}`,
  email: `again${process.pid}@example.com`,
  password: 'brush-well-7',
};

describe('around the gallery: timing, fresh figures, paging, copying and starting again', () => {
  let opened;
  let sim;
  let app;
  let page;
  let desk;
  let token;
  let toolRoute;
  const prompts = new Map();
  const run = (script, ...args) => app.driver.executeScript(script, ...args);

  const api = (method, route, body) => simApi(sim, method, route, body, token);

  const viewerTask = () => run(`return document.querySelector('[data-viewer-task]')?.dataset.viewerTask ?? null`);
  const stepButtons = () =>
    run(`return [...document.querySelectorAll('.viewer__step')].map((b) => ({ name: b.getAttribute('aria-label'), disabled: b.disabled }))`);

  before(async () => {
    // Tasks at quarter speed: an image takes about 32 s, long enough to watch it run even
    // on a busy machine.
    opened = await openApp({ simArgs: ['--speed', '0.25', '--workers', '3'] });
    ({ sim, app, page } = opened);
    await registerInApp(page, sim, account);
    token = (await api('POST', '/api/v1/auth/login', { account: account.email, password: account.password })).access_token;
    const win = await findWindow('^Brushwell');
    await activate(win);
    desk = desktopOf(app.driver, win);
  });

  after(async () => {
    await opened?.close();
  });

  test('a running card counts the time against the estimate; the account catches up when the task ends', async () => {
    const prompt = '雨夜港口的灯塔，光束穿过薄雾';
    await page.click('开始创作', 'article[aria-label="文生图片"]');
    await page.waitForText('上一步');
    toolRoute = await page.route();
    await page.click('下一步');
    await page.fill('提示词', prompt);
    await page.click('下一步');
    await page.waitForText('READY');
    await page.click('开始生成');
    await page.waitForRoute('/results');
    const [created] = await api('GET', '/api/v1/tasks');
    assert.equal(created.params_json.prompt, prompt);
    prompts.set(created.id, prompt);

    const timing = () =>
      run(`return document.querySelector('[data-task-id="' + arguments[0] + '"] .result-card__timing')?.textContent ?? null`, created.id);
    await waitFor(timing, { what: 'the timing line of the running card' });
    const before = Date.now();
    const first = await timing();
    const after = Date.now();
    assert.match(first, /^已用 0:\d\d · 约 1~5 分钟$/);
    const seconds = (text) => Number(/^已用 0:(\d\d)/.exec(text)[1]);
    // It follows the task's creation time, not the moment the card appeared: the line is at
    // most one tick old, and the gateway's time may drop the fraction of its second.
    const createdAt = Date.parse(/[zZ]|[+-]\d\d:\d\d$/.test(created.created_at) ? created.created_at : `${created.created_at}Z`);
    const shown = seconds(first);
    assert.ok(
      shown >= Math.floor((before - createdAt) / 1000) - 2 && shown <= Math.ceil((after - createdAt) / 1000) + 1,
      `${first} for a task created ${created.created_at}, read between ${before} and ${after}`,
    );
    await waitFor(async () => seconds(await timing()) >= seconds(first) + 2, { what: 'the timing to move on by itself' });

    // The queue pill and the timing line sit one above the other inside the card.
    const boxes = await run(
      `const card = document.querySelector('[data-task-id="' + arguments[0] + '"]');
       const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
       return { card: box(card), pill: box(card.querySelector('.result-card__queue')), line: box(card.querySelector('.result-card__timing')) };`,
      created.id,
    );
    assert.ok(boxes.pill.bottom <= boxes.line.top, 'the pill stays above the timing line');
    assert.ok(boxes.line.bottom <= boxes.card.bottom - 8 && boxes.line.left >= boxes.card.left, 'the line stays inside the card');
    console.log(`screenshot: ${await screenshot('running-card-timing')}`);

    // On the account page while the task runs: one active task, as reloaded after creating it.
    await run("location.hash = '#/account'");
    await page.waitForRoute('/account');
    const tile = (caption) =>
      run(
        `const tile = [...document.querySelectorAll('.identity-tile')].find((el) => el.querySelector('.identity-tile__caption').textContent === arguments[0]);
         return tile ? tile.querySelector('.identity-tile__value').textContent : null;`,
        caption,
      );
    assert.equal(await waitFor(() => tile('活跃任务'), { what: 'the active task count' }), '1');

    // The task ends while the page stays open: the figures follow within a poll.
    await waitFor(async () => (await tile('活跃任务')) === '0', { what: '活跃任务 0 after the task ended', timeoutMs: 90000 });
    const me = await api('GET', '/api/v1/me');
    const ledger = await api('GET', '/api/v1/credits/ledger');
    const spent = ledger.filter((entry) => entry.task_id).reduce((sum, entry) => sum + entry.delta, 0);
    assert.ok(spent < 0, 'the task was charged');
    assert.equal(await tile('当前积分'), String(me.credit_balance));
    await waitFor(
      async () =>
        (await run("return document.querySelector('.account-card__credits-value').textContent.trim()")) ===
        `${me.credit_balance} / ${me.credit_balance - spent}`,
      { what: 'the sidebar gauge with the charge in the ledger' },
    );
  });

  test('the viewer pages through the works with the real ← / → keys and its side buttons, stopping at the ends', async () => {
    for (const prompt of ['北方雪原上的一列红色火车', '沙漠驼队走过金色沙丘']) {
      const task = await api('POST', '/api/v1/tasks', { workflow_key: 'text_to_image', params: { prompt, width: '512', height: '512' }, asset_bindings: {} });
      prompts.set(task.id, prompt);
    }
    await waitFor(async () => (await api('GET', '/api/v1/tasks')).every((task) => task.status === 'succeeded'), {
      what: 'every task to finish',
      timeoutMs: 120000,
      intervalMs: 500,
    });
    await run("location.hash = '#/results'");
    await page.waitForRoute('/results');
    const order = await waitFor(
      async () => {
        const ids = await run(
          `return [...document.querySelectorAll('[aria-label="作品画廊"] [data-task-id]')]
             .filter((card) => card.querySelector('.result-card__picture[data-shown]')).map((card) => card.dataset.taskId)`,
        );
        return ids.length === 3 && ids;
      },
      { what: 'three finished image cards', timeoutMs: 30000 },
    );

    await activate(desk.windowId);
    await desk.click(`[data-task-id="${order[0]}"]`);
    await waitFor(async () => (await viewerTask()) === order[0], { what: 'the viewer on the first work' });
    assert.deepEqual(await stepButtons(), [
      { name: '上一个作品', disabled: true },
      { name: '下一个作品', disabled: false },
    ]);
    // Zoom in, then page on: the next work starts at 100 %.
    await desk.clickButton('放大', { within: '[role="dialog"]' });
    await waitFor(async () => (await run("return document.querySelector('.viewer__zoom-value').textContent")) === '125%', {
      what: 'the zoom to reach 125%',
    });

    await desk.key('Right');
    await waitFor(async () => (await viewerTask()) === order[1], { what: '→ to the second work' });
    assert.equal(await run("return document.querySelector('.viewer__zoom-value').textContent"), '100%');
    await desk.key('Right');
    await waitFor(async () => (await viewerTask()) === order[2], { what: '→ to the third work' });
    assert.deepEqual(
      (await stepButtons()).map((button) => button.disabled),
      [false, true],
    );
    await desk.key('Right');
    await sleep(400);
    assert.equal(await viewerTask(), order[2], '→ at the last work stays there');
    await desk.key('Left');
    await waitFor(async () => (await viewerTask()) === order[1], { what: '← back to the second work' });

    // The side button: the focus stays on it for the next press.
    await desk.click('.viewer__step--previous');
    await waitFor(async () => (await viewerTask()) === order[0], { what: 'the previous button to the first work' });
    assert.equal(await run("return document.activeElement?.getAttribute('aria-label') ?? null"), null, 'at the first work the disabled button cannot keep the focus');
    await desk.click('.viewer__step--next');
    await waitFor(async () => (await viewerTask()) === order[1], { what: 'the next button to the second work' });
    assert.equal(await run("return document.activeElement?.getAttribute('aria-label')"), '下一个作品');
    console.log(`screenshot: ${await screenshot('viewer-step-buttons')}`);

    // Every work shown counts as viewed; Escape still closes the viewer.
    const viewed = await run("return JSON.parse(localStorage.getItem('brushwell-client:viewed-results') ?? '[]')");
    assert.deepEqual([...viewed].sort(), [...order].sort());
    await desk.key('Escape');
    await waitFor(async () => (await viewerTask()) === null, { what: 'Escape to close the viewer' });
  });

  test('复制提示词 puts the prompt on the clipboard and says so; 再次创作 opens the tool with it', async () => {
    const order = await run(`return [...document.querySelectorAll('[aria-label="作品画廊"] [data-task-id]')].map((card) => card.dataset.taskId)`);
    const id = order[1];
    if ((await viewerTask()) !== null) {
      await desk.key('Escape');
      await waitFor(async () => (await viewerTask()) === null, { what: 'the viewer left open to close' });
    }
    await desk.click(`[data-task-id="${id}"]`);
    await waitFor(async () => (await viewerTask()) === id, { what: 'the viewer' });

    // The notice is brief: note it the moment it appears, however slow this machine is.
    await run(`window.__bwNotice = null;
      const seen = new MutationObserver(() => {
        const el = document.querySelector('.brief-notice');
        if (!el || window.__bwNotice) return;
        const r = el.getBoundingClientRect();
        window.__bwNotice = { text: el.textContent, bottom: innerHeight - r.bottom, centre: r.left + r.width / 2 - innerWidth / 2 };
        seen.disconnect();
      });
      seen.observe(document.body, { childList: true, subtree: true });`);
    await desk.clickButton('复制提示词', { within: '[role="dialog"]' });
    const notice = await waitFor(() => run('return window.__bwNotice'), { what: 'the copy notice' });
    await sleep(300); // past its fade-in, for the picture
    console.log(`screenshot: ${await screenshot('copy-prompt-notice')}`);
    const { stdout } = await exec('xclip', ['-o', '-selection', 'clipboard']);
    assert.equal(stdout, prompts.get(id));
    assert.equal(notice.text, '提示词已复制');
    assert.ok(Math.abs(notice.centre) < 2 && notice.bottom > 0, 'the notice sits centred at the bottom');
    // It leaves by itself.
    await waitFor(async () => !(await run("return !!document.querySelector('.brief-notice')")), { what: 'the notice to leave', timeoutMs: 6000 });

    await desk.clickButton('再次创作', { within: '[role="dialog"]' });
    await page.waitForRoute(toolRoute);
    await page.click('下一步');
    const value = await waitFor(
      () =>
        run(
          `const caption = [...document.querySelectorAll('label')].find((el) => el.textContent.trim() === '提示词');
           return caption ? document.getElementById(caption.htmlFor).value : null;`,
        ),
      { what: 'the prompt box' },
    );
    assert.equal(value, prompts.get(id));
  });
});
