// The results gallery at scale: one user with thousands of finished image tasks (5,000 by
// default), the real app under WebKitWebDriver against the gateway simulator.
//
// Measures, in the page:
// - opening the gallery: from the route change to the first cards on screen (the cached list
//   is shown while the list reloads);
// - each 5-second reload: from the list answer arriving to the render being settled: the
//   answer read as JSON, the cache updated and its screens rendered with layout, and the
//   next frame painted. Reloads that bring an unchanged list and reloads that bring one new
//   task are reported apart;
// and, outside the page, the memory of the app's web process (RSS and PSS from /proc) after
// opening the gallery and after scrolling the whole wall once, one screen at a time; then, with
// video works added (500 clips of 2 MiB by default), the PSS of the app's whole process tree
// after scrolling the wall again.
//
//   ninja -C build brushwell brushwell-gateway-sim
//   scripts/with-desktop.sh node bench/gallery/gallery.bench.mjs
// Settings (environment): BENCH_GALLERY_TASKS (default 5000), BENCH_POLL_SECONDS (how long
// reloads are watched in each phase, default 40), BENCH_SCROLL_STEP_MS (pause between two
// screens while scrolling, default 120), BENCH_GALLERY_VIDEOS (video works added for the last
// figure, default 500; 0 leaves it out), BENCH_GALLERY_VIDEO_KIB (their size, default 2048),
// BENCH_GALLERY_CHROMIUM (0 leaves out the Chromium shell's pass down the same wall, made
// before the app starts: bench/chromiumShell.mjs).
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchApp, makeHome, pageOf, simApi as api, startDriver, startGatewaySim, waitFor } from '../../e2e/harness.mjs';
import { startChromium, startShellServer } from '../chromiumShell.mjs';
import { seedTasks, seedVideos } from './seed.mjs';

const TASKS = Number(process.env.BENCH_GALLERY_TASKS ?? 5000);
const POLL_SECONDS = Number(process.env.BENCH_POLL_SECONDS ?? 40);
const SCROLL_STEP_MS = Number(process.env.BENCH_SCROLL_STEP_MS ?? 120);
const VIDEOS = Number(process.env.BENCH_GALLERY_VIDEOS ?? 500);
const VIDEO_KIB = Number(process.env.BENCH_GALLERY_VIDEO_KIB ?? 2048);
const WITH_CHROMIUM = process.env.BENCH_GALLERY_CHROMIUM !== '0';
const CHROMIUM_SETTLE_S = 10;
const account = { username: 'gallery_bench', email: 'gallery-bench@example.com', password: 'brush-well-7' };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (text) => process.stderr.write(`[gallery] ${text}\n`);
const median = (values) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const max = (values) => (values.length ? Math.max(...values) : NaN);
const ms = (value) => `${value.toFixed(1)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

const createTask = (sim, token, prompt) =>
  api(sim, 'POST', '/api/v1/tasks', { workflow_key: 'text_to_image', params: { prompt, width: '1024', height: '1024' }, asset_bindings: {} }, token);

/** PSS of the app's processes (the host and its WebKit processes: HOME is this run's home), KiB. */
/** PSS (KiB) of the app's processes for this run's home, in all and by process name. */
function treePssOf(home) {
  let kib = 0;
  const byName = {};
  for (const pid of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (!['brushwell', 'WebKitWebProces', 'WebKitNetworkPr'].includes(comm)) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const pss = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
      kib += pss;
      byName[comm] = (byName[comm] ?? 0) + pss;
    } catch {
      // gone or not ours to read
    }
  }
  return { kib, byName };
}

/** The app's web process: a WebKitWebProcess whose HOME is this run's home. */
function webProcessOf(home) {
  for (const pid of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (!comm.startsWith('WebKitWebProces')) continue;
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${home}`)) return Number(pid);
    } catch {
      // gone or not ours to read
    }
  }
  throw new Error('web process not found');
}

