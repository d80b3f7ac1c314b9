// The benchmark table: start-up, memory, bridge, relay and size figures of the app, measured
// side by side with a floor (bench/startup_floor.cpp: one GTK window, one web view, one static
// page) and with a Chromium shell (`chromium --app=` on the same built UI, served locally), in
// one run, so ratios hold on a noisy machine. Prints the table and writes bench/RESULTS.md.
//
//   bench/run.sh                      (builds what it needs, runs this inside a throw-away desktop)
//   scripts/with-desktop.sh node bench/run.mjs
// Settings (environment): BENCH_RUNS (start-ups per contender, default 5), BENCH_GALLERY_TASKS
// (default 5000), BENCH_SAVE_MIB (default 200), BENCH_UPLOAD_MIB / BENCH_UPLOAD_RUNS (relay
// benchmark, default 1024 / 3), BENCH_SAVE_MANY_WORKS / BENCH_SAVE_MANY_KIB (saving many works at
// once, default 200 / 1024), BENCH_SKIP (comma list of: chromium, gallery, save, savemany, relay,
// polls, floor, copy, typing, viewer, wayland, day); the parts' own settings pass through (see each
// bench file).
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { cpus, tmpdir, totalmem } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { appBinary, launchApp, simBinary, startDriver, waitFor } from '../e2e/harness.mjs';
import { CHROMIUM, chromiumFlags } from './chromiumShell.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(root, process.env.BUILD_DIR ?? 'build');
const floorBinary = path.join(buildDir, 'bench/startup_floor');
const uploadBench = path.join(buildDir, 'bench/relay_upload_bench');
const distDir = path.join(root, 'dist');
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const GALLERY_TASKS = Number(process.env.BENCH_GALLERY_TASKS ?? 5000);
const SAVE_MIB = Number(process.env.BENCH_SAVE_MIB ?? 200);
const UPLOAD_MIB = process.env.BENCH_UPLOAD_MIB ?? '1024';
const UPLOAD_RUNS = process.env.BENCH_UPLOAD_RUNS ?? '3';
const SKIP = new Set((process.env.BENCH_SKIP ?? '').split(',').filter(Boolean));
const SETTLE_MS = 5000;
const GALLERY_SCROLL = readFileSync(path.join(root, 'bench/gallery_scroll.js'), 'utf8');

const now = () => Number(process.hrtime.bigint() / 1000n) / 1000; // ms, monotonic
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
const log = (text) => process.stderr.write(`[bench] ${text}\n`);
const temp = (name) => mkdtempSync(path.join(tmpdir(), `bw-bench-${name}-`));
const cleanups = [];

// --- Processes and their memory ---------------------------------------------------------

function processTable() {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      table.set(Number(entry), {
        name: stat.slice(stat.indexOf('(') + 1, close),
        ppid: Number(stat.slice(close + 2).split(' ')[1]),
      });
    } catch {
      // Gone while we looked.
    }
  }
  return table;
}

/** `pid` and every process below it. */
function processTree(pid) {
  const table = processTable();
  const tree = [pid];
  for (let i = 0; i < tree.length; i += 1) {
    for (const [child, info] of table) if (info.ppid === tree[i]) tree.push(child);
  }
  return tree.filter((p) => table.has(p)).map((p) => ({ pid: p, name: table.get(p).name }));
}

function pssKib(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      .split('\n')
      .find((l) => l.startsWith('Pss:'));
    return Number(line.split(/\s+/)[1]);
  } catch {
    return 0;
  }
}

function treePss(pid) {
  const tree = processTree(pid);
  const byName = {};
  let kib = 0;
  for (const p of tree) {
    const pss = pssKib(p.pid);
    kib += pss;
    byName[p.name] = (byName[p.name] ?? 0) + pss;
  }
  return { kib, processes: tree.map((p) => p.name), byName };
}

// What a mapping holds, by its name in /proc/PID/smaps.
const MAPPING_KINDS = [
  ['WebKit/JSC', /libwebkit|libjavascriptcore/],
  ['GL/Mesa', /libgallium|libLLVM|\/dri\/|libGL|libEGL|libgbm|libglapi|mesa/],
  ['GTK/GLib/cairo', /libgtk|libgdk|libgsk|libglib|libgobject|libgio|libcairo|libpango|libharfbuzz|libfreetype|libpixman/],
  ['fonts', /\.(ttf|otf|ttc|pcf)(\.gz)?$|fontconfig/],
  ['shared memory', /^\/dev\/shm|^\/memfd:|^memfd:|SYSV/],
  ['heap', /^\[heap\]$/],
  ['libraries', /\.so(\.|$)/],
];

/** PSS of one process by what its mappings hold (KiB): anonymous memory, heap, libraries... */
function pssByMapping(pid) {
  const kinds = {};
  let kind = null;
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return kinds;
  }
  for (const line of text.split('\n')) {
    const header = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (header) {
      const name = header[1].trim();
      kind = name === '' ? 'anonymous' : (MAPPING_KINDS.find(([, pattern]) => pattern.test(name))?.[0] ?? (name.startsWith('[') ? name : 'other files'));
      continue;
    }
    if (kind && line.startsWith('Pss:')) kinds[kind] = (kinds[kind] ?? 0) + Number(line.split(/\s+/)[1]);
  }
  return kinds;
}

/** The tree's PSS by process name, then by mapping kind, in MiB (for the notes). */
function mappingReport(pid) {
  const byProcess = {};
  for (const p of processTree(pid)) {
    const kinds = pssByMapping(p.pid);
    const into = (byProcess[p.name] ??= {});
    for (const [kind, kib] of Object.entries(kinds)) into[kind] = (into[kind] ?? 0) + kib;
  }
  return Object.entries(byProcess)
    .filter(([, kinds]) => Object.values(kinds).reduce((a, b) => a + b, 0) > 8 * 1024)
    .map(
      ([name, kinds]) =>
        `${name}: ${Object.entries(kinds)
          .sort((a, b) => b[1] - a[1])
          .filter(([, kib]) => kib >= 1024)
          .map(([kind, kib]) => `${kind} ${(kib / 1024).toFixed(0)}`)
          .join(', ')}`,
    )
    .join('; ');
}

