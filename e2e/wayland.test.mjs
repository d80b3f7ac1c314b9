// One journey of the real app on a Wayland compositor (headless sway, no XWayland), with
// WebKit's sandbox on and the keyboard alone: real keys through a virtual keyboard, the real
// GTK save dialog, the window's application id as the compositor sees it, and Ctrl+Q ending
// the process with status 0. The page is only read, never acted on.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { appBinary, launchApp, pageOf, startGatewaySim, waitFor } from './harness.mjs';
import { startWaylandDesktop } from './waylandDesktop.mjs';

const APP_ID = process.env.BRUSHWELL_APP_ID ?? 'io.brushwell.client';
// Kept after the run (overwritten by the next one) to look at what the desktop showed last.
const SCREENSHOT = process.env.BRUSHWELL_WAYLAND_SCREENSHOT ?? path.join(tmpdir(), 'brushwell-wayland-journey.png');
const VIEWER = '[aria-label="图片高清预览"]';

describe('on a Wayland desktop, a person signs up, makes a work, saves it and quits with the keyboard', () => {
  let desktop;
  let sim;
  let app;
  let page;
  let appPid;
  let quit = false;
  const run = (script, ...args) => app.driver.executeScript(script, ...args);
  const account = { username: `wl_${process.pid}`, email: `wl${process.pid}@example.com`, password: 'brush-well-7' };

  /** What has focus in the page, in a few words a test can match on. */
  const focused = () =>
    run(`const el = document.activeElement;
         if (!el || el === document.body) return null;
         return {
           id: el.id,
           label: el.getAttribute('aria-label') || '',
           text: el.textContent.trim().slice(0, 60),
           taskId: el.dataset.taskId || '',
           card: el.closest('article')?.getAttribute('aria-label') || '',
         };`);

  /** Presses Tab until `match` accepts what has focus. */
  async function tabTo(match, { max = 80 } = {}) {
    await run(`if (window.__bwFocusMoves === undefined) {
                 window.__bwFocusMoves = 0;
                 document.addEventListener('focusin', () => { window.__bwFocusMoves += 1; }, true);
               }`);
    const trail = [];
    for (let i = 0; i < max; i += 1) {
      const moves = await run('return window.__bwFocusMoves');
      await desktop.key('Tab');
      // Every Tab moves the focus, past the last stop back to the first: waiting for that
      // keeps a Tab still on its way from moving the focus on past a match.
      await waitFor(async () => (await run('return window.__bwFocusMoves')) > moves, { what: 'Tab to move the focus', timeoutMs: 10000 });
      const now = await focused();
      if (now && match(now)) return now;
      trail.push(now ? `${now.label || now.text || now.id}` : '(none)');
    }
    throw new Error(`Tab never reached the wanted element: ${trail.slice(0, 20).join(' / ')}`);
  }

  const tabToButton = (text) => tabTo((el) => el.text === text);

  /** Tabs to the box labelled `label` and types `text`; answers once all of it is in the box. */
  async function typeInto(label, text) {
    const id = await waitFor(
      () => run(`return [...document.querySelectorAll('label')].find((el) => el.textContent.trim() === arguments[0])?.htmlFor`, label),
      { what: `a box labelled ${label}` },
    );
    await tabTo((el) => el.id === id);
    await desktop.type(text);
    // Keys still on their way land late but in this box; moving on before they are in would
    // send them to the next one.
    await waitFor(async () => (await run('return document.getElementById(arguments[0]).value', id)) === text, {
      what: `"${text}" in the box ${label}`,
    });
  }

  before(async () => {
    desktop = await startWaylandDesktop();
    sim = await startGatewaySim({ args: ['--speed', '40'] });
    const service = await desktop.startDriver({
      BRUSHWELL_GATEWAY_URL: sim.url,
      BRUSHWELL_UPDATE_ENDPOINT: `${sim.url}/updates/latest.json`,
      BRUSHWELL_WRAPPED_APP: desktop.installApp(appBinary),
      BRUSHWELL_EXIT_DIR: desktop.exitDir,
    });
    app = await launchApp(service, { binary: desktop.wrapper });
    page = pageOf(app.driver);
    appPid = Number(readFileSync(path.join(desktop.exitDir, 'pid'), 'utf8'));
    await page.waitForText('注册账号');
    // A new window takes the focus on sway; keys go to it once it is mapped.
    await waitFor(async () => (await desktop.windows()).some((win) => win.pid === appPid && win.focused), {
      what: 'the app window to have the focus',
    });
  });

  afterEach(async () => {
    if (!quit) await desktop?.screenshot(SCREENSHOT).catch(() => {});
  });

  after(async () => {
    if (app) await Promise.race([app.quit().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
    await desktop?.stop();
    await sim?.remove();
  });

  test('the main window carries the application id', async () => {
    const windows = await desktop.windows();
    const main = windows.find((win) => win.pid === appPid);
    assert.ok(main, `a window of the app among ${JSON.stringify(windows)}`);
    assert.equal(main.appId, APP_ID);
    assert.match(main.name, /^Brushwell/);
  });

  test('signs up by typing; every character lands in its box', async () => {
    await typeInto('用户名', account.username);
    await typeInto('邮箱', account.email);
    await typeInto('密码', account.password);
    await tabToButton('发送验证码');
    await desktop.key('Return');
    await page.waitForText('验证码已发送。');
    await typeInto('验证码', await sim.otp(account.email, 'register'));
    await desktop.key('Return');
    await page.waitForRoute('/workbench');
    await page.waitForText('开始创作');
  });

  test('opens a tool, types a prompt in Chinese and submits; the work arrives in the gallery', async () => {
    const prompt = '雨后的湖面 at dawn';
    await tabTo((el) => el.card === '文生图片' && el.text === '开始创作');
    await desktop.key('Return');
    await page.waitForRoute('/workflows/all-in-one-text-to-image');
    await tabToButton('下一步');
    await desktop.key('Return');
    await typeInto('提示词', prompt);
    await tabToButton('下一步');
    await desktop.key('Return');
    await page.waitForText('READY');
    await tabToButton('开始生成');
    await desktop.key('Return');
    await page.waitForRoute('/results', 30000);
    await waitFor(() => run(`return document.querySelector('div[role="button"][data-task-id] .result-card__picture[data-shown]')`), {
      what: 'the finished work with its picture',
      timeoutMs: 60000,
    });
    assert.match(await page.text(), /雨后的湖面 at dawn/);
  });

  test('opens the work in the viewer and saves it through the real save dialog', async () => {
    await tabTo((el) => el.taskId !== '');
    await desktop.key('Return');
    await waitFor(() => run(`return document.querySelector(arguments[0] + ' img')`, VIEWER), { what: 'the viewer' });
    const before = new Set((await desktop.windows()).map((win) => win.id));
    await tabToButton('另存为本地');
    await desktop.key('Return');
    const dialog = await waitFor(
      async () => (await desktop.windows()).find((win) => !before.has(win.id) && win.pid === appPid && win.focused),
      { what: 'the save dialog with the focus' },
    );
    // The dialog groups with the main window: the same application id.
    assert.equal(dialog.appId, APP_ID);
    const target = path.join(desktop.home, 'saved on wayland.png');
    // The name box has the focus, holding the proposed name; a full path replaces it.
    await desktop.chord(['ctrl'], 'a');
    await desktop.type(target);
    await desktop.key('Return');
    await page.waitForText('已保存到本地', 30000);
    await waitFor(() => existsSync(target), { what: 'the saved file' });
    assert.deepEqual([...readFileSync(target).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    await waitFor(async () => !(await desktop.windows()).some((win) => win.id === dialog.id), { what: 'the dialog to close' });
    await waitFor(async () => (await desktop.windows()).some((win) => win.pid === appPid && win.focused), {
      what: 'the focus back on the main window',
    });
    await desktop.key('Escape');
    await waitFor(async () => !(await run(`return document.querySelector(arguments[0])`, VIEWER)), { what: 'Escape to close the viewer' });
  });

  test('Ctrl+Q ends the app with status 0 and closes its window', async () => {
    await desktop.screenshot(SCREENSHOT);
    quit = true;
    await desktop.chord(['ctrl'], 'q');
    const statusFile = path.join(desktop.exitDir, 'status');
    await waitFor(() => existsSync(statusFile), { what: 'the app to end', timeoutMs: 30000 });
    assert.equal(Number(readFileSync(statusFile, 'utf8')), 0);
    await waitFor(async () => !(await desktop.windows()).some((win) => win.pid === appPid), { what: 'the window to go' });
  });
});