function memoryOf(pid) {
  const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN);
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return { rss: field(status, 'VmRSS'), hwm: field(status, 'VmHWM'), pss: field(rollup, 'Pss') };
}

// Runs in the page: records every reload of the task list (see the header).
const INSTRUMENT = `
  if (!window.__galleryBench) {
    const bench = (window.__galleryBench = { polls: [], artifacts: 0, maxCards: 0, parseMs: 0 });
    // Time spent in JSON.parse between a text read of the list and the render after it (the
    // poll parses only what changed).
    const parseJson = JSON.parse;
    JSON.parse = function (text, reviver) {
      if (!bench.inPoll) return parseJson(text, reviver);
      const started = performance.now();
      try {
        return parseJson(text, reviver);
      } finally {
        bench.parseMs += performance.now() - started;
      }
    };
    const original = window.fetch;
    window.fetch = async function (input, init) {
      const url = String(input instanceof Request ? input.url : input);
      const method = (init && init.method) || 'GET';
      if (/\\/artifact$/.test(url)) bench.artifacts += 1;
      const response = await original.call(this, input, init);
      if (!/\\/api\\/v1\\/tasks$/.test(url) || method !== 'GET') return response;
      const answered = performance.now();
      // The list is read as JSON, or (the poll) as bytes that are decoded and parsed only when
      // they changed: "parsed" is when the body was read; what follows a byte read (decoding,
      // parsing) falls in "rendered".
      for (const name of ['json', 'text', 'arrayBuffer']) {
        const read = response[name].bind(response);
        response[name] = async () => {
          const value = await read();
          const parsed = performance.now();
          bench.parseMs = 0;
          bench.inPoll = name !== 'json';
          const head =
            name === 'json'
              ? JSON.stringify(value.slice(0, 3))
              : name === 'text'
                ? value.slice(0, 600)
                : new TextDecoder().decode(new Uint8Array(value, 0, Math.min(600, value.byteLength)));
          // The cache stores the list and notifies its screens in a timer queued after this
          // point; the probe runs in the timer after that one, forces layout, then waits for
          // the next frame to be painted.
          // The first timer runs after the page's own reading of the answer (the microtasks
          // behind this one), the second after the cache's notification and the render it
          // caused; what the forced layout then takes is the engine's style and layout.
          setTimeout(() => {
            const read = performance.now();
            setTimeout(() => {
              bench.inPoll = false;
              const committed = performance.now();
              void document.body.offsetHeight;
              const rendered = performance.now();
              requestAnimationFrame(() => setTimeout(() => {
                bench.polls.push({ answered, parsed, read, committed, rendered, painted: performance.now(), head, parseMs: bench.parseMs });
              }, 0));
            }, 0);
          }, 0);
          return value;
        };
      }
      return response;
    };
  }`;

/**
 * Scrolls the gallery's wall from where it is to its end, one screen at a time (`stepMs`
 * apart), and answers the largest frame gap meanwhile. Runs in the page: the app's through
 * WebDriver, the Chromium shell's from its page script.
 */