const breakdown = (byName) =>
  Object.entries(byName)
    .sort((a, b) => b[1] - a[1])
    .map(([name, kib]) => `${name} ${(kib / 1024).toFixed(0)}`)
    .join(', ');

async function stopTree(child) {
  const pids = processTree(child.pid).map((p) => p.pid);
  for (const pid of pids.reverse()) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // Already gone.
    }
  }
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline && pids.some((pid) => existsSync(`/proc/${pid}`))) await sleep(100);
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  await sleep(300);
}

// --- Local servers: the gateway simulator behind a recording proxy, and the bench server ---

/** Requests seen by the proxy and the bench server, with their arrival time. */
const arrivals = [];
function arrival(kind, pathname) {
  arrivals.push({ kind, path: pathname, at: now() });
}
async function nextArrival(test, since, timeoutMs = 90000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const found = arrivals.find((a) => a.at >= since && test(a));
    if (found) return found;
    await sleep(5);
  }
  throw new Error('timed out waiting for the page to report');
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

async function startSim(benchOrigin) {
  const dataDir = temp('sim');
  const child = spawn(
    simBinary,
    [
      '--port', '0', '--data', dataDir, '--dev-endpoints', '--quiet', '--speed', '1000', '--workers', '4',
      '--max-active-tasks', '1000', '--starting-credits', '1000000', '--access-ttl', '86400',
      '--allow-origin', benchOrigin,
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
  });
  const match = await waitFor(() => /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output), { what: 'the simulator' });
  cleanups.push(async () => {
    child.kill('SIGTERM');
    await sleep(300);
    rmSync(dataDir, { recursive: true, force: true });
  });
  return match[1];
}

