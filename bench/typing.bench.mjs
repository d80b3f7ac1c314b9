// Key-to-paint latency with real X key events at 30 characters a second: the app's sign-in
// screen and a tool form's prompt, beside a bare WebKitGTK page (bench/bare_page.cpp) holding
// the same inputs. Each box is typed into twice, cleared in between, once per method:
// - on one clock (the figure): bench/key_paint sends the keys itself and watches the window's
//   damage, so a key's latency runs from its send to the first frame the window puts on the
//   display that shows it (told by the box's pixels), both read from that one process's
//   monotonic clock;
// - the method before: xdotool sends each key (its send time is the middle of xdotool's run, on
//   this process's wall clock) and the page marks the first frame after its input event (on the
//   page's wall clock, whole milliseconds). Two clocks and a process start in every figure;
//   kept beside the first so the two read on one build.
// Also reports characters lost.
//
//   scripts/with-desktop.sh node bench/typing.bench.mjs      (prints one JSON line)
// Settings: BENCH_TYPING_KEYS (keys per field, default 40); BENCH_TYPING_ROUNDS (default 1):
// bare page and app measured in turn that many times, each figure the median over the rounds,
// so load from other work on the machine weighs on both sides alike.
import { execFile, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { launchApp, makeHome, pageOf, registerInApp, startDriver, startGatewaySim, waitFor } from '../e2e/harness.mjs';
import { activate, desktopOf, findWindow, sleep, xdotool } from '../e2e/desktopInput.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(root, process.env.BUILD_DIR ?? 'build');
const keysPerField = Number(process.env.BENCH_TYPING_KEYS ?? 40);
const rounds = Math.max(1, Number(process.env.BENCH_TYPING_ROUNDS ?? 1));
const cps = 30;

// The recorder: input time and the time of the first frame after it, per input event.
const recorder = `(() => {
  if (window.__keyPaint) return;
  const marks = [];
  window.__keyPaint = marks;
  const now = () => performance.timeOrigin + performance.now();
  document.addEventListener('input', () => {
    const mark = { input: now(), paint: 0 };
    marks.push(mark);
    requestAnimationFrame(() => setTimeout(() => { mark.paint = now(); }, 0));
  }, true);
})();`;

const text = (n) => 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(4).slice(0, n);

/** Sends `keys` with real key events, paced at `cps`; answers the send times. */
async function typeKeys(keys) {
  const sent = [];
  const gap = 1000 / cps;
  const start = Date.now();
  for (let i = 0; i < keys.length; i += 1) {
    const due = start + i * gap;
    const wait = due - Date.now();
    if (wait > 0) await sleep(wait);
    const before = Date.now();
    await xdotool('key', keys[i]);
    sent.push((before + Date.now()) / 2);
  }
  return sent;
}

function quantiles(latencies) {
  latencies.sort((a, b) => a - b);
  const at = (q) => (latencies.length ? latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))] : NaN);
  return { median: Math.round(at(0.5) * 10) / 10, p95: Math.round(at(0.95) * 10) / 10 };
}

function summarise(sent, marks, typed, value) {
  const latencies = [];
  for (let i = 0; i < Math.min(sent.length, marks.length); i += 1) {
    if (marks[i].paint) latencies.push(marks[i].paint - sent[i]);
  }
  return { ...quantiles(latencies), keys: sent.length, intact: value === typed };
}

const keyPaint = path.join(buildDir, 'bench/key_paint');

/**
 * Types `typed` into the focused, empty box of `win` through bench/key_paint, which reads the
 * box's pixels at `rect` (screen coordinates) to know which keys each frame shows.
 */
async function typeOnOneClock(win, typed, rect) {
  const box = [rect.x + 1, rect.y + 1, rect.width - 2, rect.height - 2].map((n) => String(Math.round(n)));
  const { stdout } = await promisify(execFile)(keyPaint, [String(win), typed, String(cps), ...box], { timeout: 60000 });
  return JSON.parse(stdout);
}

function summariseFrames(probe, typed, value) {
  const latencies = probe.keys.filter(([, frame]) => frame !== null).map(([sent, frame]) => frame - sent);
  return {
    ...quantiles(latencies),
    keys: probe.keys.length,
    framed: latencies.length,
    // Keys whose box looked like another key's (a full password box) cannot be timed.
    timed: probe.timed,
    quiet: probe.quiet,
    longestReadMs: probe.longest_read_ms,
    intact: value === typed,
  };
}