const WALL_SCROLL = `
  function scrollWallOnce(stepMs) {
    return new Promise((done) => {
      const wall = document.querySelector('.gallery__wall');
      const started = performance.now();
      let steps = 0;
      let maxCards = 0;
      // The largest gap between two frames while scrolling, with the list reloading every 5 s.
      let frameGap = 0;
      // Gaps over 50 ms, to tell those during a reload from those of the scrolling itself.
      const longGaps = [];
      // Every gap, for the spread the largest stands out of (one stall, or frames that are all slow).
      const gaps = [];
      let lastFrame = performance.now();
      let scrolling = true;
      const frame = (now) => {
        frameGap = Math.max(frameGap, now - lastFrame);
        gaps.push(now - lastFrame);
        if (now - lastFrame > 50) longGaps.push({ from: lastFrame, to: now });
        lastFrame = now;
        if (scrolling) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      const step = () => {
        maxCards = Math.max(maxCards, wall.querySelectorAll('[data-task-id]').length);
        if (wall.scrollTop + wall.clientHeight >= wall.scrollHeight - 1) {
          scrolling = false;
          gaps.sort((a, b) => a - b);
          const spread = {
            median: gaps[Math.floor((gaps.length - 1) / 2)] ?? 0,
            p99: gaps[Math.floor((gaps.length - 1) * 0.99)] ?? 0,
            largest: gaps.slice(-5).reverse(),
            frames: gaps.length,
          };
          done({ steps, maxCards, frameGap, longGaps, spread, seconds: (performance.now() - started) / 1000, height: wall.scrollHeight });
          return;
        }
        wall.scrollTop += wall.clientHeight;
        steps += 1;
        setTimeout(step, stepMs);
      };
      step();
    });
  }`;

function scrollWall(driver) {
  return driver.executeAsyncScript(`${WALL_SCROLL}\n      scrollWallOnce(arguments[0]).then(arguments[1]);`, SCROLL_STEP_MS);
}

/** The spread of a pass's frame gaps: median, 99th percentile and the five largest. */
function spreadText({ median: middle, p99, largest, frames }) {
  return `${frames} gaps, median ${ms(middle)}, p99 ${ms(p99)}, the five largest ${largest.map((gap) => gap.toFixed(0)).join(', ')} ms`;
}

/** The largest gap overlapping a reload (from its answer to its painted render), and the largest elsewhere. */
function gapSplit(scroll, polls) {
  const duringReload = (gap) => polls.some((poll) => gap.from < poll.painted && gap.to > poll.answered);
  const gapOf = (gaps) => Math.max(0, ...gaps.map((gap) => gap.to - gap.from));
  return { reloadGap: gapOf(scroll.longGaps.filter(duringReload)), scrollGap: gapOf(scroll.longGaps.filter((gap) => !duringReload(gap))) };
}

/**
 * The Chromium shell on the same wall, scrolled the same way: the same page instruments, the
 * wall shown for `CHROMIUM_SETTLE_S` first (a few reloads, the first screen's pictures), then
 * one pass down the wall. The page answers { scroll, polls }.
 */
const CHROMIUM_PAGE_SCRIPT = `${INSTRUMENT}
${WALL_SCROLL}
(() => {
  const until = (check) => new Promise((resolve) => { const look = () => (check() ? resolve() : setTimeout(look, 50)); look(); });
  until(() => document.querySelector('.sidebar')).then(async () => {
    location.hash = '#/results';
    await until(() => document.querySelector('.gallery__wall [data-task-id]'));
    await new Promise((resolve) => setTimeout(resolve, ${CHROMIUM_SETTLE_S * 1000}));
    window.__galleryBench.polls.length = 0;
    const scroll = await scrollWallOnce(${SCROLL_STEP_MS});
    window.__benchReport({ scroll, polls: window.__galleryBench.polls.splice(0) });
  });
})();`;

async function chromiumScroll(shell, sim, session) {
  const profile = mkdtempSync(path.join(tmpdir(), 'bw-bench-chromium-'));
  shell.use(sim.url, session);
  const chromium = startChromium(`${shell.origin}/index.html`, profile);
  let timer;
  try {
    return await Promise.race([
      shell.result,
      chromium.failed,
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('the Chromium shell did not finish scrolling the wall')), 600000);
      }),
    ]);
  } finally {
    // A pending limit would keep this process alive for its whole ten minutes after the report.
    clearTimeout(timer);
    await chromium.stop();
    rmSync(profile, { recursive: true, force: true });
  }
}