/** Forwards everything to the simulator and notes when each request arrived. */
async function startProxy(simUrl) {
  const target = new URL(simUrl);
  const server = http.createServer((request, response) => {
    arrival('gateway', request.url.split('?')[0]);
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
  const port = await listen(server);
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  server.keepAliveTimeout = 1000;
  return `http://127.0.0.1:${port}`;
}

// The Chromium shell's native side: what the app's host answers through the bridge, over HTTP.
const shellSessions = {};
function nativeAnswer(session, message) {
  const ok = (value) => JSON.stringify({ ok: true, value });
  switch (message.cmd) {
    case 'load_auth_state':
      return ok(shellSessions[session] ?? null);
    case 'save_auth_state':
      shellSessions[session] = JSON.parse(message.args).state;
      return ok(null);
    case 'get_client_version':
      return ok('1.3.2');
    case 'get_default_download_dir':
      return ok(tmpdir());
    default:
      return ok(null);
  }
}

function shellPage(gatewayUrl) {
  const html = readFileSync(path.join(distDir, 'index.html'), 'utf8');
  const shim = `<script>
window.__BRUSHWELL_OVERRIDES__ = { gatewayUrl: ${JSON.stringify(gatewayUrl)} };
(() => {
  const query = new URLSearchParams(location.search);
  const session = query.get('session') || 'start';
  window.webkit = { messageHandlers: { brushwell: { postMessage: async (message) => {
    const answer = await fetch('/native?session=' + session, { method: 'POST', body: JSON.stringify(message) });
    return answer.text();
  } } } };
  if (query.get('scroll') === '1') {
    ${GALLERY_SCROLL}
    setInterval(() => {
      const wall = document.querySelector('.gallery__wall');
      const status = { hash: location.hash, sidebar: !!document.querySelector('.sidebar'),
        cards: wall ? wall.querySelectorAll('[data-task-id]').length : null,
        scrollTop: wall ? Math.round(wall.scrollTop) : null, scrollHeight: wall ? wall.scrollHeight : null,
        text: document.body.innerText.slice(0, 120) };
      fetch('/bench/status', { method: 'POST', body: JSON.stringify(status) });
    }, 10000);
    const start = () => {
      if (!document.querySelector('.sidebar')) return setTimeout(start, 50);
      setTimeout(() => scrollGallery().then(
        (result) => fetch('/bench/scrolled', { method: 'POST', body: JSON.stringify(result) }),
        (error) => fetch('/bench/scrolled', { method: 'POST', body: JSON.stringify({ error: String(error) }) })), 1000);
    };
    start();
  }
})();
</script>`;
  return html.replace('<head>', `<head>${shim}`);
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2' };
const scrolled = [];

async function startBenchServer() {
  let page = '';
  let copy = '';
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://bench.invalid');
    if (url.pathname === '/ready' || url.pathname === '/copy-ready') {
      arrival(url.pathname === '/ready' ? 'floor' : 'copy', url.pathname);
      response.writeHead(204).end();
      return;
    }
    if (url.pathname === '/workbench-copy.html') {
      response.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
      response.end(copy);
      return;
    }
    if (url.pathname === '/native' || url.pathname === '/bench/scrolled' || url.pathname === '/bench/status') {
      let body = '';
      request.on('data', (chunk) => {
        body += chunk;
      });
      request.on('end', () => {
        if (url.pathname === '/bench/status') {
          log(`Chromium shell page: ${body}`);
          response.writeHead(204).end();
          return;
        }
        if (url.pathname === '/bench/scrolled') {
          scrolled.push({ at: now(), result: JSON.parse(body) });
          response.writeHead(204).end();
          return;
        }
        response.writeHead(200, { 'Content-Type': 'text/plain' });
        response.end(nativeAnswer(url.searchParams.get('session'), JSON.parse(body)));
      });
      return;
    }
    if (url.pathname === '/' || url.pathname === '/index.html') {
      response.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
      response.end(page);
      return;
    }
    const file = path.join(distDir, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(distDir) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  const port = await listen(server);
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  return {
    url: `http://127.0.0.1:${port}`,
    setPage(html) {
      page = html;
    },
    setCopy(html) {
      copy = html;
    },
  };
}

// --- Accounts ---------------------------------------------------------------------------

async function gateway(base, method, route, body, token) {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function createAccount(simUrl, name) {
  const account = { username: `bench_${name}`, email: `bench-${name}@example.com`, password: 'bench-password-1' };
  await gateway(simUrl, 'POST', '/api/v1/auth/send-otp', { email: account.email, purpose: 'register' });
  const { code } = await gateway(simUrl, 'GET', `/dev/otp?${new URLSearchParams({ email: account.email, purpose: 'register' })}`);
  await gateway(simUrl, 'POST', '/api/v1/auth/register', { ...account, otp_code: code });
  const session = await gateway(simUrl, 'POST', '/api/v1/auth/login', { account: account.email, password: account.password });
  const me = await gateway(simUrl, 'GET', '/api/v1/me', undefined, session.access_token);
  return { user_id: String(me.user_id ?? me.id), access_token: session.access_token, refresh_token: session.refresh_token };
}

async function fillGallery(simUrl, token, count) {
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const n = (next += 1);
      for (;;) {
        try {
          await gateway(simUrl, 'POST', '/api/v1/tasks', {
            workflow_key: 'text_to_image',
            params: { prompt: `画廊压力测试 ${n}`, width: '1024', height: '1024' },
            asset_bindings: {},
          }, token);
          break;
        } catch (error) {
          // Too many unfinished tasks: wait for the workers to catch up.
          if (!/concurrency_limit/.test(error.message)) throw error;
          await sleep(200);
        }
      }
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  await waitFor(
    async () => {
      const tasks = await gateway(simUrl, 'GET', '/api/v1/tasks', undefined, token);
      return tasks.length >= count && tasks.every((task) => task.status === 'succeeded');
    },
    { what: `${count} finished tasks`, timeoutMs: 600000, intervalMs: 2000 },
  );
}

function appHome() {
  const home = temp('home');
  cleanups.push(() => rmSync(home, { recursive: true, force: true }));
  return home;
}

function appEnv(home, gatewayUrl) {
  const env = { ...process.env, HOME: home, BRUSHWELL_GATEWAY_URL: gatewayUrl, BRUSHWELL_UPDATE_ENDPOINT: `${gatewayUrl}/updates/latest.json` };
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_CACHE_HOME;
  return env;
}

/** Stores `session` as the app's signed-in session in `home`. */
async function storeSession(home, gatewayUrl, session) {
  const service = await startDriver({ home, env: { BRUSHWELL_GATEWAY_URL: gatewayUrl } });
  try {
    const app = await launchApp(service);
    const saved = await app.invoke('save_auth_state', { state: session });
    if (!saved.ok) throw new Error(`save_auth_state: ${saved.error}`);
    await app.quit();
  } finally {
    await service.stop();
  }
}

// --- Contenders -------------------------------------------------------------------------

const isReadyRequest = (a) =>
  a.kind === 'gateway' && ['/api/v1/tasks', '/api/v1/credits/ledger', '/api/v1/payments/orders'].includes(a.path);

const frameWatcher = path.join(buildDir, 'bench/first_frame');

// A frame shows the settled screen when at most this share of its sampled pixels differ from
// the screen as it stands once the start has settled (SETTLE_MS after the signal): room for a
// figure or a badge filled in by the first loads, none for a blank or half-drawn window.
const SHOWN_SHARE = 0.01;

/**
 * Watches the frames put on the display from now on (bench/first_frame), on the clock `now`
 * reads. `finish()` ends the watch and answers each frame's time and its share of pixels that
 * differ from the screen as it is at that moment.
 */
async function watchFrames() {
  const child = spawn(frameWatcher, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let text = '';
  const lines = [];
  let wake = () => {};
  child.stdout.on('data', (chunk) => {
    text += chunk;
    for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n')) {
      lines.push(JSON.parse(text.slice(0, at)));
      text = text.slice(at + 1);
      wake();
    }
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const line = async (index) => {
    while (lines.length <= index) {
      const woken = new Promise((resolve) => (wake = resolve));
      if ((await Promise.race([woken, exited.then(() => 'exited')])) === 'exited' && lines.length <= index) {
        throw new Error('bench/first_frame ended before its answer');
      }
    }
    return lines[index];
  };
  await line(0);
  return {
    finish: async () => {
      child.stdin.end();
      return (await line(1)).frames;
    },
    stop: () => child.kill(),
  };
}

/** One start: spawn, wait for the page's signal, settle, measure the tree's memory, stop. */
async function startOnce(contender) {
  const frames = await watchFrames();
  const started = now();
  const child = contender.spawn();
  try {
    const signal = await nextArrival(contender.ready, started);
    await sleep(SETTLE_MS);
    const memory = treePss(child.pid);
    const seen = (await frames.finish()).filter(([at]) => at > started);
    const shown = seen.find(([, share]) => share <= SHOWN_SHARE);
    return {
      ms: signal.at - started,
      shownMs: shown ? shown[0] - started : null,
      frames: seen.map(([at, share]) => [Math.round(at - started), Math.round(share * 1000) / 1000]),
      pssKib: memory.kib,
      processes: memory.processes,
      byName: memory.byName,
      byMapping: mappingReport(child.pid),
    };
  } finally {
    frames.stop();
    await stopTree(child);
  }
}

function contenders({ benchUrl, gatewayUrl, startHome, chromiumProfile, withCopy }) {
  const list = [
    {
      name: 'app',
      spawn: () => spawn(appBinary, ['--automation'], { env: appEnv(startHome, gatewayUrl), stdio: 'ignore' }),
      ready: isReadyRequest,
    },
    {
      name: 'floor',
      spawn: () => spawn(floorBinary, [benchUrl], { stdio: 'ignore' }),
      ready: (a) => a.kind === 'floor',
    },
  ];
  if (withCopy) {
    list.push({
      name: 'copy',
      spawn: () => spawn(floorBinary, [benchUrl, `${benchUrl}/workbench-copy.html`], { stdio: 'ignore' }),
      ready: (a) => a.kind === 'copy',
    });
  }
  if (!SKIP.has('chromium')) {
    list.push({
      name: 'chromium',
      spawn: () =>
        spawn(CHROMIUM, [...chromiumFlags(chromiumProfile), `--app=${benchUrl}/index.html?session=start`], {
          stdio: 'ignore',
        }),
      ready: isReadyRequest,
    });
  }
  return list;
}

// --- The figures --------------------------------------------------------------------------

async function measureStartups(setup) {
  const list = contenders(setup);
  const results = Object.fromEntries(list.map((c) => [c.name, []]));
  // One start each to warm the caches, not counted; then the contenders take turns.
  for (const contender of list) {
    log(`warm-up start: ${contender.name}`);
    await startOnce(contender);
  }
  for (let run = 1; run <= RUNS; run += 1) {
    for (const contender of list) {
      const result = await startOnce(contender);
      log(`start ${run}/${RUNS} ${contender.name}: ${result.ms.toFixed(0)} ms, shown ${result.shownMs?.toFixed(0) ?? '–'} ms, PSS ${(result.pssKib / 1024).toFixed(0)} MiB (${result.processes.join(', ')})`);
      log(`  frames (ms after the spawn, share differing from the settled screen): ${result.frames.map(([at, share]) => `${at}:${share}`).join(' ')}`);
      results[contender.name].push(result);
    }
  }
  return Object.fromEntries(
    Object.entries(results).map(([name, runs]) => [
      name,
      {
        ms: median(runs.map((r) => r.ms)),
        // A start whose screen never settled into one frame counts as the slowest.
        shownMs: median(runs.map((r) => r.shownMs ?? Infinity)),
        pssMib: median(runs.map((r) => r.pssKib)) / 1024,
        processes: runs[0].processes,
        byName: runs[runs.length - 1].byName,
        byMapping: runs[runs.length - 1].byMapping,
        frames: runs[runs.length - 1].frames,
      },
    ]),
  );
}

/** Waits for the app under WebDriver to show its signed-in layout. */
function waitForSignedIn(app) {
  return waitFor(() => app.driver.executeScript("return !!document.querySelector('.sidebar')"), {
    what: 'the signed-in layout',
    timeoutMs: 60000,
  });
}

/**
 * The signed-in workbench as the app shows it once settled, as one static page: its markup with
 * the built styles and fonts and no script but the signal that it is parsed. Started in the
 * floor's bare web view, it is the least this engine needs to put this screen on the display.
 */
async function takeWorkbenchCopy(home, gatewayUrl) {
  const service = await startDriver({ home, env: { BRUSHWELL_GATEWAY_URL: gatewayUrl } });
  try {
    const app = await launchApp(service);
    await waitForSignedIn(app);
    await sleep(SETTLE_MS);
    const markup = await app.driver.executeScript(`
      const copy = document.documentElement.cloneNode(true);
      for (const element of copy.querySelectorAll('script, link[rel="modulepreload"]')) element.remove();
      return copy.outerHTML;`);
    await app.quit();
    return `<!doctype html>${markup.replace('</body>', "<script>fetch('/copy-ready', { mode: 'no-cors' });</script></body>")}`;
  } finally {
    await service.stop();
  }
}

/**
 * The bridge's round trip, timed in the page of the signed-in app on a small account once its
 * start-up work has settled: what a call costs, not how long it queues behind a reload of a
 * large task list on the page's thread (the gallery run has one every 5 s).
 */
async function measureBridge(home, gatewayUrl) {
  const service = await startDriver({ home, env: { BRUSHWELL_GATEWAY_URL: gatewayUrl } });
  try {
    const app = await launchApp(service);
    await app.driver.manage().setTimeouts({ script: 10 * 60 * 1000 });
    await waitForSignedIn(app);
    await sleep(SETTLE_MS);
    const bridge = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const invoke = window.__BRUSHWELL__.invoke;
        const timeCalls = async (command, count) => {
          const times = [];
          for (let i = 0; i < count; i += 1) {
            const started = performance.now();
            await invoke(command);
            times.push(performance.now() - started);
          }
          return times;
        };
        await timeCalls('get_client_version', 200);
        return { version: await timeCalls('get_client_version', 2000), session: await timeCalls('load_auth_state', 500) };
      })().then(done, (error) => done({ error: String(error) }));`);
    if (bridge.error) throw new Error(`bridge timing: ${bridge.error}`);
    await app.quit();
    return bridge;
  } finally {
    await service.stop();
  }
}

/** The app through WebDriver: memory after paging through the gallery. */
async function measureAppGallery(galleryHome, gatewayUrl) {
  const service = await startDriver({ home: galleryHome, env: { BRUSHWELL_GATEWAY_URL: gatewayUrl } });
  try {
    const app = await launchApp(service);
    await app.driver.manage().setTimeouts({ script: 10 * 60 * 1000 });
    const host = processTable();
    const hostPid = [...host].find(([, info]) => info.ppid === service.pid && info.name === 'brushwell')?.[0];
    if (!hostPid) throw new Error('the app process was not found');
    await waitForSignedIn(app);
    let gallery = null;
    if (!SKIP.has('gallery')) {
      gallery = await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         ${GALLERY_SCROLL}
         scrollGallery().then(done, (error) => done({ error: String(error) }));`,
      );
      if (gallery.error) throw new Error(`gallery scroll: ${gallery.error}`);
      await sleep(SETTLE_MS);
      const memory = treePss(hostPid);
      gallery.pssMib = memory.kib / 1024;
      gallery.byName = memory.byName;
    }
    await app.quit();
    return { gallery };
  } finally {
    await service.stop();
  }
}

async function measureChromiumGallery(benchUrl, profile) {
  const before = scrolled.length;
  const child = spawn(CHROMIUM, [...chromiumFlags(profile), `--app=${benchUrl}/index.html?session=gallery&scroll=1`], {
    stdio: 'ignore',
  });
  try {
    await waitFor(
      () => {
        if (child.exitCode !== null) throw new Error(`Chromium exited (${child.exitCode})`);
        return scrolled.length > before;
      },
      { what: 'the Chromium shell to page through the gallery', timeoutMs: 420000, intervalMs: 200 },
    );
    const { result } = scrolled[before];
    if (result.error) throw new Error(`gallery scroll in Chromium: ${result.error}`);
    await sleep(SETTLE_MS);
    const memory = treePss(child.pid);
    return { ...result, pssMib: memory.kib / 1024, byName: memory.byName };
  } finally {
    await stopTree(child);
  }
}

function runSaveBench() {
  const output = execFileSync(process.execPath, [path.join(root, 'bench/save_download.bench.mjs'), String(SAVE_MIB), '1'], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = output.split('\n').find((l) => l.includes('typed array'));
  const match =
    /(\d+) MiB\s+([\d.]+) s\s+host \+\s*(\d+) MiB\s+web process \+\s*(\d+) MiB\s+host loop probe max (\d+) ms\s+page tick gap max (\d+) ms/.exec(
      line ?? '',
    );
  if (!match) throw new Error(`unexpected output of save_download.bench.mjs:\n${output}`);
  return {
    mib: Number(match[1]),
    seconds: Number(match[2]),
    hostMib: Number(match[3]),
    webMib: Number(match[4]),
    hostLoopMs: Number(match[5]),
    pageGapMs: Number(match[6]),
  };
}

function runSaveManyBench() {
  const output = execFileSync(process.execPath, [path.join(root, 'bench/save_many.bench.mjs')], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, BUILD_DIR: buildDir },
  });
  const line = output.split('\n').filter((l) => l.startsWith('{')).at(-1);
  if (!line) throw new Error(`unexpected output of save_many.bench.mjs:\n${output}`);
  return JSON.parse(line);
}

function runTypingBench() {
  const output = execFileSync(process.execPath, [path.join(root, 'bench/typing.bench.mjs')], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, BUILD_DIR: buildDir },
  });
  const line = output.split('\n').filter((l) => l.startsWith('{')).at(-1);
  if (!line) throw new Error(`unexpected output of typing.bench.mjs:\n${output}`);
  return JSON.parse(line);
}

