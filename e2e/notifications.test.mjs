// Finish notifications, observed on the desktop: a fake notification service on the test
// session bus (python3-dbusmock's notification_daemon template) records what the app shows,
// focus is moved to another window with the window manager, and a click on a notification
// is played by the service's ActionInvoked signal. The app reaches the gateway simulator
// through a small proxy that can hold its requests, so several tasks can finish between two
// of the app's task list loads.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { activate, findWindow, xdotool } from './desktopInput.mjs';
import { launchApp, makeHome, pageOf, simApi as api, startDriver, startGatewaySim, waitFor } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const python = process.env.BRUSHWELL_SYSTEM_PYTHON ?? '/usr/bin/python3';
const serviceScript = path.join(root, 'e2e/notification_service.py');
const appId = process.env.BRUSHWELL_APP_ID ?? 'io.brushwell.client';
const run = promisify(execFile);

const account = {
  username: `notify_${process.pid}`,
  email: `notify${process.pid}@example.com`,
  password: 'brush-well-7',
};

function nameOwned(name) {
  const answer = execFileSync('gdbus', [
    'call', '--session', '-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
    'org.freedesktop.DBus.NameHasOwner', name,
  ], { encoding: 'utf8' });
  return answer.includes('true');
}

async function startNotificationService() {
  assert.equal(nameOwned('org.freedesktop.Notifications'), false, 'the test bus has no notification service of its own');
  const child = spawn(python, ['-m', 'dbusmock', '--template', 'notification_daemon'], { stdio: 'ignore' });
  await waitFor(() => nameOwned('org.freedesktop.Notifications'), { what: 'the fake notification service' });
  return {
    async shown() {
      const { stdout } = await run(python, [serviceScript, 'calls']);
      return JSON.parse(stdout);
    },
    /** Clicks the notification the service numbered `id` (1, 2, ... in the order shown). */
    async click(id) {
      await run(python, [serviceScript, 'invoke', String(id), 'default']);
    },
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    },
  };
}

