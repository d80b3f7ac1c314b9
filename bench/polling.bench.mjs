// A day of polling: the app as a person runs it (no WebDriver session), signed in by typing,
// the gallery of 5,000 finished works open, while the task list reloads 2,000 times and a new
// task finishes every 10 reloads. The PSS of the host and of its web process is read from
// /proc/PID/smaps_rollup outside the app at reloads 100, 500, 1000, 1500 and 2000: once as
// the checkpoint is reached, and as the lowest of the readings over the next 15 s.
//
// Reloads come faster than the page's 5 s through BRUSHWELL_TASKS_RELOAD_MS, which the host
// honours only in automation mode (--automation, the mode in which it also takes
// BRUSHWELL_GATEWAY_URL): the app is started with that flag, but no driver ever connects, so
// no automation session exists. Each reload does the same work as at 5 s; what a day adds
// through time alone (entries kept for minutes) weighs less at this pace.
//
// Where to click (the sign-in boxes, the gallery's entry in the sidebar) is read in a short
// calibration start under WebDriver on the same screen, which then quits. The measured start
// gets real X input only (xdotool); it is followed from outside through a recording proxy in
// front of the simulator (the sign-in, each reload, the gallery's picture downloads).
//
//   scripts/with-desktop.sh node bench/polling.bench.mjs            (prints a report and one JSON line)
// Settings: BENCH_DAY_RELOADS (default 2000), BENCH_DAY_INTERVAL_MS (default 250),
// BENCH_GALLERY_TASKS (default 5000), BENCH_DAY_WEBDRIVER=1 (also the same run under a
// WebDriver session, reported apart).
import { execFile, spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { promisify } from 'node:util';
import { appBinary, launchApp, makeHome, pageOf, simApi as api, startDriver, startGatewaySim, waitFor } from '../e2e/harness.mjs';
import { activate, desktopOf, findWindow, sleep, visibleWindows, xdotool } from '../e2e/desktopInput.mjs';
import { seedTasks } from './gallery/seed.mjs';

const RELOADS = Number(process.env.BENCH_DAY_RELOADS ?? 2000);
const INTERVAL_MS = Number(process.env.BENCH_DAY_INTERVAL_MS ?? 250);
const TASKS = Number(process.env.BENCH_GALLERY_TASKS ?? 5000);
const CHECKPOINTS = [100, 500, 1000, 1500, 2000].filter((n) => n <= RELOADS);
const LOWEST_WINDOW_MS = 15000;
if (!CHECKPOINTS.includes(RELOADS)) CHECKPOINTS.push(RELOADS);
const account = { username: 'day_bench', email: 'day-bench@example.com', password: 'brush-well-7' };
const log = (text) => process.stderr.write(`[day] ${text}\n`);
const execFileAsync = promisify(execFile);
const mib = (kib) => kib / 1024;

// --- Outside the app: processes, memory and the requests it makes -----------------------------

function processTable() {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      table.set(Number(entry), { name: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(stat.slice(close + 2).split(' ')[1]) });
    } catch {
      // gone while we looked
    }
  }
  return table;
}

/** PSS (KiB) of `pid` and every process below it, by process name. */
function treePss(pid) {
  const table = processTable();
  const tree = [pid];
  for (let i = 0; i < tree.length; i += 1) for (const [child, info] of table) if (info.ppid === tree[i]) tree.push(child);
  const byName = {};
  for (const p of tree.filter((p) => table.has(p))) {
    try {
      const pss = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
      const name = table.get(p).name;
      byName[name] = (byName[name] ?? 0) + pss;
    } catch {
      // gone, or not ours to read
    }
  }
  return byName;
}

