// The viewer opening: from a real click on a finished image card (its 1024×1024 PNG already in
// memory, shown on the card) to the first frame painted after the viewer's picture decoded.
//
// The page records the pointerdown's event time and, once the viewer's <img> is in the page,
// its load, `img.decode()` and the second requestAnimationFrame callback after that (the frame
// holding the decoded picture has then been handed on). Each open is followed by Escape; the
// next open is another card. Opens alternate between a picture not opened before ("fresh") and
// one opened two opens earlier ("warm"): the first two are fresh.
//
//   scripts/with-desktop.sh node bench/viewer.bench.mjs                      X11: xdotool click
//   BENCH_VIEWER_DESKTOP=wayland scripts/with-desktop.sh node bench/viewer.bench.mjs
// On Wayland (headless sway, e2e/waylandDesktop.mjs) the seat has a keyboard and no pointer:
// the card gets the focus from the page and the viewer opens with a real Return (wtype); the
// time then runs from that keydown. Prints a report and one JSON line.
// Settings: BENCH_VIEWER_OPENS (default 20), BENCH_VIEWER_DESKTOP (x11 | wayland),
// BENCH_VIEWER_PERF (Wayland only: a perf profile of the desktop's processes during the opens).
import { randomBytes } from 'node:crypto';
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { rgbPng } from './png.mjs';
import { appBinary, launchApp, makeHome, pageOf, simApi as api, startDriver, startGatewaySim, waitFor } from '../e2e/harness.mjs';

