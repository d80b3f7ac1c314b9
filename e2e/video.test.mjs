// A finished video work loops, muted, on its gallery card while the page keeps answering:
// the real app against the gateway simulator.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, pageOf, startDriver, startGatewaySim, waitFor } from './harness.mjs';

const account = {
  username: `looper_${process.pid}`,
  email: `looper${process.pid}@example.com`,
  password: 'brush-well-7',
};
// The simulator's clips last 2 s, so this covers several loops.
const watchMs = 12000;

async function api(sim, method, route, body, token, headers = {}) {
  const response = await fetch(`${sim.url}${route}`, {
    method,
    headers: {
      ...(typeof body === 'string' ? {} : { 'Content-Type': 'application/json' }),
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: body === undefined || typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
  return text === '' ? null : JSON.parse(text);
}

/** Rejects when the page does not answer within `ms`: a blocked web process never answers. */
function answersWithin(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the page stopped answering (${what})`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

describe('video results in the gallery', () => {
  let sim;
  let home;
  let service;
  let app;
  let page;
  let taskId;

  const run = (script, ...args) => answersWithin(app.driver.executeScript(script, ...args), 5000, 'script');

  before(async () => {
    sim = await startGatewaySim({ args: ['--speed', '20'] });
    await api(sim, 'POST', '/api/v1/auth/send-otp', { email: account.email, purpose: 'register' });
    const otp_code = await sim.otp(account.email, 'register');
    await api(sim, 'POST', '/api/v1/auth/register', { ...account, otp_code });
    const { access_token: token } = await api(sim, 'POST', '/api/v1/auth/login', {
      account: account.email,
      password: account.password,
    });
    const image = await api(sim, 'POST', '/api/v1/assets', 'source image bytes', token, {
      'Content-Type': 'image/png',
      'X-File-Name': 'first-frame.png',
      'X-Asset-Kind': 'image',
    });
    const task = await api(
      sim,
      'POST',
      '/api/v1/tasks',
      {
        workflow_key: 'image_to_video',
        params: { prompt: '海浪拍打礁石', width: '480', height: '832', length: '81' },
        asset_bindings: { source_image: image.id },
      },
      token,
    );
    taskId = task.id;
    await waitFor(async () => (await api(sim, 'GET', `/api/v1/tasks/${taskId}`, undefined, token)).status === 'succeeded', {
      what: 'the video task to finish',
    });

    home = makeHome();
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
    app = await launchApp(service);
    page = pageOf(app.driver);
    await page.waitForText('返回登录');
    await page.click('返回登录');
    await page.fill('账号', account.email);
    await page.fill('密码', account.password);
    await page.click('登录账号');
    await page.waitForText('开始创作');
  });

  after(async () => {
    if (app) await answersWithin(app.quit(), 10000, 'quit').catch(() => {});
    await service?.stop();
    home?.remove();
    await sim?.remove();
  });

  test('the card plays the WebM clip in a loop and the page stays responsive', async () => {
    await run("location.hash = '#/results'");
    await page.waitForRoute('/results');
    const video = `[data-task-id="${taskId}"] video`;
    const state = () =>
      run(
        `const v = document.querySelector(arguments[0]);
         return v && { time: v.currentTime, ready: v.readyState, width: v.videoWidth, height: v.videoHeight,
                       muted: v.muted, loop: v.loop, paused: v.paused, error: v.error && v.error.code };`,
        video,
      );
    const first = await waitFor(async () => {
      const s = await state();
      return s && s.ready >= 2 && s.time > 0 && s;
    }, { what: 'the card video to play', timeoutMs: 30000 });
    assert.equal(first.error, null);
    assert.deepEqual([first.width, first.height, first.muted, first.loop, first.paused], [64, 112, true, true, false]);

    // Every call must come back; playback time must wrap around at least once.
    let last = first.time;
    let wraps = 0;
    const deadline = Date.now() + watchMs;
    while (Date.now() < deadline) {
      assert.equal(typeof (await run('return document.title')), 'string');
      const s = await state();
      assert.equal(s.error, null);
      if (s.time < last) wraps += 1;
      last = s.time;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    assert.ok(wraps >= 2, `the clip looped (${wraps} times)`);
  });
});