/** Forwards everything to the simulator and counts what the app asks for. */
async function startProxy(simUrl, onRequest) {
  const target = new URL(simUrl);
  const server = http.createServer((request, response) => {
    onRequest(request.method, request.url.split('?')[0]);
    const upstream = http.request(
      { host: target.hostname, port: target.port, method: request.method, path: request.url, headers: request.headers },
      (answer) => {
        response.writeHead(answer.statusCode, answer.headers);
        answer.pipe(response);
      },
    );
    upstream.on('error', () => response.destroy());
    request.pipe(upstream);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

// --- The day ------------------------------------------------------------------------------------

/**
 * Waits for `RELOADS` task list reloads, creating a task every 10th, and reads the memory of
 * `rootPid`'s tree at each checkpoint. `seen` counts the reloads the proxy has passed on.
 *
 * Each checkpoint has two readings: the tree's PSS the moment the reload count reaches it (the
 * row's first method), and the lowest PSS of each process over the following
 * `LOWEST_WINDOW_MS` while the reloads go on, read every second. The web process's JavaScript
 * heap swings by ~20 MiB within a minute as the collector runs, so a single reading says as much
 * about the collector's phase as about what stays; the lowest over a short window is what stays
 * after a collection, and a leak raises it as surely as the first reading.
 */
async function followReloads({ seen, rootPid, sim, token }) {
  const samples = [];
  let created = 0;
  const started = Date.now();
  let next = 0;
  let open = null; // the checkpoint whose window is still being read
  while (next < CHECKPOINTS.length || open) {
    const reloads = seen();
    while (created < Math.floor(reloads / 10)) {
      created += 1;
      await api(sim, 'POST', '/api/v1/tasks', { workflow_key: 'text_to_image', params: { prompt: `一天里的第 ${created} 张`, width: '1024', height: '1024' }, asset_bindings: {} }, token);
    }
    if (open && Date.now() >= open.nextReadAt) {
      const byName = treePss(rootPid);
      for (const [name, kib] of Object.entries(byName)) open.lowest[name] = Math.min(open.lowest[name] ?? Infinity, kib);
      open.readings += 1;
      open.nextReadAt += 1000;
      if (Date.now() - open.at >= LOWEST_WINDOW_MS) {
        log(`reload ${open.reload}, lowest of ${open.readings} readings over ${LOWEST_WINDOW_MS / 1000} s: ${Object.entries(open.lowest).map(([n, kib]) => `${n} ${mib(kib).toFixed(1)}`).join(', ')} MiB`);
        open = null;
      }
    }
    if (!open && next < CHECKPOINTS.length && reloads >= CHECKPOINTS[next]) {
      const byName = treePss(rootPid);
      const sample = { reload: CHECKPOINTS[next], atSeconds: (Date.now() - started) / 1000, byName, lowest: { ...byName } };
      samples.push(sample);
      log(`reload ${CHECKPOINTS[next]} after ${((Date.now() - started) / 1000).toFixed(0)} s: ${Object.entries(byName).map(([n, kib]) => `${n} ${mib(kib).toFixed(1)}`).join(', ')} MiB`);
      open = { reload: sample.reload, lowest: sample.lowest, readings: 1, at: Date.now(), nextReadAt: Date.now() + 1000 };
      next += 1;
      continue;
    }
    if (Date.now() - started > Math.max(600000, RELOADS * INTERVAL_MS * 8)) throw new Error(`only ${reloads} reloads came`);
    await sleep(20);
  }
  return { samples, created, seconds: (Date.now() - started) / 1000 };
}

async function main() {
  const sim = await startGatewaySim({
    // The bench's own token makes the tasks for the whole run (the app renews its own).
    args: ['--speed', '1000', '--starting-credits', '1000000', '--max-active-tasks', '1000', '--access-ttl', '86400'],
  });
  const counts = { reloads: 0, logins: 0, artifacts: 0 };
  const proxy = await startProxy(sim.url, (method, route) => {
    if (method === 'GET' && route === '/api/v1/tasks') counts.reloads += 1;
    else if (method === 'POST' && route === '/api/v1/auth/login') counts.logins += 1;
    else if (method === 'GET' && /^\/api\/v1\/tasks\/[^/]+\/artifact$/.test(route)) counts.artifacts += 1;
  });
  const env = { BRUSHWELL_GATEWAY_URL: proxy.url, BRUSHWELL_UPDATE_ENDPOINT: `${proxy.url}/updates/latest.json`, BRUSHWELL_TASKS_RELOAD_MS: String(INTERVAL_MS) };
  try {
    await api(sim, 'POST', '/api/v1/auth/send-otp', { email: account.email, purpose: 'register' });
    await api(sim, 'POST', '/api/v1/auth/register', { ...account, otp_code: await sim.otp(account.email, 'register') });
    const session = await api(sim, 'POST', '/api/v1/auth/login', { account: account.email, password: account.password });
    const token = session.access_token;
    const sample = (await api(sim, 'POST', '/api/v1/tasks', { workflow_key: 'text_to_image', params: { prompt: '样张', width: '1024', height: '1024' }, asset_bindings: {} }, token)).id;
    await waitFor(async () => (await api(sim, 'GET', `/api/v1/tasks/${sample}`, undefined, token)).status === 'succeeded', { what: 'the sample task' });
    log(`filling the gallery with ${TASKS} finished tasks`);
    await sim.stop();
    seedTasks(sim, session.user_id, sample, TASKS - 1);
    await sim.start();

    log('calibration start under WebDriver: where the boxes and the gallery entry are');
    const points = await calibrate(env);

    log(`the measured start: no automation session, ${RELOADS} reloads every ${INTERVAL_MS} ms`);
    Object.assign(counts, { reloads: 0, logins: 0, artifacts: 0 });
    const home = makeHome();
    const child = spawn(appBinary, ['--automation'], { env: appEnv(home.home, env), stdio: 'ignore' });
    let day;
    try {
      const win = await findWindow('Brushwell', 60000);
      await activate(win);
      await sleep(2000);
      await clickAt(points.backToSignIn);
      await clickAt(points.account);
      // A click may overtake keys the page has not taken yet (key and pointer events travel
      // apart): the hand rests a moment after each box.
      await xdotool('type', '--delay', 33, account.email);
      await sleep(1500);
      await clickAt(points.password);
      await xdotool('type', '--delay', 33, account.password);
      await sleep(1500);
      await clickAt(points.submit);
      await waitFor(() => counts.logins > 0 && counts.reloads > 0, { what: 'the typed sign-in and the first task list', timeoutMs: 60000 }).catch(async (error) => {
        if (process.env.BENCH_DAY_SHOT) await execFileAsync('import', ['-window', 'root', process.env.BENCH_DAY_SHOT]).catch(() => {});
        throw new Error(`${error.message} (requests seen: ${JSON.stringify(counts)}; points ${JSON.stringify(points)})`);
      });
      await sleep(2000);
      const artifactsBefore = counts.artifacts;
      await clickAt(points.gallery);
      await waitFor(() => counts.artifacts > artifactsBefore, { what: 'the gallery to open (its pictures downloading)', timeoutMs: 60000 });
      const base = counts.reloads;
      day = await followReloads({ seen: () => counts.reloads - base, rootPid: child.pid, sim, token });
    } finally {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      home.remove();
    }

    let driven = null;
    if (process.env.BENCH_DAY_WEBDRIVER === '1') {
      log('the same day under a WebDriver session');
      const driverHome = makeHome();
      const service = await startDriver({ home: driverHome.home, env });
      const app = await launchApp(service);
      try {
        const page = pageOf(app.driver);
        await page.waitForText('返回登录');
        await page.click('返回登录');
        await page.fill('账号', account.email);
        await page.fill('密码', account.password);
        await page.click('登录账号');
        await page.waitForText('开始创作');
        await app.driver.executeScript("location.hash = '#/results'");
        const host = [...processTable()].find(([, info]) => info.ppid === service.pid && info.name === 'brushwell')?.[0];
        const base = counts.reloads;
        driven = await followReloads({ seen: () => counts.reloads - base, rootPid: host, sim, token });
      } finally {
        await app.quit().catch(() => {});
        await service.stop();
        driverHome.remove();
      }
    }

    const figure = (samples, name, key = 'byName') => samples.map((s) => mib(s[key][name] ?? 0));
    const growth = (samples, name, key = 'byName') => figure(samples, name, key).at(-1) - figure(samples, name, key)[0];
    const signed = (v) => `${v >= 0 ? '+' : ''}${v.toFixed(1)}`;
    const lines = (title, run) => [
      `${title} (${run.created} tasks finished, ${run.seconds.toFixed(0)} s)`,
      `  reload        ${run.samples.map((s) => String(s.reload).padStart(7)).join('')}`,
      ...[
        ['byName', 'the reading as the checkpoint is reached'],
        ['lowest', `the lowest reading over the next ${LOWEST_WINDOW_MS / 1000} s, every second`],
      ].flatMap(([key, what]) => [
        `  ${what}:`,
        ...['brushwell', 'WebKitWebProces', 'WebKitNetworkPr'].map(
          (name) => `  ${name.padEnd(14)}${figure(run.samples, name, key).map((v) => v.toFixed(1).padStart(7)).join('')}   (${signed(growth(run.samples, name, key))} MiB from reload ${run.samples[0].reload})`,
        ),
      ]),
    ];
    const report = [
      `A day of polling: ${RELOADS} reloads of ${TASKS} tasks every ${INTERVAL_MS} ms, a new task every 10 reloads, the gallery open; PSS in MiB`,
      ...lines('without an automation session, signed in by typing (xdotool)', day),
      ...(driven ? lines('under a WebDriver session', driven) : []),
    ];
    process.stdout.write(`${report.join('\n')}\n`);
    const summary = (run) =>
      run && {
        reloads: run.samples.at(-1).reload,
        first: run.samples[0].reload,
        seconds: run.seconds,
        hostMib: figure(run.samples, 'brushwell'),
        webMib: figure(run.samples, 'WebKitWebProces'),
        networkMib: figure(run.samples, 'WebKitNetworkPr'),
        hostGrowthMib: growth(run.samples, 'brushwell'),
        webGrowthMib: growth(run.samples, 'WebKitWebProces'),
        lowestWindowS: LOWEST_WINDOW_MS / 1000,
        hostLowestMib: figure(run.samples, 'brushwell', 'lowest'),
        webLowestMib: figure(run.samples, 'WebKitWebProces', 'lowest'),
        hostLowestGrowthMib: growth(run.samples, 'brushwell', 'lowest'),
        webLowestGrowthMib: growth(run.samples, 'WebKitWebProces', 'lowest'),
      };
    process.stdout.write(`${JSON.stringify({ tasks: TASKS, intervalMs: INTERVAL_MS, checkpoints: CHECKPOINTS, day: summary(day), webdriver: summary(driven) })}\n`);
  } finally {
    await proxy.close();
    await sim.remove();
  }
}

function appEnv(home, extra) {
  const env = { ...process.env, HOME: home, ...extra };
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_CACHE_HOME;
  return env;
}

async function clickAt(point) {
  await xdotool('mousemove', '--sync', point.x, point.y);
  await sleep(150);
  await xdotool('click', 1);
  await sleep(400);
}

/** Screen points of what the measured start clicks, read from the page of a WebDriver start. */
async function calibrate(env) {
  const home = makeHome();
  const service = await startDriver({ home: home.home, env });
  const app = await launchApp(service);
  let win;
  let points;
  try {
    const page = pageOf(app.driver);
    win = await findWindow('Brushwell', 60000);
    await activate(win);
    const desk = desktopOf(app.driver, win);
    await page.waitForText('返回登录');
    const backToSignIn = await desk.centreOf('button', { text: '返回登录' });
    await page.click('返回登录');
    const account = await desk.centreOf('#login-account');
    const password = await desk.centreOf('#login-password');
    const submit = await desk.centreOf('button[type="submit"]');
    await page.fill('账号', 'day-bench@example.com');
    await page.fill('密码', 'brush-well-7');
    await page.click('登录账号');
    await page.waitForText('开始创作');
    const gallery = await desk.centreOf('.sidebar__entry-label', { text: '作品' });
    points = { backToSignIn, account, password, submit, gallery };
  } finally {
    await app.quit().catch(() => {});
    await service.stop();
    home.remove();
  }
  // The measured start looks for its window by name: this one must be gone first, or that
  // search can answer it while it closes.
  await waitFor(async () => !(await visibleWindows('Brushwell')).includes(win), {
    what: `the calibration start's window ${win} to close`,
  });
  return points;
}

await main();