const OPENS = Number(process.env.BENCH_VIEWER_OPENS ?? 20);
const DESKTOP = process.env.BENCH_VIEWER_DESKTOP ?? 'x11';
const SIDE = 1024;
const WORKS = 24;
const account = { username: 'viewer_bench', email: 'viewer-bench@example.com', password: 'brush-well-7' };
const log = (text) => process.stderr.write(`[viewer] ${text}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

// --- A photo-like 1024×1024 PNG (gradients and grain, about 2 MiB) -----------------------

function photoPng(seed) {
  const grain = randomBytes(SIDE * SIDE);
  const raw = Buffer.alloc(SIDE * (SIDE * 3 + 1));
  for (let y = 0; y < SIDE; y += 1) {
    const row = y * (SIDE * 3 + 1);
    for (let x = 0; x < SIDE; x += 1) {
      const g = (grain[y * SIDE + x] & 15) - 8;
      const at = row + 1 + x * 3;
      raw[at] = Math.max(0, Math.min(255, ((x + seed * 37) % SIDE) / 4 + g));
      raw[at + 1] = Math.max(0, Math.min(255, 128 + 100 * Math.sin((y + seed * 11) / 90) + g));
      raw[at + 2] = Math.max(0, Math.min(255, ((x + y) / 8 + seed * 23) % 256 + g));
    }
  }
  return rgbPng(SIDE, raw);
}

/** `count` finished 1024×1024 image works, each with its own picture, straight into the simulator's database. */
function seedWorks(sim, userId, count) {
  const resultsDir = path.join(sim.dataDir, 'results');
  const database = readdirSync(sim.dataDir).find((file) => /\.(db|sqlite3?)$/.test(file));
  const first = Date.now() - count * 60_000;
  const rows = [];
  let bytes = 0;
  for (let i = 1; i <= count; i += 1) {
    const id = `viewer_${String(i).padStart(3, '0')}`;
    const png = photoPng(i);
    bytes += png.length;
    writeFileSync(path.join(resultsDir, `${id}.png`), png);
    const at = first + i * 60_000;
    rows.push(
      `('${id}', '${userId}', 'text_to_image', 'succeeded', json_object('prompt', '看图测试第 ${i} 张：湖边的清晨', 'width', '1024', 'height', '1024'), '{}', 2, 'image', 'image/png', '${id}.png', ${png.length}, ${at}, ${at + 8000}, ${at}, ${at + 8000})`,
    );
  }
  const sql = `.timeout 10000
    INSERT INTO tasks (id, user_id, workflow_key, status, params_json, asset_bindings_json, credit_cost, result_kind, result_mime,
                       result_file_name, result_size, created_at, updated_at, started_at, finished_at)
    VALUES ${rows.join(',\n')};`;
  execFileSync('sqlite3', [path.join(sim.dataDir, database)], { input: sql });
  return bytes / count;
}

// --- In the page ----------------------------------------------------------------------------

const RECORDER = `
  if (!window.__viewerBench) {
    const bench = (window.__viewerBench = { opens: [], current: null });
    const start = (event, how) => {
      if (document.querySelector('.viewer')) return;
      const card = event.target.closest && event.target.closest('[data-task-id]');
      if (!card) return;
      bench.current = { how, task: card.dataset.taskId, input: event.timeStamp, handled: performance.now(), wall: performance.timeOrigin + event.timeStamp };
    };
    document.addEventListener('pointerdown', (event) => start(event, 'pointer'), true);
    document.addEventListener('keydown', (event) => { if (event.key === 'Enter') start(event, 'key'); }, true);
    document.addEventListener('click', () => { if (bench.current && !bench.current.click) bench.current.click = performance.now(); }, true);
    new MutationObserver(() => {
      const open = bench.current;
      if (!open || open.mounted) return;
      const picture = document.querySelector('.viewer__picture');
      if (!picture) return;
      open.mounted = performance.now();
      const loaded = picture.complete ? Promise.resolve() : new Promise((resolve, reject) => {
        picture.addEventListener('load', resolve, { once: true });
        picture.addEventListener('error', reject, { once: true });
      });
      loaded
        .then(() => { open.loaded = performance.now(); return picture.decode(); })
        .then(() => {
          open.decoded = performance.now();
          requestAnimationFrame(() => {
            open.frame = performance.now();
            requestAnimationFrame(() => {
              open.painted = performance.now();
              open.natural = picture.naturalWidth + '×' + picture.naturalHeight;
              bench.opens.push(open);
              bench.current = null;
            });
          });
        })
        .catch((error) => { open.error = String(error); bench.opens.push(open); bench.current = null; });
    }).observe(document.body, { childList: true, subtree: true });
  }`;

/** Element timing, if the engine offers it (WebKitGTK 2.50 does not: the frames above are used). */
const ENTRY_TYPES = 'return typeof PerformanceObserver === "function" ? PerformanceObserver.supportedEntryTypes || [] : []';

// --- The run ----------------------------------------------------------------------------------

async function signIn(page) {
  await page.waitForText('返回登录');
  await page.click('返回登录');
  await page.fill('账号', account.email);
  await page.fill('密码', account.password);
  await page.click('登录账号');
  await page.waitForText('开始创作');
}

/** The order of opens: card numbers, each with whether it was opened before. */
function openPlan(count) {
  const plan = [];
  let fresh = 0;
  for (let i = 0; i < count; i += 1) {
    if (i < 2 || i % 2 === 0) plan.push({ card: fresh++, warm: false });
    else plan.push({ card: fresh - 2, warm: true });
  }
  return plan;
}

async function openAll({ run, openCard, closeViewer }) {
  const results = [];
  for (const [i, step] of openPlan(OPENS).entries()) {
    // The wall shows once the gallery's task list is in: wait for its cards.
    const task = await waitFor(
      () =>
        run(
          `const cards = [...document.querySelectorAll('.gallery__wall [data-task-id]')];
           return cards[arguments[0]] ? cards[arguments[0]].dataset.taskId : null;`,
          step.card,
        ),
      { what: `card ${step.card} on the wall`, timeoutMs: 30000 },
    );
    await waitFor(() => run('return !!document.querySelector(`[data-task-id="${arguments[0]}"].result-card--media`)', task), {
      what: `the picture on card ${task}`,
      timeoutMs: 30000,
    });
    const before = await run('return window.__viewerBench.opens.length');
    const sent = await openCard(task);
    await waitFor(() => run('return window.__viewerBench.opens.length > arguments[0]', before), { what: `the viewer of ${task}`, timeoutMs: 30000 });
    const open = await run('return window.__viewerBench.opens[arguments[0]]', before);
    if (open.error) throw new Error(`the viewer's picture: ${open.error}`);
    if (open.task !== task) throw new Error(`opened ${open.task}, meant ${task}`);
    results.push({ ...open, warm: step.warm, sentToInput: sent ? open.wall - sent : null });
    log(`open ${i + 1}/${OPENS} ${step.warm ? 'warm ' : 'fresh'} ${task}: ${(open.painted - open.input).toFixed(0)} ms`);
    await sleep(400);
    await closeViewer();
    await waitFor(async () => !(await run("return document.querySelector('.viewer')")), { what: 'Escape to close the viewer' });
    await sleep(600);
  }
  return results;
}