function runPollBench() {
  const output = execFileSync(process.execPath, [path.join(root, 'bench/gallery/gallery.bench.mjs')], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
    env: {
      ...process.env,
      BUILD_DIR: buildDir,
      BENCH_GALLERY_TASKS: String(GALLERY_TASKS),
      BENCH_POLL_SECONDS: process.env.BENCH_POLL_SECONDS ?? '30',
      BENCH_GALLERY_CHROMIUM: SKIP.has('chromium') ? '0' : '1',
    },
  });
  const line = output.split('\n').filter((l) => l.startsWith('{')).at(-1);
  if (!line) throw new Error(`unexpected output of gallery.bench.mjs:\n${output}`);
  return { ...JSON.parse(line), report: output.split('\n').filter((l) => l && !l.startsWith('{')) };
}

/** One JSON line from a bench file run as a child; its other lines are the report. */
function runJsonBench(file, env = {}) {
  const output = execFileSync(process.execPath, [path.join(root, file)], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, BUILD_DIR: buildDir, ...env },
  });
  const line = output.split('\n').filter((l) => l.startsWith('{')).at(-1);
  if (!line) throw new Error(`unexpected output of ${file}:\n${output}`);
  return { ...JSON.parse(line), report: output.split('\n').filter((l) => l && !l.startsWith('{')) };
}