/** Forwards to the simulator; `hold()` keeps requests waiting until `release()` sends them on. */
async function startProxy(target) {
  const upstream = new URL(target);
  let held = null;
  const served = [];
  const server = createServer((incoming, outgoing) => {
    const forward = () => {
      const chunks = [];
      incoming.on('data', (chunk) => chunks.push(chunk));
      incoming.on('end', () => {
        const outbound = httpRequest(
          { host: upstream.hostname, port: upstream.port, method: incoming.method, path: incoming.url, headers: incoming.headers },
          (answer) => {
            const body = [];
            answer.on('data', (chunk) => body.push(chunk));
            answer.on('end', () => {
              const text = Buffer.concat(body);
              served.push({ method: incoming.method, path: incoming.url, body: text.toString('utf8') });
              outgoing.writeHead(answer.statusCode, answer.headers);
              outgoing.end(text);
            });
          },
        );
        outbound.on('error', () => outgoing.destroy());
        outbound.end(Buffer.concat(chunks));
      });
    };
    if (held) held.push(forward);
    else forward();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    served,
    hold() {
      held = [];
    },
    release() {
      const waiting = held ?? [];
      held = null;
      waiting.forEach((forward) => forward());
    },
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

describe('finish notifications', () => {
  let notifications;
  let sim;
  let proxy;
  let home;
  let service;
  let app;
  let page;
  let token;
  let appWindow;
  let elsewhere;
  let elsewhereWindow;

  const script = (source, ...args) => app.driver.executeScript(source, ...args);
  const go = (route) => script('location.hash = arguments[0]', `#${route}`);

  async function createTask(workflow_key, prompt) {
    const created = await api(sim, 'POST', '/api/v1/tasks', { workflow_key, params: { prompt, width: '512', height: '512' }, asset_bindings: {} }, token);
    return created.id;
  }
  async function finished(id) {
    return waitFor(
      async () => {
        const task = (await api(sim, 'GET', '/api/v1/tasks', undefined, token)).find((item) => item.id === id);
        return ['succeeded', 'failed'].includes(task?.status) && task;
      },
      { what: `task ${id} to finish`, timeoutMs: 60000 },
    );
  }
  /** Waits until the app has loaded a task list in which `id` is final, twice, and the ledger after it. */
  async function seenFinishedByApp(id) {
    const start = proxy.served.length;
    await waitFor(
      () => {
        const later = proxy.served.slice(start);
        const lists = later
          .map((entry, index) => ({ entry, index }))
          .filter(({ entry }) => entry.method === 'GET' && entry.path === '/api/v1/tasks')
          .filter(({ entry }) => {
            const task = JSON.parse(entry.body).find((item) => item.id === id);
            return ['succeeded', 'failed'].includes(task?.status);
          });
        return lists.length >= 2;
      },
      { what: `the app to load task ${id} as finished`, timeoutMs: 60000 },
    );
  }
  const shownCount = async () => (await notifications.shown()).length;
  async function waitForShown(count) {
    return waitFor(async () => {
      const shown = await notifications.shown();
      return shown.length >= count && shown;
    }, { what: `${count} notification(s)`, timeoutMs: 60000 });
  }

  before(async () => {
    notifications = await startNotificationService();
    sim = await startGatewaySim({ args: ['--speed', '4', '--workers', '3'] });
    proxy = await startProxy(sim.url);
    await api(sim, 'POST', '/api/v1/auth/send-otp', { email: account.email, purpose: 'register' });
    await api(sim, 'POST', '/api/v1/auth/register', { ...account, otp_code: await sim.otp(account.email, 'register') });
    token = (await api(sim, 'POST', '/api/v1/auth/login', { account: account.email, password: account.password })).access_token;
    // One task finished before the app starts: old news, never told.
    await finished(await createTask('z_turbo_text_to_image', '启动前完成的作品'));

    home = makeHome();
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: proxy.url } });
    app = await launchApp(service);
    page = pageOf(app.driver);
    await page.waitForText('返回登录');
    await page.click('返回登录');
    await page.fill('账号', account.email);
    await page.fill('密码', account.password);
    await page.click('登录账号');
    await page.waitForText('开始创作');
    appWindow = await findWindow('^Brushwell');
    // Another application's window, where the user works while tasks run.
    elsewhere = spawn('xmessage', ['-title', 'elsewhere-editor', '-geometry', '400x200+40+40', '另一个应用'], { stdio: 'ignore' });
    elsewhereWindow = await findWindow('^elsewhere-editor$');
  });

  after(async () => {
    elsewhere?.kill();
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
    await proxy?.stop();
    await sim?.remove();
    await notifications?.stop();
  });

  test('a work finished while the user is elsewhere is told, one finished in front of them is not; a click opens it', async () => {
    await go('/results');
    await activate(appWindow);
    const inFront = await createTask('z_turbo_text_to_image', '眼前完成的作品');
    await finished(inFront);
    await seenFinishedByApp(inFront);

    await activate(elsewhereWindow);
    const behind = await createTask('text_to_image', '雨后的  霓虹街道，倒影清晰');
    await finished(behind);
    const [shown] = await waitForShown(1);
    assert.equal(shown.summary, '作品已完成');
    assert.equal(shown.body, '文生图片 · 高质量\n雨后的 霓虹街道，倒影清晰');
    assert.deepEqual(shown.actions, ['default', '']);
    assert.equal(shown.desktopEntry, appId);
    assert.equal(shown.appName, 'Brushwell');
    assert.equal(shown.hints['image-path'], appId, 'the icon is the one the desktop entry names');

    // A newer work, finished in front of the user, is the gallery's first; the click must still
    // open the notified one.
    await activate(appWindow);
    const newer = await createTask('z_turbo_text_to_image', '之后完成的作品');
    await finished(newer);
    await seenFinishedByApp(newer);
    assert.equal(await shownCount(), 1, 'nothing was told while the window was in front');

    await go('/account');
    await page.waitForText('完成通知');
    await xdotool('windowminimize', '--sync', appWindow);
    await notifications.click(1);
    await waitFor(async () => (await xdotool('getactivewindow')) === appWindow, { what: 'the app window to be raised' });
    await page.waitForRoute('/results');
    const viewer = await waitFor(
      () => script(`return document.querySelector('[role="dialog"][aria-label="图片高清预览"]')?.innerText`),
      { what: 'the viewer' },
    );
    assert.match(viewer, /文生图片 · 高质量/);
    await script(`document.querySelector('[role="dialog"] .viewer__button[data-autofocus]').click()`);
  });

  test('the switch turns notifications off in the preferences file; several tasks in one load make one notification', async () => {
    const before = await shownCount();
    await go('/account');
    const toggle = '[role="switch"]';
    await waitFor(() => script(`return document.querySelector(arguments[0])?.checked === true`, toggle), { what: 'the switch, on' });
    await script(`document.querySelector(arguments[0]).click()`, toggle);
    const preferencesFile = path.join(home.dataDir, 'client-preferences.json');
    await waitFor(() => script(`return document.querySelector(arguments[0]).checked === false`, toggle), { what: 'the switch, off' });
    // The member the older versions ignore; the folder member stays first, as they wrote it.
    assert.equal(readFileSync(preferencesFile, 'utf8'), '{\n  "default_download_dir": null,\n  "finish_notifications": false\n}');

    await activate(elsewhereWindow);
    const quiet = await createTask('text_to_image', '关掉通知时完成的作品');
    await finished(quiet);
    await seenFinishedByApp(quiet);
    assert.equal(await shownCount(), before, 'nothing is told while the switch is off');

    await script(`document.querySelector(arguments[0]).click()`, toggle);
    await waitFor(() => script(`return document.querySelector(arguments[0]).checked === true`, toggle), { what: 'the switch, on again' });
    assert.equal(JSON.parse(readFileSync(preferencesFile, 'utf8')).finish_notifications, true);

    // Three tasks finish while the app's requests wait: its next load finds all three.
    proxy.hold();
    const ids = [];
    for (const prompt of ['第一幅', '第二幅', '第三幅']) ids.push(await createTask('text_to_image', prompt));
    for (const id of ids) await finished(id);
    proxy.release();
    const shown = await waitForShown(before + 1);
    assert.equal(shown[before].summary, '3 个作品已完成');
    assert.deepEqual(shown[before].body.split('\n').sort(), ['第一幅', '第二幅', '第三幅'].map((p) => `文生图片 · 高质量：${p}`).sort());
    await seenFinishedByApp(ids[2]);
    assert.equal(await shownCount(), before + 1, 'one notification for the three');
  });

  test('a failed task says its credits came back; its click opens the gallery', async () => {
    const before = await shownCount();
    await go('/account');
    await activate(elsewhereWindow);
    const failing = await createTask('text_to_image', '[fail] 后台失败的作品');
    await finished(failing);
    const shown = await waitForShown(before + 1);
    assert.equal(shown[before].summary, '生成失败，积分已返还');
    assert.equal(shown[before].body, '文生图片 · 高质量\n[fail] 后台失败的作品');
    await notifications.click(before + 1);
    await waitFor(async () => (await xdotool('getactivewindow')) === appWindow, { what: 'the app window to be raised' });
    await page.waitForRoute('/results');
    assert.equal(await script(`return document.querySelector('[role="dialog"]') === null`), true, 'no viewer for a failure');
  });

  // A minimised window's page is hidden (visibilityState "hidden"): the sidebar's reload pauses
  // and the watch alone keeps the list coming while a task is unfinished.
  test('a task failing while the window is minimised is told; its click opens the gallery', async () => {
    const before = await shownCount();
    // Submitted in the app, which lists it as unfinished at once; then the window goes down.
    await go('/workbench');
    await activate(appWindow);
    await page.waitToClick('开始创作', 'article[aria-label="文生图片"]');
    await page.waitForText('上一步');
    await page.click('下一步');
    await page.fill('提示词', '[fail] 最小化时失败的作品');
    await page.click('下一步');
    await page.waitForText('READY');
    const start = proxy.served.length;
    await page.click('开始生成');
    const failing = await waitFor(
      () =>
        proxy.served
          .slice(start)
          .filter((entry) => entry.method === 'GET' && entry.path === '/api/v1/tasks')
          .flatMap((entry) => JSON.parse(entry.body))
          .find((task) => task.params_json.prompt === '[fail] 最小化时失败的作品' && !['succeeded', 'failed'].includes(task.status))?.id,
      { what: 'the app to list the new task as unfinished' },
    );
    // Until the window is down, the app must not hear of the end.
    proxy.hold();
    await xdotool('windowminimize', '--sync', appWindow);
    await waitFor(async () => (await script('return document.visibilityState')) === 'hidden', { what: 'the page to be hidden' });
    await finished(failing);
    proxy.release();

    // A hidden page pauses the usual reloads; the unfinished task keeps the list coming.
    const shown = await waitForShown(before + 1);
    assert.equal(shown[before].summary, '生成失败，积分已返还');
    assert.equal(shown[before].body, '文生图片 · 高质量\n[fail] 最小化时失败的作品');
    await notifications.click(before + 1);
    await waitFor(async () => (await xdotool('getactivewindow')) === appWindow, { what: 'the app window to be raised' });
    await page.waitForRoute('/results');
    assert.equal(await script(`return document.querySelector('[role="dialog"]') === null`), true, 'no viewer for a failure');
  });
});