async function x11Run(sim) {
  const { activate, desktopOf, findWindow, xdotool } = await import('../e2e/desktopInput.mjs');
  const home = makeHome();
  const service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
  const app = await launchApp(service);
  try {
    const page = pageOf(app.driver);
    const run = (script, ...args) => app.driver.executeScript(script, ...args);
    await signIn(page);
    const win = await findWindow('Brushwell');
    await activate(win);
    const desk = desktopOf(app.driver, win);
    await run("location.hash = '#/results'");
    await run(RECORDER);
    const entryTypes = await run(ENTRY_TYPES);
    const opens = await openAll({
      run,
      async openCard(task) {
        const point = await desk.centreOf(`[data-task-id="${task}"]`);
        await desk.moveTo(point);
        // Let the hover settle: the open is timed from the press, not the move.
        await sleep(500);
        const before = Date.now();
        await xdotool('click', 1);
        return before;
      },
      closeViewer: () => desk.key('Escape'),
    });
    return { opens, entryTypes, input: 'xdotool click on X11 (Xvfb, openbox)' };
  } finally {
    await app.quit().catch(() => {});
    await service.stop();
    home.remove();
  }
}

/**
 * With BENCH_VIEWER_PERF=FILE, a system-wide `perf record` of `user`'s processes (the Wayland
 * desktop's: sway, the app and its WebKit processes) while the opens run, for
 * `perf report -i FILE --sort comm,dso`.
 */
function startProfile(user) {
  const file = process.env.BENCH_VIEWER_PERF;
  if (!file || !user) return null;
  const perf = spawn('perf', ['record', '-q', '-F', '999', '-g', '-u', user, '-o', file], { stdio: 'ignore' });
  return {
    stop: () =>
      new Promise((resolve) => {
        perf.once('exit', resolve);
        perf.kill('SIGINT');
      }),
  };
}

async function waylandRun(sim) {
  const { startWaylandDesktop, TEST_USER } = await import('../e2e/waylandDesktop.mjs');
  const desktop = await startWaylandDesktop();
  let app;
  try {
    const service = await desktop.startDriver({
      BRUSHWELL_GATEWAY_URL: sim.url,
      BRUSHWELL_UPDATE_ENDPOINT: `${sim.url}/updates/latest.json`,
      BRUSHWELL_WRAPPED_APP: desktop.installApp(appBinary),
      BRUSHWELL_EXIT_DIR: desktop.exitDir,
    });
    app = await launchApp(service, { binary: desktop.wrapper });
    const page = pageOf(app.driver);
    const run = (script, ...args) => app.driver.executeScript(script, ...args);
    await signIn(page);
    const appPid = Number(readFileSync(path.join(desktop.exitDir, 'pid'), 'utf8'));
    await waitFor(async () => (await desktop.windows()).some((win) => win.pid === appPid && win.focused), { what: 'the app window to have the focus' });
    await run("location.hash = '#/results'");
    await run(RECORDER);
    const entryTypes = await run(ENTRY_TYPES);
    const profile = startProfile(desktop.user.own ? null : TEST_USER);
    const opens = await openAll({
      run,
      async openCard(task) {
        await run('document.querySelector(`[data-task-id="${arguments[0]}"]`).focus()', task);
        await sleep(500);
        await desktop.key('Return');
        return null;
      },
      closeViewer: () => desktop.key('Escape'),
    });
    await profile?.stop();
    return { opens, entryTypes, input: 'Return through wtype on headless sway (card focused from the page; the seat has no pointer)' };
  } finally {
    if (app) await Promise.race([app.quit().catch(() => {}), sleep(5000)]);
    await desktop.stop();
  }
}