/** A part that may be missing on this machine (the Wayland desktop): its error goes to the notes. */
function tryBench(what, run) {
  try {
    return run();
  } catch (error) {
    log(`${what} was not measured: ${error.message.split('\n')[0]}`);
    return { error: error.message.split('\n')[0] };
  }
}

function runUploadBench() {
  const output = execFileSync(uploadBench, [UPLOAD_MIB, UPLOAD_RUNS], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  return output.trim().split('\n');
}

function sizes() {
  const executable = statSync(appBinary).size;
  let stripped = null;
  const strippedPath = path.join(temp('strip'), 'brushwell');
  try {
    execFileSync('strip', ['-o', strippedPath, appBinary]);
    stripped = statSync(strippedPath).size;
  } catch {
    // No strip on this machine.
  } finally {
    rmSync(path.dirname(strippedPath), { recursive: true, force: true });
  }
  // The generator writes one {..., compressed size, original size} entry per embedded file.
  const generated = readFileSync(path.join(buildDir, 'host/generated/embedded_ui.cpp'), 'utf8');
  let compressed = 0;
  let original = 0;
  let files = 0;
  for (const match of generated.matchAll(/, (\d+), (\d+)\},\s*$/gm)) {
    compressed += Number(match[1]);
    original += Number(match[2]);
    files += 1;
  }
  return { executable, stripped, compressed, original, files };
}

// --- The table ----------------------------------------------------------------------------

const fixed = (value, digits = 0) => (value === null || value === undefined || Number.isNaN(value) ? '–' : value.toFixed(digits));
/** A growth in MiB with its sign, to one decimal. */
const signedMib = (mib) => `${mib >= 0 ? '+' : ''}${fixed(mib, 1)}`;
// A median over starts of which some never showed a settled frame can be Infinity.
const shownText = (ms) => (Number.isFinite(ms) ? fixed(ms) : 'never settled');
const ratio = (a, b) => (a && b && Number.isFinite(a) && Number.isFinite(b) ? `${(a / b).toFixed(2)}×` : '–');
const wholeMs = (value) => (value < 1 ? '< 1' : value.toFixed(0));
const verdict = (ok) => (ok === null ? '–' : ok ? 'met' : 'NOT met');

function table(rows) {
  const header = ['Figure', 'App', 'Floor', 'Chromium', 'App/Floor', 'App/Chromium', 'Goal', 'Verdict'];
  const lines = [header, header.map(() => '---'), ...rows];
  return lines.map((cells) => `| ${cells.join(' | ')} |`).join('\n');
}

