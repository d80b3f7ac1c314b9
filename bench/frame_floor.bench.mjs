// The floor under the frame-gap row: a plain wall of pictures (rounded boxes, one picture each,
// nothing else) paged through one screen every 60 ms, the way the gallery bench pages the app's
// wall, in a bare WebKitGTK window (bench/bare_page.cpp) and in the Chromium shell's browser.
// No app code runs here: what this wall costs per frame is what the engine and the desktop
// cost, whatever the page.
//
//   scripts/with-desktop.sh node bench/frame_floor.bench.mjs
//
// Settings: BENCH_FLOOR_ROUNDS (runs per contender, taking turns; default 2), BENCH_FLOOR_SCREENS
// (screens paged per run; default 150), BENCH_CHROMIUM (the browser; BENCH_FLOOR_CHROMIUM=0 leaves
// it out). Prints a report and, last, one JSON line.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, chromiumFlags } from './chromiumShell.mjs';
import { rgbPng } from './png.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const buildDir = path.resolve(root, process.env.BUILD_DIR ?? 'build');
const ROUNDS = Number(process.env.BENCH_FLOOR_ROUNDS ?? 2);
const SCREENS = Number(process.env.BENCH_FLOOR_SCREENS ?? 150);
const WITH_CHROMIUM = process.env.BENCH_FLOOR_CHROMIUM !== '0';
// Pictures a little larger than a card's box, as the app's cards draw theirs; six of them, so
// the engine decodes each once and the run measures frames, not decoding.
const SIDE = 320;
const PICTURES = 6;
const CARDS = 600;

/** An opaque RGB PNG with a pattern that does not compress away. */
function picture(seed) {
  const row = 1 + SIDE * 3;
  const raw = Buffer.alloc(row * SIDE);
  let noise = seed * 7919 + 1;
  for (let y = 0; y < SIDE; y += 1) {
    for (let x = 0; x < SIDE; x += 1) {
      noise = (noise * 1103515245 + 12345) & 0x7fffffff;
      const at = y * row + 1 + x * 3;
      raw[at] = (seed * 40 + x / 2 + (noise & 15)) & 255;
      raw[at + 1] = (seed * 90 + y / 2) & 255;
      raw[at + 2] = ((x ^ y) / 4 + seed * 20) & 255;
    }
  }
  return rgbPng(SIDE, raw);
}

function page() {
  const cards = Array.from({ length: CARDS }, (_, i) => `<div class="card"><img src="/p${i % PICTURES}.png" alt=""></div>`).join('');
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>Frame floor</title><style>
html, body { margin: 0; height: 100%; background: #f4f5f7; }
#wall { height: 100%; overflow: auto; }
#grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(260px, 1fr)); gap: 20px; padding: 24px; }
.card { aspect-ratio: 1; border-radius: 22px; overflow: hidden; border: 1px solid #e3e5e9; background: #fff; }
.card img { display: block; width: 100%; height: 100%; object-fit: cover; }
</style></head><body><div id="wall"><div id="grid">${cards}</div></div><script>
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const wall = document.getElementById('wall');
async function page(screens) {
  for (let i = 0; i < screens; i += 1) { wall.scrollTop += wall.clientHeight; await sleep(60); }
}
setTimeout(async () => {
  // One pass to have every picture decoded, then back to the top and a pause.
  await page(40);
  wall.scrollTop = 0;
  await sleep(1500);
  const gaps = [];
  let last = 0;
  let running = true;
  const frame = (t) => { if (last) gaps.push(t - last); last = t; if (running) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  await page(${SCREENS});
  running = false;
  fetch('/result', { method: 'POST', body: JSON.stringify(gaps) });
}, 2000);
</script></body></html>`;
}

/** Serves the wall; answers its URL, a promise of the next run's frame gaps, and close(). */
async function serve() {
  const pictures = Array.from({ length: PICTURES }, (_, i) => picture(i));
  let deliver = () => {};
  const server = createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/result') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        response.end('ok');
        deliver(JSON.parse(body));
      });
      return;
    }
    const match = /^\/p(\d+)\.png$/.exec(request.url ?? '');
    if (match && Number(match[1]) < PICTURES) {
      response.setHeader('Content-Type', 'image/png');
      response.setHeader('Cache-Control', 'max-age=3600');
      response.end(pictures[Number(match[1])]);
      return;
    }
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end(page());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    next: () => new Promise((resolve) => (deliver = resolve)),
    close: () => server.close(),
  };
}

async function runOnce(server, contender) {
  const profile = mkdtempSync(path.join(tmpdir(), 'brushwell-floor-'));
  // Its own process group, so the browser's helpers stop with it.
  const options = { stdio: 'ignore', detached: true };
  const child =
    contender === 'bare'
      ? spawn(path.join(buildDir, 'bench/bare_page'), [server.url], options)
      : spawn(CHROMIUM, [...chromiumFlags(profile), `--app=${server.url}`], options);
  const gone = new Promise((resolve) => child.once('exit', resolve));
  const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error(`${contender}: no result in 120 s`)), 120000).unref());
  try {
    return await Promise.race([server.next(), gone.then((code) => Promise.reject(new Error(`${contender} exited (${code})`))), timeout]);
  } finally {
    const signal = (name) => {
      try {
        process.kill(-child.pid, name);
      } catch {
        // Already gone.
      }
    };
    signal('SIGTERM');
    await Promise.race([gone, new Promise((resolve) => setTimeout(resolve, 5000))]);
    signal('SIGKILL');
    await new Promise((resolve) => setTimeout(resolve, 300));
    rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

function summary(gaps) {
  const sorted = [...gaps].sort((a, b) => a - b);
  return {
    frames: sorted.length,
    medianMs: sorted[sorted.length >> 1],
    p95Ms: sorted[Math.floor(sorted.length * 0.95)],
    maxMs: sorted.at(-1),
    over50: sorted.filter((gap) => gap > 50).length,
  };
}

async function main() {
  const server = await serve();
  const runs = { bare: [], chromium: [] };
  try {
    for (let round = 0; round < ROUNDS; round += 1) {
      runs.bare.push(summary(await runOnce(server, 'bare')));
      if (WITH_CHROMIUM) runs.chromium.push(summary(await runOnce(server, 'chromium')));
    }
  } finally {
    server.close();
  }
  const f = (ms) => `${Math.round(ms)}`;
  const line = (name, list) =>
    `  ${name}: ${list.map((r) => `largest ${f(r.maxMs)} ms (median ${f(r.medianMs)}, p95 ${f(r.p95Ms)}; over 50 ms: ${r.over50} of ${r.frames})`).join('; ')}`;
  const report = [
    `Frame floor: a plain wall of ${CARDS} pictures (${SIDE}×${SIDE} PNGs, rounded boxes, nothing else), ${SCREENS} screens paged one every 60 ms, ${ROUNDS} runs each, taking turns`,
    line('bare WebKitGTK window', runs.bare),
    ...(WITH_CHROMIUM ? [line('Chromium', runs.chromium)] : []),
  ];
  process.stdout.write(`${report.join('\n')}\n`);
  const worst = (list) => (list.length ? Math.max(...list.map((r) => r.maxMs)) : null);
  process.stdout.write(`${JSON.stringify({ bareMaxMs: worst(runs.bare), chromiumMaxMs: worst(runs.chromium), runs })}\n`);
}

await main();