async function main() {
  log('starting the simulator');
  // The simulator admits the Chromium shell's origin only when told at its start.
  const shell = WITH_CHROMIUM ? await startShellServer({ pageScript: CHROMIUM_PAGE_SCRIPT }) : null;
  const sim = await startGatewaySim({
    args: ['--speed', '20', '--starting-credits', '1000', '--video-kib', String(VIDEO_KIB), ...(shell ? ['--allow-origin', shell.origin] : [])],
  });
  const home = makeHome();
  let service;
  let app;
  try {
    await api(sim, 'POST', '/api/v1/auth/send-otp', { email: account.email, purpose: 'register' });
    await api(sim, 'POST', '/api/v1/auth/register', { ...account, otp_code: await sim.otp(account.email, 'register') });
    const session = await api(sim, 'POST', '/api/v1/auth/login', { account: account.email, password: account.password });
    const token = session.access_token;
    const sample = (await createTask(sim, token, '样张')).id;
    await waitFor(async () => (await api(sim, 'GET', '/api/v1/tasks', undefined, token)).every((t) => t.status === 'succeeded'), {
      what: 'the sample task',
      timeoutMs: 60000,
    });

    log(`filling the gallery with ${TASKS} finished tasks`);
    await sim.stop();
    const resultSize = seedTasks(sim, session.user_id, sample, TASKS - 1);
    await sim.start();
    let chromium = null;
    if (shell) {
      log('the Chromium shell: scrolling the same wall through reloads');
      const own = await api(sim, 'POST', '/api/v1/auth/login', { account: account.email, password: account.password });
      chromium = await chromiumScroll(shell, sim, { user_id: String(own.user_id), access_token: own.access_token, refresh_token: own.refresh_token });
      chromium.split = gapSplit(chromium.scroll, chromium.polls);
      log(`Chromium: largest frame gap ${ms(chromium.scroll.frameGap)}`);
    }
    const listBytes = (await (await fetch(`${sim.url}/api/v1/tasks`, { headers: { Authorization: `Bearer ${token}` } })).text()).length;

    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
    app = await launchApp(service);
    const page = pageOf(app.driver);
    const run = (script, ...args) => app.driver.executeScript(script, ...args);
    await app.driver.manage().setTimeouts({ script: 15 * 60 * 1000 });
    await page.waitForText('返回登录');
    await page.click('返回登录');
    await page.fill('账号', account.email);
    await page.fill('密码', account.password);
    await page.click('登录账号');
    await page.waitForText('开始创作');
    await run(INSTRUMENT);
    // The sidebar has loaded the list by now; the gallery opens on the cached one.
    await waitFor(() => run('return window.__galleryBench.polls.length > 0 || document.querySelector(\'[aria-label$="个新作品待查看"]\') !== null'), {
      what: 'the first task list',
      timeoutMs: 60000,
    });
    const webPid = webProcessOf(home.home);
    const beforeGallery = memoryOf(webPid);

    const open = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const started = performance.now();
      location.hash = '#/results';
      const check = () => {
        if (document.querySelector('.gallery__wall [data-task-id]')) {
          const shown = performance.now();
          requestAnimationFrame(() => setTimeout(() => done({ shown: shown - started, painted: performance.now() - started }), 0));
        } else {
          setTimeout(check, 0);
        }
      };
      check();`);
    log(`gallery open: ${ms(open.shown)}`);
    await sleep(3000);
    const afterOpen = memoryOf(webPid);

    log(`watching reloads of an unchanged list for ${POLL_SECONDS} s`);
    await run('window.__galleryBench.polls.length = 0');
    await sleep(POLL_SECONDS * 1000);
    const unchanged = await run('return window.__galleryBench.polls.splice(0)');

    log(`watching reloads with one new task each for ${POLL_SECONDS} s`);
    const changed = [];
    const deadline = Date.now() + POLL_SECONDS * 1000;
    let previousHead = unchanged.at(-1)?.head;
    let n = 0;
    while (Date.now() < deadline) {
      n += 1;
      await createTask(sim, token, `新任务 ${n}`);
      await sleep(5200);
      for (const poll of await run('return window.__galleryBench.polls.splice(0)')) {
        if (poll.head !== previousHead) changed.push(poll);
        previousHead = poll.head;
      }
    }

    log('scrolling the whole gallery once');
    await run('window.__galleryBench.artifacts = 0; window.__galleryBench.polls.length = 0');
    const scroll = await scrollWall(app.driver);
    // A gap counts as a reload's when it overlaps the time from the answer to its painted render.
    const scrollPolls = await run('return window.__galleryBench.polls.splice(0)');
    const { reloadGap, scrollGap } = gapSplit(scroll, scrollPolls);
    await sleep(3000);
    const afterScroll = memoryOf(webPid);
    const artifacts = await run('return window.__galleryBench.artifacts');
    await sleep(10000);
    const settled = memoryOf(webPid);

    let videoPhase = null;
    if (VIDEOS > 0) {
      log(`adding ${VIDEOS} video works of ${VIDEO_KIB} KiB and scrolling the whole wall again`);
      // One real video task, made only now so that no clip plays during the figures above.
      const upload = await fetch(`${sim.url}/api/v1/assets`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'image/png', 'X-File-Name': 'first-frame.png', 'X-Asset-Kind': 'image' },
        body: 'source image bytes',
      });
      if (!upload.ok) throw new Error(`POST /api/v1/assets: ${upload.status} ${await upload.text()}`);
      const image = await upload.json();
      const sampleVideo = (
        await api(sim, 'POST', '/api/v1/tasks', {
          workflow_key: 'image_to_video',
          params: { prompt: '视频样张', width: '480', height: '832', length: '81' },
          asset_bindings: { source_image: image.id },
        }, token)
      ).id;
      await waitFor(async () => (await api(sim, 'GET', `/api/v1/tasks/${sampleVideo}`, undefined, token)).status === 'succeeded', {
        what: 'the sample video task',
        timeoutMs: 60000,
      });
      const videoSize = seedVideos(sim, session.user_id, sampleVideo, VIDEOS);
      // The newest works come first: they show at the top of the wall once a reload brings them.
      await run('document.querySelector(".gallery__wall").scrollTop = 0');
      await waitFor(() => run('return document.querySelector(\'[data-task-id^="benchvideo_"]\') !== null'), {
        what: 'the video works in the gallery',
        timeoutMs: 60000,
      });
      await sleep(2000);
      const again = await scrollWall(app.driver);
      await sleep(3000);
      videoPhase = { videoSize, steps: again.steps, seconds: again.seconds, tree: treePssOf(home.home) };
    }

    const answerToRendered = (polls) => polls.map((poll) => poll.rendered - poll.answered);
    const answerToPainted = (polls) => polls.map((poll) => poll.painted - poll.answered);
    const answerToParsed = (polls) => polls.map((poll) => poll.parsed - poll.answered);
    const line = (label, polls) =>
      `  ${label.padEnd(34)} n=${String(polls.length).padStart(2)}  read ${ms(median(answerToParsed(polls)))}` +
      `  then JSON.parse ${ms(median(polls.map((poll) => poll.parseMs)))}` +
      `  read to rendered ${ms(median(polls.map((poll) => poll.rendered - poll.parsed)))} (max ${ms(max(polls.map((poll) => poll.rendered - poll.parsed)))};` +
      ` of it: answer ${ms(median(polls.map((poll) => poll.read - poll.parsed)))}, notify and render ${ms(median(polls.map((poll) => poll.committed - poll.read)))},` +
      ` style and layout ${ms(median(polls.map((poll) => poll.rendered - poll.committed)))})` +
      `  rendered ${ms(median(answerToRendered(polls)))} (max ${ms(max(answerToRendered(polls)))})` +
      `  painted ${ms(median(answerToPainted(polls)))} (max ${ms(max(answerToPainted(polls)))})`;
    const report = [
      `Gallery with ${TASKS} finished image tasks (list answer ${(listBytes / 1024 / 1024).toFixed(1)} MiB, result files ${(resultSize / 1024).toFixed(0)} KiB each)`,
      `  opening the gallery: first cards ${ms(open.shown)}, painted ${ms(open.painted)}`,
      'Reload of the task list, from the answer arriving (medians):',
      line('unchanged list', unchanged),
      line('one new task at the top', changed),
      `Web process memory (RSS / PSS):`,
      `  signed in, before the gallery      ${mib(beforeGallery.rss)} / ${mib(beforeGallery.pss)}`,
      `  gallery open                       ${mib(afterOpen.rss)} / ${mib(afterOpen.pss)}`,
      `  after scrolling the whole wall     ${mib(afterScroll.rss)} / ${mib(afterScroll.pss)}   (${scroll.steps} screens in ${scroll.seconds.toFixed(1)} s, at most ${scroll.maxCards} cards in the page, ${artifacts} result downloads)`,
      `  largest frame gap while scrolling through reloads: ${ms(scroll.frameGap)}` +
        ` (during one of the ${scrollPolls.length} reloads ${ms(reloadGap)}, elsewhere ${ms(scrollGap)}; gaps over 50 ms: ${scroll.longGaps.length})`,
      `    its frames: ${spreadText(scroll.spread)}`,
      ...(chromium
        ? [
            `  the Chromium shell on the same wall, scrolled the same way before the app started: largest frame gap ${ms(chromium.scroll.frameGap)}` +
              ` (during one of the ${chromium.polls.length} reloads ${ms(chromium.split.reloadGap)}, elsewhere ${ms(chromium.split.scrollGap)};` +
              ` gaps over 50 ms: ${chromium.scroll.longGaps.length}; ${chromium.scroll.steps} screens in ${chromium.scroll.seconds.toFixed(1)} s)`,
            `    its frames: ${spreadText(chromium.scroll.spread)}`,
          ]
        : []),
      `  10 s later                         ${mib(settled.rss)} / ${mib(settled.pss)}   (peak RSS ${mib(settled.hwm)})`,
      ...(videoPhase
        ? [
            `With ${VIDEOS} video works of ${(videoPhase.videoSize / 1024 / 1024).toFixed(1)} MiB added, the whole wall scrolled again (${videoPhase.steps} screens in ${videoPhase.seconds.toFixed(1)} s):`,
            `  PSS of the app's process tree      ${mib(videoPhase.tree.kib)} (${Object.entries(videoPhase.tree.byName).map(([name, kib]) => `${name} ${mib(kib)}`).join(', ')})`,
          ]
        : []),
    ].join('\n');
    process.stdout.write(`${report}\n`);
    // One line for bench/run.mjs: the page's work from the answer read to the settled render.
    const summary = (polls) => ({
      n: polls.length,
      readMs: median(answerToParsed(polls)),
      workMs: median(polls.map((poll) => poll.rendered - poll.parsed)),
      workMaxMs: max(polls.map((poll) => poll.rendered - poll.parsed)),
    });
    process.stdout.write(`${JSON.stringify({ tasks: TASKS, unchanged: summary(unchanged), changed: summary(changed), frameGapMs: scroll.frameGap, reloadGapMs: reloadGap, scrollGapMs: scrollGap, chromiumFrameGapMs: chromium?.scroll.frameGap ?? null, chromiumReloadGapMs: chromium?.split.reloadGap ?? null, chromiumScrollGapMs: chromium?.split.scrollGap ?? null, videos: VIDEOS, videoTreeMib: videoPhase ? videoPhase.tree.kib / 1024 : null })}\n`);
    if (process.env.BENCH_REPORT) writeFileSync(process.env.BENCH_REPORT, `${report}\n`);
  } finally {
    await app?.quit().catch(() => {});
    await service?.stop();
    home.remove();
    await sim.remove();
    await shell?.close();
  }
}

await main();