/** Empties the focused box with real keys, between the two methods' passes. */
async function clearBox() {
  await xdotool('key', 'ctrl+a', 'BackSpace');
  await sleep(300);
}

/** Types into each box (clicked for real) and measures. `read` answers the page's marks and a box's value. */
async function measureFields(desk, boxes, read) {
  const results = [];
  for (const selector of boxes) {
    await desk.click(selector);
    await sleep(300);
    const typed = text(keysPerField);
    const before = (await read.marks()).length;
    const sent = await typeKeys(typed.split(''));
    await waitFor(async () => (await read.marks()).length >= before + typed.length, { what: 'every key to arrive', timeoutMs: 15000 }).catch(() => {});
    await sleep(500);
    const marks = (await read.marks()).slice(before);
    const pageClock = summarise(sent, marks, typed, await read.value(selector));
    await clearBox();
    const probe = await typeOnOneClock(desk.windowId, typed, await read.rect(selector));
    results.push({ ...summariseFrames(probe, typed, await read.value(selector)), pageClock });
  }
  return results;
}

/** One figure for a screen's boxes: the middle box's median, the worst p95; for each method. */
function merge(results) {
  const one = (list) => {
    const median = list.map((r) => r.median).sort((a, b) => a - b);
    return {
      median: median[Math.floor(median.length / 2)],
      p95: Math.max(...list.map((r) => r.p95)),
      intact: list.every((r) => r.intact),
    };
  };
  return {
    ...one(results),
    quiet: Math.max(...results.map((r) => r.quiet)),
    longestReadMs: Math.max(...results.map((r) => r.longestReadMs)),
    keys: results.reduce((n, r) => n + r.keys, 0),
    timed: results.reduce((n, r) => n + r.timed, 0),
    unframed: results.reduce((n, r) => n + (r.timed - r.framed), 0),
    pageClock: one(results.map((r) => r.pageClock)),
  };
}

// --- The bare page ------------------------------------------------------------------------

