// Reliability of the real app against an unreliable gateway, and the security promises that
// hold whatever the page is asked to do.
//
// The simulator here runs with its request log on (every other suite starts it --quiet), so the
// log can be searched for secrets afterwards, and it is restarted with other fault settings on
// the same port and data folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, pageOf, registerInApp, simBinary, startDriver, waitFor } from './harness.mjs';

const FAULTS = ['--latency-ms', '250', '--error-rate', '0.15', '--drop-rate', '0.1'];
// Short-lived access tokens, so refreshes also meet the faults; refresh tokens that work once,
// as on a strict gateway.
const SIM_SETTINGS = ['--max-active-tasks', '10', '--speed', '4', '--access-ttl', '6', '--strict-refresh'];
const TASK_COUNT = 3;

const account = {
  username: `steady_${process.pid}`,
  email: `steady${process.pid}@example.com`,
  password: `Brush-Well-${process.pid}-pw`,
};

/** The simulator, restartable with other arguments on the same port and data; its log is kept whole. */
async function startSim(extraArgs = []) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'bw-e2e-reliability-sim-'));
  let child = null;
  let port = 0;
  let log = '';

  async function start(args = []) {
    const startedAt = log.length;
    child = spawn(
      simBinary,
      ['--port', String(port), '--data', dataDir, '--dev-endpoints', ...SIM_SETTINGS, ...extraArgs, ...args],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    child.stdout.on('data', (chunk) => {
      log += chunk;
    });
    child.stderr.on('data', (chunk) => {
      log += chunk;
    });
    const listening = await waitFor(() => /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(log.slice(startedAt)), {
      what: 'the gateway simulator',
    });
    port = Number(listening[1]);
  }

  async function stop() {
    if (!child || child.exitCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  }

  await start();
  return {
    get url() {
      return `http://127.0.0.1:${port}`;
    },
    log: () => log,
    async restart(args = []) {
      await stop();
      await start(args);
    },
    async otp(email, purpose) {
      const response = await fetch(`http://127.0.0.1:${port}/dev/otp?${new URLSearchParams({ email, purpose })}`);
      if (!response.ok) throw new Error(`no code for ${email}: ${response.status}`);
      return (await response.json()).code;
    },
    async api(method, route, token, body) {
      const response = await fetch(`http://127.0.0.1:${port}${route}`, {
        method,
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!response.ok) {
        throw Object.assign(new Error(`${method} ${route}: ${response.status} ${await response.text()}`), {
          status: response.status,
        });
      }
      return response.json();
    },
    async remove() {
      await stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Repeats a user action until `done` holds, the way a user tries again after a failure:
 * after each `act`, `done` is polled for up to `settleMs`.
 */
async function untilDone(what, { act, done, settleMs = 6000, attempts = 12 }) {
  for (let attempt = 1; attempt <= attempts; attempt += 1) {
    await act(attempt);
    const deadline = Date.now() + settleMs;
    while (Date.now() < deadline) {
      if (await done()) return attempt;
      await sleep(200);
    }
  }
  throw new Error(`${what}: still not done after ${attempts} attempts`);
}

// Reloads the page, at a moment when a renewal of the session is on the wire if one starts
// within `waitMs`; answers whether one was. The host sends renewals and stores their answers
// itself, so a reload in the middle of one must keep the user signed in.
const RELOAD_DURING_REFRESH = `
  const [waitMs, done] = arguments;
  const until = Date.now() + waitMs;
  const attempt = () => {
    const open = window.__BRUSHWELL_AUTOMATION__.openRefreshes() > 0;
    if (!open && Date.now() < until) {
      setTimeout(attempt, 5);
      return;
    }
    done(open);
    setTimeout(() => location.reload(), 0);
  };
  attempt();`;

async function reloadDuringRefresh(driver, waitMs = 0) {
  return driver.executeAsyncScript(RELOAD_DURING_REFRESH, waitMs);
}

// Samples the main page ten times a second: an empty root or no visible text is a blank screen.
// The sampler lives in the page, so it also proves the page was never reloaded behind our back.
const INSTALL_BLANK_WATCH = `
  if (!window.__blankWatch) {
    const watch = { samples: 0, blank: 0, first: null };
    window.__blankWatch = watch;
    setInterval(() => {
      watch.samples += 1;
      const root = document.getElementById('root');
      const text = document.body ? document.body.innerText.trim() : '';
      if (!root || root.childElementCount === 0 || text === '') {
        watch.blank += 1;
        if (!watch.first) watch.first = new Date().toISOString() + ' at ' + location.hash;
      }
    }, 100);
  }`;

// Notes the moment the open tool page says its task was created; the note stays up only until
// the page moves on to the results.
const WATCH_FOR_CREATED_NOTE = `
  window.__createdNote = false;
  window.__createdWatch?.disconnect();
  const seen = () => document.querySelector('.confirm-card__note')?.textContent.includes('任务已创建，正在跳转作品页。');
  const observer = new MutationObserver(() => {
    if (!seen()) return;
    window.__createdNote = true;
    observer.disconnect();
  });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  window.__createdWatch = observer;`;

function filesUnder(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(full));
    else if (entry.isFile() && statSync(full).size <= 8 * 1024 * 1024) out.push(full);
  }
  return out;
}

describe('an unreliable gateway', () => {
  let sim;
  let home;
  let service;
  let app;
  let page;
  let mainHandle;
  let paymentHandle = null;
  const secrets = new Map(); // text -> what it is
  const acknowledged = []; // prompts the app reported as submitted

  const run = (script, ...args) => app.driver.executeScript(script, ...args);
  const rememberSession = async () => {
    const stored = await app.invoke('load_auth_state');
    if (stored.ok && stored.value) {
      secrets.set(stored.value.access_token, 'an access token');
      secrets.set(stored.value.refresh_token, 'a refresh token');
    }
    return stored;
  };
  // The test's own calls go with the session the app holds, read right before each call. Access
  // tokens live 6 s here and the app renews them only when the gateway refuses one (its task list
  // reloads every 5 s), so a refusal of the token the app still holds means waiting for the app's
  // renewal; renewing it here would spend the app's single-use refresh token.
  const asTheApp = async (method, route, body) => {
    let refused = null;
    const deadline = Date.now() + 30000;
    for (;;) {
      const stored = await rememberSession();
      assert.ok(stored.ok && stored.value, 'the stored session was lost');
      const token = stored.value.access_token;
      if (token !== refused) {
        try {
          return await sim.api(method, route, token, body);
        } catch (error) {
          if (error.status !== 401) throw error;
          refused = token;
        }
      }
      if (Date.now() > deadline) throw new Error(`${method} ${route}: the app did not renew its refused token`);
      await sleep(200);
    }
  };
  // A failed reload of the session while signed in swaps the whole layout for the boot screen
  // "暂时无法连接创作服务"; the user presses 重新连接 until the layout is back.
  let reconnects = 0;
  const layoutBack = async () => {
    const state = await run(`
      if (document.querySelector('.sidebar')) return 'layout';
      const button = [...document.querySelectorAll('.boot-card button')].find((b) => b.textContent.trim() === '重新连接');
      if (button && !button.disabled) { button.click(); return 'reconnect'; }
      return 'waiting';`);
    if (state === 'reconnect') reconnects += 1;
    return state === 'layout';
  };
  const goTo = async (route) => {
    const clicked = await waitFor(
      async () =>
        (await layoutBack()) &&
        run('const link = document.querySelector(`.sidebar__nav a[href="#${arguments[0]}"]`); link?.click(); return !!link', route),
      { what: `the sidebar link to ${route}`, timeoutMs: 30000, intervalMs: 500 },
    ).catch(async (error) => {
      throw new Error(`${error.message}; the page at ${await page.route()} holds: ${(await run("return document.getElementById('root').innerHTML")).slice(0, 1500)}`);
    });
    assert.ok(clicked);
    await page.waitForRoute(route);
  };
  // Waits for a text, and on time-out says what the page showed instead.
  const expectText = (text, timeoutMs = 20000) =>
    page.waitForText(text, timeoutMs).catch(async (error) => {
      const where = await run('return location.href + " " + document.readyState + " " + document.documentElement.outerHTML.slice(0, 600)');
      throw new Error(`${error.message}; the page at ${where} shows: ${(await page.text()).slice(0, 400)}`);
    });
  const blankWatch = () => run('return window.__blankWatch ?? null');

  before(async () => {
    sim = await startSim();
    home = makeHome();
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
    app = await launchApp(service);
    page = pageOf(app.driver);
    mainHandle = await app.driver.getWindowHandle();
    secrets.set(account.password, 'the password');
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
    await sim?.remove();
  });

  test('register on a healthy gateway, then sign out', async () => {
    await page.waitForText('注册账号');
    await page.fill('用户名', account.username);
    await page.fill('邮箱', account.email);
    await page.fill('密码', account.password);
    await page.click('发送验证码');
    await page.waitForText('验证码已发送。');
    const otpCode = await sim.otp(account.email, 'register');
    secrets.set(otpCode, 'the one-time code');
    await page.fill('验证码', otpCode);
    await page.click('注册账号');
    await page.waitForText('开始创作');
    await rememberSession();
    await page.click('退出登录');
    await page.waitForText('注册账号');
  });

  test('under latency, errors and dropped connections: sign in, submit, browse and buy, never blank', async (t) => {
    await sim.restart(FAULTS);
    await run(INSTALL_BLANK_WATCH);

    await page.click('返回登录');
    await page.fill('账号', account.email);
    await page.fill('密码', account.password);
    await untilDone('signing in', {
      act: () => page.click('登录账号').catch(() => {}),
      done: layoutBack,
      settleMs: 8000,
    });
    await rememberSession();

    for (let n = 1; n <= TASK_COUNT; n += 1) {
      const prompt = `风雨中的灯塔 ${process.pid}-${n}`;
      // Acknowledged: the page says the task was created (it then reloads the session and
      // moves to the results, or falls to the boot screen when that reload fails). Any other
      // outcome (an error line, the layout gone mid-way) and the user starts over.
      let submitted = false;
      await untilDone(`submitting task ${n}`, {
        act: async () => {
          submitted = false;
          try {
            await goTo('/workbench');
            await page.waitToClick('开始创作', 'article[aria-label="文生图片"]', 10000);
            await page.waitForText('上一步', 10000);
            await page.click('下一步');
            await page.fill('提示词', prompt);
            await page.click('下一步');
            await page.waitForText('READY', 10000);
            // Only this tool page's own note counts: the previous task's page, already left,
            // may still move the app to the results once its slow reload of the session ends.
            await run(WATCH_FOR_CREATED_NOTE);
            await page.click('开始生成');
            submitted = true;
          } catch {
            // Interrupted: the next attempt starts from the workbench.
          }
        },
        done: async () => submitted && (await run('return window.__createdNote === true')),
        settleMs: 5000,
        attempts: 10,
      });
      acknowledged.push(prompt);
      await rememberSession();
    }

    // Browse while the faults go on: the gallery, the progress log, the workbench.
    for (const route of ['/results', '/tasks', '/workbench', '/results']) {
      await goTo(route);
      await sleep(1500);
    }

    // Buy the smallest package: the payment window opens once an order was created.
    await goTo('/account');
    const handlesBefore = await app.driver.getAllWindowHandles();
    await untilDone('opening a payment window', {
      act: async () => {
        await goTo('/account');
        await page.waitToClick('购买', '.package-card[aria-label="入门积分包"]', 8000).catch(() => {});
      },
      done: async () => {
        const handles = await app.driver.getAllWindowHandles();
        paymentHandle = handles.find((handle) => !handlesBefore.includes(handle)) ?? null;
        return paymentHandle !== null;
      },
      settleMs: 5000,
      attempts: 8,
    });
    assert.equal((await app.driver.getAllWindowHandles()).length, handlesBefore.length + 1, 'one payment window');

    const watch = await blankWatch();
    t.diagnostic(`reconnects needed under faults: ${reconnects}`);
    assert.ok(watch, 'the main page was reloaded during the faults');
    assert.ok(watch.samples > 50, `too few samples (${watch.samples})`);
    assert.equal(watch.blank, 0, `a blank screen in ${watch.blank} of ${watch.samples} samples, first ${watch.first}`);
  });

  test('once the faults stop, everything acknowledged is at the gateway and on screen, and buying completes', async () => {
    assert.equal(acknowledged.length, TASK_COUNT, 'the session under faults did not finish');
    await sim.restart();
    // A session reload that failed under the faults leaves the connection screen up; the user reconnects.
    const offline = await run(
      "return [...document.querySelectorAll('button')].some((button) => button.textContent.trim() === '重新连接')",
    );
    if (offline) {
      // The button is disabled while a reload of the session is under way (the app's own
      // retry may be running): press it whenever it can be pressed, until the account shows.
      await waitFor(
        async () => {
          const shown = await run('return document.body.innerText.includes(arguments[0])', account.username);
          if (!shown) await page.click('重新连接').catch(() => undefined);
          return shown;
        },
        { what: 'the account after reconnecting', timeoutMs: 30000, intervalMs: 250 },
      );
    }

    // The session survived the faults: it is still stored and the gateway accepts it.
    const stored = await rememberSession();
    assert.equal(stored.ok, true);
    assert.ok(stored.value, 'the stored session was lost');
    const tasks = await asTheApp('GET', '/api/v1/tasks');
    const ids = [];
    for (const prompt of acknowledged) {
      const task = tasks.find((candidate) => candidate.params_json?.prompt === prompt);
      assert.ok(task, `the acknowledged task "${prompt}" is missing at the gateway`);
      ids.push(task.id);
    }

    // The gallery comes back by itself (it reloads every 5 seconds) with every task.
    await goTo('/results');
    await waitFor(
      () =>
        run(
          'return arguments[0].every((id) => document.querySelector(`[role="list"][aria-label="作品画廊"] [data-task-id="${id}"]`))',
          ids,
        ),
      { what: 'every acknowledged task in the gallery', timeoutMs: 30000 },
    );

    // Pay in the window opened under faults; reload it first if its page did not arrive.
    const [order] = await asTheApp('GET', '/api/v1/payments/orders');
    assert.ok(order, 'the order behind the payment window is missing at the gateway');
    await app.driver.switchTo().window(paymentHandle);
    const paymentText = () => app.driver.executeScript('return document.body?.innerText ?? ""');
    if (!(await paymentText()).includes('确认支付')) await app.driver.navigate().refresh();
    await waitFor(async () => (await paymentText()).includes('确认支付'), { what: 'the payment page' });
    const paymentUrl = await app.driver.getCurrentUrl();
    const payToken = new URL(paymentUrl).searchParams.get('token');
    if (payToken) secrets.set(payToken, 'the payment link secret');
    await app.driver.executeScript("document.querySelector('button.primary').click()");
    await waitFor(async () => (await paymentText()).includes('积分已到账。'), { what: 'the paid confirmation' });
    await app.driver.close();
    await app.driver.switchTo().window(mainHandle);

    const me = await asTheApp('GET', '/api/v1/me');
    await waitFor(
      async () => {
        const credits = await run("return document.querySelector('.account-card__credits-value')?.textContent ?? ''");
        return credits.replace(/\s+/g, ' ').startsWith(`${me.credit_balance} /`);
      },
      { what: `the sidebar credits ${me.credit_balance}`, timeoutMs: 20000 },
    );

    const watch = await blankWatch();
    assert.equal(watch?.blank, 0, `a blank screen after the faults, first ${watch?.first}`);

    // A restart of the page restores the same account without signing in again. The reload
    // starts after the script has answered, so the old page is told apart from the new one.
    await run('window.__oldPage = true');
    await reloadDuringRefresh(app.driver);
    await waitFor(async () => (await run('return window.__oldPage !== true && !!document.querySelector(".sidebar")')), {
      what: 'the page after the reload',
    });
    await expectText(account.username);
    assert.equal(await page.route(), '/results');
    const sidebar = await run("return document.querySelector('.sidebar')?.innerText ?? ''");
    assert.match(sidebar, new RegExp(account.username));
  });

  test('no password, code, token or payment secret in the logs or the files the app and the simulator write', async () => {
    await rememberSession();
    assert.ok(secrets.size >= 5, `too few secrets collected (${[...secrets.values()].join(', ')})`);
    // The simulator "mails" a one-time code by printing it on its own [otp] line; that line is
    // its stand-in for an e-mail, not a log of the request.
    const simLog = sim
      .log()
      .split('\n')
      .filter((line) => !line.startsWith('[otp] '))
      .join('\n');
    assert.match(simLog, /POST \/api\/v1\/auth\/login/, 'the simulator logged no requests');
    const appLog = service.stderr();
    for (const [secret, what] of secrets) {
      assert.ok(!simLog.includes(secret), `${what} appears in the simulator log`);
      assert.ok(!appLog.includes(secret), `${what} appears in the app's standard error`);
    }
    // Whatever the app and its web view wrote under the home folder: the session file is sealed,
    // and no cache or storage holds a secret in the clear.
    const files = filesUnder(home.home);
    assert.ok(files.some((file) => file.endsWith('auth-state.bin')), 'the session file was not among the files searched');
    for (const file of files) {
      const content = readFileSync(file);
      for (const [secret, what] of secrets) {
        assert.ok(!content.includes(secret), `${what} appears in ${path.relative(home.home, file)}`);
      }
    }
  });
});

describe('polls, page reloads and expiring access tokens overlap', () => {
  // Access tokens that expire every few seconds, and answers slower than the steps below, so
  // requests sent with a token are still on the wire while another request's refusal renews it.
  const RACE_SETTINGS = ['--access-ttl', '4', '--latency-ms', '300'];
  const ROUNDS = 100;
  const RELOAD_EVERY = 25;
  const STEP_MS = 120;
  const racer = {
    username: `racer_${process.pid}`,
    email: `racer${process.pid}@example.com`,
    password: `Brush-Well-${process.pid}-race`,
  };
  let sim;
  let home;
  let service;
  let app;
  let page;

  before(async () => {
    sim = await startSim(RACE_SETTINGS);
    home = makeHome();
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
    app = await launchApp(service);
    page = pageOf(app.driver);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
    await sim?.remove();
  });

  test('never sign the user out, and no spent refresh token is ever sent', async (t) => {
    await registerInApp(page, sim, racer);
    const run = (script, ...args) => app.driver.executeScript(script, ...args);
    const signedOut = () =>
      run("return !document.querySelector('.sidebar') && [...document.querySelectorAll('button')].some((b) => ['注册账号', '登录账号'].includes(b.textContent.trim()))");
    // Every screen that loads on its own, and the progress log's refresh (orders, ledger, then
    // the session bundle), in quick turns while the sidebar and the gallery poll the tasks.
    const steps = ['#/tasks', 'refresh-log', '#/account', '#/results', '#/tasks', '#/workbench'];
    let reloadsDuringRefresh = 0;
    for (let round = 0; round < ROUNDS; round += 1) {
      if (round % RELOAD_EVERY === RELOAD_EVERY - 1) {
        await run('window.__oldPage = true');
        if (await reloadDuringRefresh(app.driver, 8000)) reloadsDuringRefresh += 1;
        // The new page has restored the session (the layout) or lost it (the sign-in form).
        await waitFor(async () => !(await run('return window.__oldPage === true')) && (
          (await run("return !!document.querySelector('.sidebar')")) || (await signedOut())), {
          what: 'the page after a reload',
        });
      } else {
        const step = steps[round % steps.length];
        if (step === 'refresh-log') {
          await run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '刷新日志' && !b.disabled)?.click()");
        } else {
          await run('location.hash = arguments[0]', step);
        }
      }
      await sleep(STEP_MS);
      if (await signedOut()) {
        assert.fail(`signed out in round ${round}; the gateway's last requests:\n${sim.log().trim().split('\n').slice(-30).join('\n')}`);
      }
    }

    await page.waitForText(racer.username);
    const stored = await app.invoke('load_auth_state');
    assert.ok(stored.ok && stored.value, 'the stored session was lost');
    const refreshes = sim.log().match(/ POST \/api\/v1\/auth\/refresh \d+ /g) ?? [];
    t.diagnostic(`refreshes: ${refreshes.length}; reloads while one was on the wire: ${reloadsDuringRefresh}`);
    assert.ok(reloadsDuringRefresh >= 1, 'no reload met a renewal on the wire');
    assert.ok(refreshes.length >= 3, `the access token expired too rarely to overlap (${refreshes.length} refreshes)`);
    assert.deepEqual(
      refreshes.filter((line) => !line.includes(' 200 ')),
      [],
      'a refresh token was sent again after it had been spent',
    );
  });
});

describe('the main window stays on the application', () => {
  let home;
  let service;
  let app;
  let server;
  let serverUrl;

  before(async () => {
    // An address that answers, so a navigation could actually succeed.
    const { createServer } = await import('node:http');
    server = createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<!doctype html><title>outside</title><p>outside page</p>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    serverUrl = `http://127.0.0.1:${server.address().port}/outside`;
    home = makeHome();
    service = await startDriver({ home: home.home });
    app = await launchApp(service);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
    await new Promise((resolve) => server?.close(resolve));
  });

  test('links, scripts and pop-ups cannot take the main window to an external address', async () => {
    const origin = await app.driver.executeScript('return location.origin');
    const handles = await app.driver.getAllWindowHandles();
    const attempts = [
      'location.href = arguments[0]',
      'location.replace(arguments[0])',
      `const a = document.createElement('a'); a.href = arguments[0]; document.body.append(a); a.click(); a.remove()`,
      `const a = document.createElement('a'); a.href = arguments[0]; a.target = '_blank'; document.body.append(a); a.click(); a.remove()`,
      'window.open(arguments[0])',
      `const f = document.createElement('form'); f.action = arguments[0]; f.method = 'get'; document.body.append(f); f.submit()`,
    ];
    for (const script of attempts) {
      await app.driver.executeScript(script, serverUrl);
      await sleep(700);
      const where = await app.driver.executeScript('return { origin: location.origin, title: document.title }');
      assert.equal(where.origin, origin, `navigated away by: ${script}`);
      assert.notEqual(where.title, 'outside', `loaded the outside page by: ${script}`);
      assert.deepEqual(await app.driver.getAllWindowHandles(), handles, `a window opened by: ${script}`);
    }
    // The bridge is still there and answers: the page was not replaced.
    assert.deepEqual(await app.invoke('load_auth_state'), { ok: true, value: null });
  });
});

/** The app process WebKitWebDriver started (its child named brushwell). */
function appProcess(driverPid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const parent = Number(stat.slice(close + 2).split(' ')[1]);
      if (parent === driverPid && name === 'brushwell') return Number(entry);
    } catch {
      // The process ended while we looked.
    }
  }
  return null;
}