async function main() {
  const sim = await startGatewaySim({ args: ['--speed', '20'] });
  try {
    await api(sim, 'POST', '/api/v1/auth/send-otp', { email: account.email, purpose: 'register' });
    await api(sim, 'POST', '/api/v1/auth/register', { ...account, otp_code: await sim.otp(account.email, 'register') });
    const session = await api(sim, 'POST', '/api/v1/auth/login', { account: account.email, password: account.password });
    log(`writing ${WORKS} pictures of ${SIDE}×${SIDE}`);
    const averageBytes = seedWorks(sim, session.user_id, WORKS);
    const { opens, entryTypes, input } = DESKTOP === 'wayland' ? await waylandRun(sim) : await x11Run(sim);

    const total = opens.map((o) => o.painted - o.input);
    const part = (from, to, list = opens) => median(list.map((o) => o[to] - o[from]));
    const fresh = opens.filter((o) => !o.warm);
    const warm = opens.filter((o) => o.warm);
    const f = (value) => `${value.toFixed(1)} ms`;
    const sent = opens.map((o) => o.sentToInput).filter((v) => v !== null);
    // The page's timeline of an open: the input handled, the click (a pointer's only), the
    // viewer's <img> in the page, its load, decode(), and the two frames after it.
    const clicked = opens.filter((o) => o.click);
    const phases = (span) =>
      `input event to handler ${f(span('input', 'handled'))}, ` +
      (clicked.length ? `to click ${f(span('input', 'click'))}, ` : '') +
      `to the viewer's picture in the page ${f(span('input', 'mounted'))}, its load ${f(span('mounted', 'loaded'))}, decode() ${f(span('loaded', 'decoded'))},` +
      ` next frame ${f(span('decoded', 'frame'))}, the frame after ${f(span('frame', 'painted'))}`;
    const report = [
      `Viewer opening, ${DESKTOP === 'wayland' ? 'Wayland' : 'X11'}: ${opens.length} opens of ${SIDE}×${SIDE} PNGs (${(averageBytes / 2 ** 20).toFixed(1)} MiB each; ${opens[0]?.natural}); input: ${input}`,
      `  input to painted: median ${f(median(total))}, first ${f(total[0])}, p95 ${f(percentile(total, 95))}, max ${f(Math.max(...total))}`,
      `  fresh pictures (n=${fresh.length}) median ${f(median(fresh.map((o) => o.painted - o.input)))}; warm (opened two opens before, n=${warm.length}) median ${f(median(warm.map((o) => o.painted - o.input)))}`,
      `  of it (medians): ${phases((from, to) => part(from, to))}`,
      `  the first open: ${phases((from, to) => opens[0][to] - opens[0][from])}`,
      ...(sent.length
        ? [
            `  xdotool's send to the page's event time: median ${f(median(sent))}, max ${f(Math.max(...sent))};` +
              ` xdotool's send to painted: median ${f(median(opens.map((o) => o.painted - o.input + o.sentToInput)))}`,
          ]
        : []),
      `  element timing: ${entryTypes.includes('element') ? 'offered' : 'not offered'} (entry types: ${entryTypes.join(', ') || 'none'})`,
      `  each open (ms): ${opens.map((o) => `${o.warm ? 'w' : 'f'}${(o.painted - o.input).toFixed(0)}`).join(' ')}`,
    ];
    process.stdout.write(`${report.join('\n')}\n`);
    process.stdout.write(
      `${JSON.stringify({
        desktop: DESKTOP,
        n: opens.length,
        medianMs: median(total),
        firstMs: total[0],
        p95Ms: percentile(total, 95),
        freshMs: median(fresh.map((o) => o.painted - o.input)),
        warmMs: median(warm.map((o) => o.painted - o.input)),
      })}\n`,
    );
  } finally {
    await sim.remove();
  }
}

await main();
