// Finished video works loop, muted, on their gallery cards while the page keeps answering:
// the real app against the gateway simulator, several cards playing at once for many loops.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, pageOf, startDriver, startGatewaySim, waitFor } from './harness.mjs';

const account = {
  username: `looper_${process.pid}`,
  email: `looper${process.pid}@example.com`,
  password: 'brush-well-7',
};
const prompts = ['海浪拍打礁石', '晨雾中的竹林', '雪落在古城墙', '萤火虫飞过稻田', '风吹过麦浪', '雨夜的霓虹街角'];
// The simulator's clips last 2 s, so each card goes round about a dozen times.
const watchMs = 24000;
// A page that stops answering stops for good (a blocked web process never comes back); a
// gap this long in a 10 ms timer is far beyond scheduling noise on a busy machine.
const stallLimitMs = 2000;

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

// Installed in the page: a 10 ms timer that records how long the main thread went without
// running it, and counts for each card how often its playback time went back to the start.
const installProbe = `
  const probe = { longestGapMs: 0, stalls: [], wraps: {}, ticks: 0 };
  const lastTime = {};
  let last = performance.now();
  probe.timer = setInterval(() => {
    const now = performance.now();
    const gap = now - last;
    last = now;
    probe.ticks += 1;
    probe.longestGapMs = Math.max(probe.longestGapMs, gap);
    if (gap > 100) probe.stalls.push(Math.round(gap));
    for (const video of document.querySelectorAll('[data-task-id] video')) {
      const id = video.closest('[data-task-id]').dataset.taskId;
      const time = video.currentTime;
      if (lastTime[id] !== undefined && time + 0.5 < lastTime[id]) probe.wraps[id] = (probe.wraps[id] ?? 0) + 1;
      lastTime[id] = time;
    }
  }, 10);
  window.__loopProbe = probe;`;

const readProbe = `
  const { longestGapMs, stalls, wraps, ticks } = window.__loopProbe;
  return { longestGapMs, stalls, wraps, ticks };`;