describe('killing the app while it saves', () => {
  const KILLS = 4;
  const sessions = [
    { user_id: 'u-first', access_token: 'a'.repeat(600), refresh_token: 'r'.repeat(300) },
    { user_id: 'u-second', access_token: 'b'.repeat(900), refresh_token: 's'.repeat(500) },
  ];
  let home;
  let service;
  let folders;

  before(async () => {
    home = makeHome();
    folders = ['下载甲', 'downloads-b'].map((name) => path.join(home.home, name));
    for (const folder of folders) mkdirSync(folder);
    // Every choose_default_download_dir call takes the next answer and stores it.
    const answers = path.join(home.home, 'dialog-answers.json');
    writeFileSync(answers, JSON.stringify(Array.from({ length: 20000 }, (_, i) => folders[i % 2])));
    // No gateway answers: the page stays on its boot screen and leaves the stored files alone.
    service = await startDriver({
      home: home.home,
      env: { BRUSHWELL_GATEWAY_URL: 'http://127.0.0.1:9', BRUSHWELL_SCRIPTED_DIALOGS: answers },
    });
  });

  after(async () => {
    await service?.stop();
    home?.remove();
  });

  test(`${KILLS} hard kills in the middle of saving the session and the preferences leave the old or the new content`, async () => {
    // One start more than kills: the last one only reads back.
    for (let round = 1; round <= KILLS + 1; round += 1) {
      const app = await launchApp(service);
      if (round > 1) {
        const loaded = await app.invoke('load_auth_state');
        assert.equal(loaded.ok, true, `round ${round}: the session file does not load: ${loaded.error}`);
        assert.ok(
          sessions.some((state) => JSON.stringify(state) === JSON.stringify(loaded.value)),
          `round ${round}: the session reads back as ${JSON.stringify(loaded.value)?.slice(0, 80)}`,
        );
        const dir = await app.invoke('get_default_download_dir');
        assert.equal(dir.ok, true, `round ${round}: the preferences do not load: ${dir.error}`);
        assert.ok(folders.includes(dir.value), `round ${round}: the download folder reads back as ${dir.value}`);
      }
      if (round > KILLS) {
        await app.quit();
        break;
      }
      // Save both files over and over until the process dies.
      await app.driver.executeScript(
        `const [sessions] = arguments;
         window.__saves = 0;
         (async () => {
           for (let i = 0; ; i += 1) {
             await window.__BRUSHWELL__.invoke('save_auth_state', { state: sessions[i % 2] });
             await window.__BRUSHWELL__.invoke('choose_default_download_dir', {});
             window.__saves = i + 1;
           }
         })();`,
        sessions,
      );
      await waitFor(async () => (await app.driver.executeScript('return window.__saves')) >= 3, {
        what: 'the saving loop',
      });
      await sleep(50 + Math.floor(Math.random() * 400));
      const pid = appProcess(service.pid);
      assert.ok(pid, 'the app process was not found');
      process.kill(pid, 'SIGKILL');
      await app.quit().catch(() => {});
    }
  });
});