function barePage() {
  const boxes = ['用户名', '邮箱', '密码']
    .map((label, i) => `<label for="b${i}">${label}</label><input id="b${i}" ${i === 2 ? 'type="password"' : ''}>`)
    .join('');
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>Bare page</title>
<style>body{font-family:sans-serif;margin:48px;display:grid;gap:8px;max-width:420px}input{font-size:14px;padding:9px 14px}textarea{font-size:14px}</style></head>
<body>${boxes}<label for="b3">提示词</label><textarea id="b3" rows="6"></textarea>
<script>${recorder}
const boxes = () => [...document.querySelectorAll('input, textarea')];
const report = () => fetch('/report', { method: 'POST', body: JSON.stringify({ marks: window.__keyPaint, pointer: window.__pointer,
  values: Object.fromEntries(boxes().map((b) => [b.id, b.value])),
  rects: Object.fromEntries(boxes().map((b) => [b.id, b.getBoundingClientRect().toJSON()])) }) });
addEventListener('keydown', (e) => { if (e.key === 'F2') { e.preventDefault(); report(); } });
document.addEventListener('mousemove', (e) => { window.__pointer = { x: e.clientX, y: e.clientY }; });
</script></body></html>`;
}

async function measureBare() {
  let latest = null;
  const pointerWaiters = [];
  const server = createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/report') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        latest = JSON.parse(body);
        response.end('ok');
      });
      return;
    }
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end(barePage());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const child = spawn(path.join(buildDir, 'bench/bare_page'), [url], { stdio: 'ignore' });
  try {
    const win = await findWindow('^Bare page$');
    await activate(win);
    await sleep(1500);
    // No WebDriver here: element positions are fixed by the page's layout, read through a report.
    const fetchReport = async () => {
      latest = null;
      await xdotool('key', 'F2');
      return waitFor(() => latest, { what: 'the bare page report' });
    };
    const geometry = Object.fromEntries((await xdotool('getwindowgeometry', '--shell', win)).split('\n').map((l) => l.split('=')));
    void pointerWaiters;
    // Each box is found by clicking down the column until it takes focus (labels and boxes alternate).
    const results = [];
    for (const id of ['b0', 'b1', 'b2', 'b3']) {
      const report = await fetchReport();
      const index = ['b0', 'b1', 'b2', 'b3'].indexOf(id);
      // Layout: 48px margin, label (22px) + gap 8 + box (40px) + gap 8 per row.
      const y = Number(geometry.Y) + 48 + 22 + 8 + index * 78 + 18;
      const x = Number(geometry.X) + 48 + 100;
      await xdotool('mousemove', '--sync', x, y);
      await xdotool('click', 1);
      await sleep(300);
      const typed = text(keysPerField);
      const before = report.marks.length;
      const sent = await typeKeys(typed.split(''));
      await sleep(1500);
      const after = await fetchReport();
      const pageClock = summarise(sent, after.marks.slice(before), typed, after.values[id]);
      await clearBox();
      // The page's origin on the screen: where the pointer is, less where the page saw it.
      const r = after.rects[id];
      const rect = { x: x - after.pointer.x + r.x, y: y - after.pointer.y + r.y, width: r.width, height: r.height };
      const probe = await typeOnOneClock(win, typed, rect);
      const last = await fetchReport();
      results.push({ id, ...summariseFrames(probe, typed, last.values[id]), pageClock });
    }
    return { signIn: merge(results.slice(0, 3)), prompt: merge(results.slice(3)) };
  } finally {
    child.kill('SIGTERM');
    server.close();
  }
}

// --- The app ------------------------------------------------------------------------------

async function measureApp() {
  const sim = await startGatewaySim();
  const home = makeHome();
  const service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
  const app = await launchApp(service);
  try {
    const run = (script, ...args) => app.driver.executeScript(script, ...args);
    const page = pageOf(app.driver);
    await page.waitForText('注册账号');
    const win = await findWindow('Brushwell');
    await activate(win);
    await sleep(1000);
    await run(recorder);
    const desk = desktopOf(app.driver, win);
    const read = {
      marks: () => run('return window.__keyPaint'),
      value: (selector) => run('return document.querySelector(arguments[0]).value', selector),
      rect: async (selector) => {
        const r = await run('return document.querySelector(arguments[0]).getBoundingClientRect().toJSON()', selector);
        const offset = await desk.viewOffset();
        return { x: r.x + offset.x, y: r.y + offset.y, width: r.width, height: r.height };
      },
    };
    const signIn = merge(await measureFields(desk, ['#register-username', '#register-email', '#register-password'], read));
    // Signed in, on a tool form's prompt (step 2 of 文生图片).
    const account = { username: `typist_${process.pid}`, email: `typist${process.pid}@example.com`, password: 'brush-well-7' };
    for (const id of ['register-username', 'register-email', 'register-password']) {
      await run(`const b = document.getElementById(arguments[0]);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(b, '');
        b.dispatchEvent(new Event('input', { bubbles: true }));`, id);
    }
    await registerInApp(page, sim, account);
    await run("location.hash = '#/workflows/all_in_one_text_to_image'");
    await page.waitToClick('下一步');
    await waitFor(() => run("return document.querySelector('textarea')"), { what: 'the prompt box' });
    await run(recorder);
    const prompt = merge(await measureFields(desk, ['textarea'], read));
    return { signIn, prompt };
  } finally {
    await app.quit().catch(() => {});
    await service.stop();
    home.remove();
    await sim.remove();
  }
}

/** One figure set out of several rounds: the median of each number; intact only if every round kept every key. */
function overRounds(list) {
  const mid = (values) => values.sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
  const figures = (rows) => ({
    median: mid(rows.map((r) => r.median)),
    p95: mid(rows.map((r) => r.p95)),
    intact: rows.every((r) => r.intact),
  });
  const out = {};
  for (const screen of Object.keys(list[0])) {
    const rows = list.map((r) => r[screen]);
    out[screen] = {
      ...figures(rows),
      quiet: Math.max(...rows.map((r) => r.quiet)),
      longestReadMs: Math.max(...rows.map((r) => r.longestReadMs)),
      keys: Math.min(...rows.map((r) => r.keys)),
      timed: Math.min(...rows.map((r) => r.timed)),
      unframed: Math.max(...rows.map((r) => r.unframed)),
      pageClock: figures(rows.map((r) => r.pageClock)),
    };
  }
  return out;
}

const bareRuns = [];
const appRuns = [];
for (let round = 0; round < rounds; round += 1) {
  bareRuns.push(await measureBare());
  appRuns.push(await measureApp());
}
console.log(JSON.stringify({ app: overRounds(appRuns), bare: overRounds(bareRuns) }));