describe('video results in the gallery', () => {
  let sim;
  let home;
  let service;
  let app;
  let page;
  const taskIds = [];

  const run = (script, ...args) => answersWithin(app.driver.executeScript(script, ...args), 5000, 'script');
  const cardStates = () =>
    run(
      `return arguments[0].map((id) => {
         const v = document.querySelector('[data-task-id="' + id + '"] video');
         return v && { id, time: v.currentTime, ready: v.readyState, width: v.videoWidth, height: v.videoHeight,
                       muted: v.muted, inline: v.playsInline, paused: v.paused, error: v.error && v.error.code };
       });`,
      taskIds,
    );

  before(async () => {
    sim = await startGatewaySim({ args: ['--speed', '20', '--max-active-tasks', String(prompts.length)] });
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
    for (const prompt of prompts) {
      const task = await api(
        sim,
        'POST',
        '/api/v1/tasks',
        {
          workflow_key: 'image_to_video',
          params: { prompt, width: '480', height: '832', length: '81' },
          asset_bindings: { source_image: image.id },
        },
        token,
      );
      taskIds.push(task.id);
    }
    await waitFor(
      async () => {
        const states = await Promise.all(taskIds.map((id) => api(sim, 'GET', `/api/v1/tasks/${id}`, undefined, token)));
        return states.every((task) => task.status === 'succeeded');
      },
      { what: 'the video tasks to finish', timeoutMs: 60000 },
    );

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

  test('every card plays its WebM clip muted and inline', async () => {
    await run("location.hash = '#/results'");
    await page.waitForRoute('/results');
    const states = await waitFor(
      async () => {
        const all = await cardStates();
        return all.every((s) => s && s.ready >= 2 && s.time > 0) && all;
      },
      { what: 'every card video to play', timeoutMs: 30000 },
    );
    for (const s of states) {
      assert.equal(s.error, null, `card ${s.id}`);
      assert.deepEqual([s.width, s.height, s.muted, s.inline, s.paused], [64, 112, true, true, false], `card ${s.id}`);
    }
  });

  test('the cards go round many times together while the page keeps answering', async (t) => {
    await run(installProbe);
    // Round trips through WebDriver as well: each must come back while the clips loop.
    let longestRoundTripMs = 0;
    const deadline = Date.now() + watchMs;
    while (Date.now() < deadline) {
      const sent = Date.now();
      assert.equal(typeof (await run('return document.title')), 'string');
      longestRoundTripMs = Math.max(longestRoundTripMs, Date.now() - sent);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const probe = await run(readProbe);
    await run('clearInterval(window.__loopProbe.timer)');
    t.diagnostic(
      `longest main-thread gap ${Math.round(probe.longestGapMs)} ms (gaps over 100 ms: ${probe.stalls.join(', ') || 'none'}); ` +
        `longest WebDriver round trip ${longestRoundTripMs} ms; loops ${JSON.stringify(Object.values(probe.wraps))}`,
    );
    assert.ok(probe.longestGapMs < stallLimitMs, `the page stalled for ${Math.round(probe.longestGapMs)} ms`);
    const states = await cardStates();
    const seen = `cards ${JSON.stringify(states)}; loops ${JSON.stringify(probe.wraps)}`;
    for (const id of taskIds) {
      assert.ok((probe.wraps[id] ?? 0) >= 4, `card ${id} started over ${probe.wraps[id] ?? 0} times; ${seen}`);
    }
    for (const s of states) assert.equal(s.error, null, `card ${s.id}; ${seen}`);
    // A clip that has just reached its end reads as paused until its 'ended' event (queued
    // behind it) has started it over, so one look may catch a card in that moment: each
    // card must be playing again soon after, not stand still for good.
    let last = states;
    const playing = new Set(states.filter((s) => !s.paused).map((s) => s.id));
    await waitFor(
      async () => {
        last = await cardStates();
        for (const s of last) if (!s.paused) playing.add(s.id);
        return playing.size === taskIds.length;
      },
      { what: 'every card to be playing', timeoutMs: 5000 },
    ).catch((failure) => {
      throw new Error(`${failure.message}; ${seen}; last ${JSON.stringify(last)}`);
    });
  });

  test('the viewer plays the clip large over the stilled cards, which play on once it closes', async (t) => {
    await run('document.querySelector(\'[data-task-id="\' + arguments[0] + \'"]\').click()', taskIds[0]);
    const viewerVideo = '[aria-label="视频大屏预览"] video';
    const viewerState = () =>
      run(
        `const v = document.querySelector(arguments[0]);
         return v && { time: v.currentTime, paused: v.paused, controls: v.controls, error: v.error && v.error.code };`,
        viewerVideo,
      );
    const first = await waitFor(async () => {
      const s = await viewerState();
      return s && s.time > 0 && s;
    }, { what: 'the viewer video to play by itself', timeoutMs: 20000 });
    assert.deepEqual([first.paused, first.controls, first.error], [false, true, null]);
    // The covered cards stand still meanwhile, leaving the page's thread to the clip on top.
    await waitFor(async () => (await cardStates()).every((s) => s.paused), { what: 'the covered cards to stand still' });

    await run(installProbe);
    const deadline = Date.now() + 8000;
    while (Date.now() < deadline) {
      assert.equal(typeof (await run('return document.title')), 'string');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const probe = await run(readProbe);
    await run('clearInterval(window.__loopProbe.timer)');
    t.diagnostic(`longest main-thread gap with the viewer open ${Math.round(probe.longestGapMs)} ms`);
    assert.ok(probe.longestGapMs < stallLimitMs, `the page stalled for ${Math.round(probe.longestGapMs)} ms`);
    assert.equal((await viewerState()).error, null);

    await page.click('关闭');
    await waitFor(async () => (await viewerState()) === null, { what: 'the viewer to close' });
    const before = await cardStates();
    let last = before;
    await waitFor(
      async () => {
        last = await cardStates();
        return last.every((s, i) => !s.paused && s.time !== before[i].time);
      },
      { what: 'the cards to play again' },
    ).catch((failure) => {
      throw new Error(`${failure.message}; before ${JSON.stringify(before)}; last ${JSON.stringify(last)}`);
    });
  });
});