async function main() {
  for (const file of [appBinary, simBinary, floorBinary, frameWatcher]) {
    if (!existsSync(file)) throw new Error(`missing ${file}: run bench/run.sh (it builds what the benchmark needs)`);
  }
  const bench = await startBenchServer();
  const simUrl = await startSim(bench.url);
  const gatewayUrl = await startProxy(simUrl);
  bench.setPage(shellPage(gatewayUrl));

  log('creating the accounts');
  const startSession = await createAccount(simUrl, 'start');
  shellSessions.start = startSession;
  const startHome = appHome();
  await storeSession(startHome, gatewayUrl, startSession);
  const chromiumProfile = temp('chromium');
  cleanups.push(() => rmSync(chromiumProfile, { recursive: true, force: true }));

  const withCopy = !SKIP.has('copy');
  if (withCopy) {
    log("the settled workbench's markup, for its static copy");
    bench.setCopy(await takeWorkbenchCopy(startHome, gatewayUrl));
  }
  log(`start-up and idle memory, ${RUNS} runs each`);
  const startup = await measureStartups({ benchUrl: bench.url, gatewayUrl, startHome, chromiumProfile, withCopy });

  log('the bridge: round trips on the small account');
  const bridge = await measureBridge(startHome, gatewayUrl);

  let galleryHome;
  if (!SKIP.has('gallery')) {
    log(`filling a gallery of ${GALLERY_TASKS} tasks`);
    const gallerySession = await createAccount(simUrl, 'gallery');
    shellSessions.gallery = gallerySession;
    await fillGallery(simUrl, gallerySession.access_token, GALLERY_TASKS);
    galleryHome = appHome();
    await storeSession(galleryHome, gatewayUrl, gallerySession);
  } else {
    galleryHome = startHome;
  }
  log('the app: the gallery');
  const appRun = await measureAppGallery(galleryHome, gatewayUrl);
  let chromiumGallery = null;
  let chromiumGalleryError = null;
  if (!SKIP.has('gallery') && !SKIP.has('chromium')) {
    log('the Chromium shell: the gallery');
    try {
      chromiumGallery = await measureChromiumGallery(bench.url, chromiumProfile);
    } catch (error) {
      log(`the Chromium shell's gallery was not measured: ${error.message}`);
      chromiumGalleryError = error.message;
    }
  }

  let save = null;
  if (!SKIP.has('save')) {
    log(`save_download_file of ${SAVE_MIB} MiB`);
    save = runSaveBench();
  }
  let saveMany = null;
  if (!SKIP.has('savemany')) {
    log('saving many works at once');
    saveMany = runSaveManyBench();
  }
  let upload = null;
  if (!SKIP.has('relay') && existsSync(uploadBench)) {
    log(`relay upload of ${UPLOAD_MIB} MiB`);
    upload = runUploadBench();
  }
  let polls = null;
  if (!SKIP.has('polls')) {
    log(`reloads of a ${GALLERY_TASKS}-task list, and scrolling through them`);
    polls = runPollBench();
  }
  let frameFloor = null;
  if (!SKIP.has('polls') && !SKIP.has('floor')) {
    log('the frame floor: a plain wall of pictures in a bare web view and in Chromium');
    frameFloor = tryBench('the frame floor', () =>
      runJsonBench('bench/frame_floor.bench.mjs', { BENCH_FLOOR_CHROMIUM: SKIP.has('chromium') ? '0' : '1' }),
    );
  }
  let typing = null;
  if (!SKIP.has('typing')) {
    log('key-to-paint latency at 30 characters a second, the app and a bare page');
    typing = runTypingBench();
  }
  let viewer = null;
  if (!SKIP.has('viewer')) {
    log('the viewer opening from a real click, X11');
    viewer = runJsonBench('bench/viewer.bench.mjs', { BENCH_VIEWER_DESKTOP: 'x11' });
  }
  let viewerWayland = null;
  if (!SKIP.has('viewer') && !SKIP.has('wayland')) {
    log('the viewer opening on the Wayland test desktop');
    viewerWayland = tryBench('the viewer on Wayland', () => runJsonBench('bench/viewer.bench.mjs', { BENCH_VIEWER_DESKTOP: 'wayland' }));
  }
  let day = null;
  if (!SKIP.has('day')) {
    log(`a day of polling: task list reloads of ${GALLERY_TASKS} tasks without an automation session`);
    day = runJsonBench('bench/polling.bench.mjs', { BENCH_GALLERY_TASKS: String(GALLERY_TASKS) });
  }
  const size = sizes();

  const { app, floor, chromium, copy } = startup;
  const versionTimes = bridge.version;
  const sessionTimes = bridge.session;
  const rows = [
    [
      'Start-up to the rendered workbench: spawn to the first frame on the display that shows the settled screen (median, ms) [the method before: to the first data request, or the floor page\'s signal]',
      ...[app, floor, chromium].map((c) => (c ? `${shownText(c.shownMs)} [${fixed(c.ms)}]` : '–')),
      `${ratio(app.shownMs, floor.shownMs)} [${ratio(app.ms, floor.ms)}]`,
      chromium ? `${ratio(app.shownMs, chromium.shownMs)} [${ratio(app.ms, chromium.ms)}]` : '–',
      '≤ 1.3× floor, < Chromium',
      verdict(app.shownMs <= 1.3 * floor.shownMs && (!chromium || app.shownMs < chromium.shownMs)),
    ],
    ...(copy
      ? [[
          "The same screen without the app: the settled workbench's markup as a static page (built styles and fonts, no script) in the floor's web view, spawn to that screen on the display (median, ms) [to its signal]",
          `${shownText(copy.shownMs)} [${fixed(copy.ms)}]`,
          `${shownText(floor.shownMs)} [${fixed(floor.ms)}]`,
          chromium ? `${shownText(chromium.shownMs)} [${fixed(chromium.ms)}]` : '–',
          ratio(copy.shownMs, floor.shownMs),
          chromium ? ratio(copy.shownMs, chromium.shownMs) : '–',
          '–', '–',
        ]]
      : []),
    [
      'Memory idle on the workbench (PSS of the process tree, MiB)',
      fixed(app.pssMib), fixed(floor.pssMib), fixed(chromium?.pssMib), ratio(app.pssMib, floor.pssMib), ratio(app.pssMib, chromium?.pssMib),
      '≤ floor + 60 MiB', verdict(app.pssMib <= floor.pssMib + 60),
    ],
    [
      `Memory after paging through ${GALLERY_TASKS} tasks (PSS, MiB; floor: idle)`,
      fixed(appRun.gallery?.pssMib), fixed(floor.pssMib), fixed(chromiumGallery?.pssMib),
      ratio(appRun.gallery?.pssMib, floor.pssMib), ratio(appRun.gallery?.pssMib, chromiumGallery?.pssMib), '–', '–',
    ],
    [
      'Bridge round trip, get_client_version (p50 / p99, ms)',
      `${wholeMs(percentile(versionTimes, 50))} / ${wholeMs(percentile(versionTimes, 99))}`, '–', '–', '–', '–', '–', '–',
    ],
    [
      'Bridge round trip, load_auth_state (p50 / p99, ms)',
      `${wholeMs(percentile(sessionTimes, 50))} / ${wholeMs(percentile(sessionTimes, 99))}`, '–', '–', '–', '–', '–', '–',
    ],
    [
      `save_download_file, ${save?.mib ?? SAVE_MIB} MiB typed array (s; MiB/s)`,
      save ? `${fixed(save.seconds, 2)} s; ${fixed(save.mib / save.seconds, 1)} MiB/s` : '–', '–', '–', '–', '–',
      '≤ 1.3 s', save ? verdict(save.seconds <= 1.3) : '–',
    ],
    [
      'save_download_file: peak growth host / web process (MiB); longest host-loop probe / page tick gap (ms)',
      save ? `+${save.hostMib} / +${save.webMib}; ${save.hostLoopMs} / ${save.pageGapMs}` : '–', '–', '–', '–', '–',
      'host < +64, web < payload; loop ≤ 50 ms',
      save ? verdict(save.hostMib < 64 && save.webMib < (save.mib) && save.hostLoopMs <= 50) : '–',
    ],
    [
      `Saving ${saveMany?.works ?? 200} works at once, ${saveMany ? `${saveMany.workKib} KiB each` : ''}: folder answered to end notice (s); peak growth host / web process (RSS / PSS, MiB)`,
      saveMany
        ? `${fixed(saveMany.seconds, 1)} s; +${saveMany.hostRssMib} / +${saveMany.hostPssMib}, +${saveMany.webRssMib} / +${saveMany.webPssMib}`
        : '–',
      '–', '–', '–', '–',
      'host < +64, web < +64 (flat, whatever the count)',
      saveMany ? verdict(saveMany.hostRssMib < 64 && saveMany.webRssMib < 64) : '–',
    ],
    ...(polls
      ? [
          ['unchanged answer', polls.unchanged, 20],
          ['one task changed', polls.changed, 60],
        ].map(([what, figures, goal]) => [
          `Task list reload of ${polls.tasks} tasks, ${what}: answer read to settled render (median / max, ms; n)`,
          `${fixed(figures.workMs, 1)} / ${fixed(figures.workMaxMs, 1)}; n=${figures.n}`,
          '–', '–', '–', '–', `< ${goal} ms`, verdict(figures.n > 0 && figures.workMs < goal),
        ])
      : []),
    ...(polls?.videoTreeMib
      ? [[
          `Memory after scrolling ${polls.tasks} image and ${polls.videos} video works (PSS of the app's tree, MiB; under WebDriver)`,
          fixed(polls.videoTreeMib), '–', '–', '–', '–', '–', '–',
        ]]
      : []),
    ...(polls
      ? [[
          'Largest frame gap while scrolling through reloads (ms; of it: during a reload / elsewhere; floor: a bare web view on a plain wall of pictures, no reloads)',
          `${fixed(polls.frameGapMs)} (${fixed(polls.reloadGapMs)} / ${fixed(polls.scrollGapMs)})`,
          frameFloor?.bareMaxMs ? fixed(frameFloor.bareMaxMs) : '–',
          polls.chromiumFrameGapMs === null ? '–' : `${fixed(polls.chromiumFrameGapMs)} (${fixed(polls.chromiumReloadGapMs)} / ${fixed(polls.chromiumScrollGapMs)})`,
          frameFloor?.bareMaxMs ? ratio(polls.frameGapMs, frameFloor.bareMaxMs) : '–', ratio(polls.frameGapMs, polls.chromiumFrameGapMs), '≤ 100 ms and ≤ Chromium',
          verdict(polls.frameGapMs <= 100 && (polls.chromiumFrameGapMs === null || polls.frameGapMs <= polls.chromiumFrameGapMs)),
        ]]
      : []),
    ...[
      ['X11', viewer],
      ['Wayland (headless sway, opened with Return)', viewerWayland],
    ]
      .filter(([, figures]) => figures && !figures.error)
      .map(([where, figures]) => [
        `The viewer opens, ${where}: input to the picture painted, 1024×1024 PNG shown on its card (median / first / p95 of ${figures.n}, ms)`,
        `${fixed(figures.medianMs)} / ${fixed(figures.firstMs)} / ${fixed(figures.p95Ms)}`, '–', '–', '–', '–', '≤ 100 ms (median)', verdict(figures.medianMs <= 100),
      ]),
    ...(day
      ? [[
          `A day of polling: PSS at reload ${day.day.first} → ${day.day.reloads} of ${day.tasks} tasks, a task finishing every 10, gallery open, no automation session (host; web process; MiB): the lowest reading over ${day.day.lowestWindowS} s from each checkpoint [the reading at the checkpoint, the method before]`,
          `${fixed(day.day.hostLowestMib[0])} → ${fixed(day.day.hostLowestMib.at(-1))} (${signedMib(day.day.hostLowestGrowthMib)}); ` +
            `${fixed(day.day.webLowestMib[0])} → ${fixed(day.day.webLowestMib.at(-1))} (${signedMib(day.day.webLowestGrowthMib)}) ` +
            `[${signedMib(day.day.hostGrowthMib)}; ${signedMib(day.day.webGrowthMib)}]`,
          '–', '–', '–', '–', '≤ reload 100 + 10 MiB, each',
          verdict(day.day.reloads >= 2000 && day.day.first === 100 && day.day.hostLowestGrowthMib <= 10 && day.day.webLowestGrowthMib <= 10),
        ]]
      : []),
    ...(typing
      ? [
          ['sign-in screen', 'signIn'],
          ['tool form prompt', 'prompt'],
        ].map(([where, key]) => {
          const app = typing.app[key];
          const bare = typing.bare[key];
          const method = (m) => `[${m.pageClock.median} / ${m.pageClock.p95}]`;
          return [
            `Key to paint at 30 keys/s, ${where}: key sent to the first frame on the display that shows it, one clock (median / p95, ms; floor: bare page) [the method before: xdotool's run to the page's frame mark, two clocks]`,
            `${app.median} / ${app.p95} ${method(app)}${app.intact && app.pageClock.intact ? '' : ' (keys lost)'}`,
            `${bare.median} / ${bare.p95} ${method(bare)}`,
            '–',
            `${ratio(app.median, bare.median)} / ${ratio(app.p95, bare.p95)}`,
            '–',
            '≤ 1.2× bare page, median and p95; no key lost',
            verdict(app.intact && app.pageClock.intact && app.median <= 1.2 * bare.median && app.p95 <= 1.2 * bare.p95),
          ];
        })
      : []),
    [
      'Executable size (MiB; stripped)',
      `${fixed(size.executable / 2 ** 20, 1)}; ${size.stripped ? fixed(size.stripped / 2 ** 20, 1) : '–'}`, '–', '–', '–', '–', '–', '–',
    ],
    [
      `Embedded UI, Brotli (KiB; ${size.files} files, ${fixed(size.original / 1024)} KiB plain)`,
      fixed(size.compressed / 1024, 1), '–', '–', '–', '–', '–', '–',
    ],
  ];

  const machine = `${cpus().length} × ${cpus()[0]?.model ?? 'CPU'}, ${fixed(totalmem() / 2 ** 30)} GiB`;
  const chromiumVersion = SKIP.has('chromium') ? 'not measured' : execFileSync(CHROMIUM, ['--version'], { encoding: 'utf8' }).trim();
  const details = [
    `Measured ${new Date().toISOString()} on ${machine}, under Xvfb (software rendering); ${RUNS} start-ups per contender after one warm-up, taking turns.`,
    `Chromium: ${chromiumVersion}.`,
    `Start-up frames (bench/first_frame; the last start of each, ms after the spawn: share of the sampled pixels that differ from the screen ${SETTLE_MS / 1000} s after the signal; the first at most ${SHOWN_SHARE * 100} % counts): ${[['app', app], ['floor', floor], ['Chromium', chromium], ['static copy', copy]].filter(([, c]) => c).map(([name, c]) => `${name} ${c.frames.map(([at, share]) => `${at}:${share}`).join(' ')}`).join('; ')}.`,
    `PSS by process (MiB, last idle run): app ${breakdown(app.byName)}; floor ${breakdown(floor.byName)}${chromium ? `; Chromium ${breakdown(chromium.byName)}` : ''}.`,
    `PSS by mapping (MiB, last idle run; 1 MiB and more): app — ${app.byMapping}. Floor — ${floor.byMapping}.`,
    `Gallery: app ${appRun.gallery ? `${appRun.gallery.steps} screens in ${appRun.gallery.ms} ms (PSS ${breakdown(appRun.gallery.byName)}; the app runs under WebDriver here)` : 'not measured'}${chromiumGallery ? `; Chromium ${chromiumGallery.steps} screens in ${chromiumGallery.ms} ms (PSS ${breakdown(chromiumGallery.byName)})` : ''}.`,
    `Bridge: ${versionTimes.length} sequential get_client_version calls after 200 warm-up calls, mean ${fixed(versionTimes.reduce((a, b) => a + b, 0) / versionTimes.length, 3)} ms; ${sessionTimes.length} load_auth_state calls, mean ${fixed(sessionTimes.reduce((a, b) => a + b, 0) / sessionTimes.length, 3)} ms, on the small account ${SETTLE_MS / 1000} s after its workbench showed. The page clock counts whole milliseconds, so p50/p99 are whole milliseconds too.`,
    chromiumGalleryError ? `The Chromium shell's gallery figure is missing: ${chromiumGalleryError}.` : '',
    save ? `save_download_file peak memory growth during the call: host +${save.hostMib} MiB, web process +${save.webMib} MiB.` : '',
    typing
      ? `Key to paint (bench/typing.bench.mjs): frames each window put on the display in the quiet second before typing (the caret's blink; most per box): app ${typing.app.signIn.quiet} / ${typing.app.prompt.quiet}, bare page ${typing.bare.signIn.quiet} / ${typing.bare.prompt.quiet} (sign-in / prompt); keys no frame showed within 1 s: app ${typing.app.signIn.unframed + typing.app.prompt.unframed}, bare page ${typing.bare.signIn.unframed + typing.bare.prompt.unframed}; keys timed (a key whose box looks like another key's, as in a full password box, is not): app ${typing.app.signIn.timed + typing.app.prompt.timed} of ${typing.app.signIn.keys + typing.app.prompt.keys}, bare page ${typing.bare.signIn.timed + typing.bare.prompt.timed} of ${typing.bare.signIn.keys + typing.bare.prompt.keys}; the longest round trip of a read of a box's pixels (it holds the display server's one thread while it is served): app ${fixed(Math.max(typing.app.signIn.longestReadMs, typing.app.prompt.longestReadMs), 2)} ms, bare page ${fixed(Math.max(typing.bare.signIn.longestReadMs, typing.bare.prompt.longestReadMs), 2)} ms.`
      : '',
  ].filter(Boolean);
  const text = [
    table(rows),
    '',
    ...details,
    ...(polls ? ['', 'Task list reloads (bench/gallery/gallery.bench.mjs):', '', '```', ...polls.report, '```'] : []),
    ...(frameFloor?.report ? ['', 'The floor under the frame gap (bench/frame_floor.bench.mjs):', '', '```', ...frameFloor.report, '```'] : []),
    ...(frameFloor?.error ? ['', `The frame floor was not measured: ${frameFloor.error}`] : []),
    ...(viewer ? ['', 'The viewer opening (bench/viewer.bench.mjs):', '', '```', ...viewer.report, ...(viewerWayland?.report ?? []), '```'] : []),
    ...(viewerWayland?.error ? ['', `The viewer on Wayland was not measured: ${viewerWayland.error}`] : []),
    ...(day ? ['', 'A day of polling (bench/polling.bench.mjs):', '', '```', ...day.report, '```'] : []),
        ...(upload ? ['', 'Relay upload (build/bench/relay_upload_bench):', '', '```', ...upload, '```'] : []),
  ].join('\n');
  console.log(text);
  return text;
}

let exitCode = 0;
try {
  const text = await main();
  const resultsPath = path.join(root, 'bench/RESULTS.md');
  const previous = existsSync(resultsPath) ? readFileSync(resultsPath, 'utf8') : '';
  const notes = previous.includes('<!-- notes -->') ? previous.slice(previous.indexOf('<!-- notes -->')) : '<!-- notes -->\n';
  writeFileSync(
    resultsPath,
    `# Benchmark results\n\nWritten by \`make bench\` (bench/run.mjs); the notes below the table are kept between runs.\n\n${text}\n\n${notes}`,
  );
} catch (error) {
  console.error(error);
  exitCode = 1;
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
process.exit(exitCode);
