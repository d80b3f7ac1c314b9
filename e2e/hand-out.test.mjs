// Handing a work to other applications, with real input and real desktop peers: the viewer's
// 复制图片 and Ctrl+C put the picture on the clipboard (read back by xclip, another process),
// and a card dragged with the real pointer onto a GTK drop target in another process arrives
// there as the work's file under its bare name.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { appId, openApp, registerInApp, simApi, waitFor } from './harness.mjs';
import { activate, desktopOf, findWindow, sleep, xdotool } from './desktopInput.mjs';

const exec = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dropTargetBinary = process.env.BRUSHWELL_DROP_TARGET ?? path.join(root, 'build/e2e/desktop/bw-drop-target');

const account = {
  username: `handout_${process.pid}`,
  email: `handout${process.pid}@example.com`,
  password: 'brush-well-7',
};

async function clipboard(type) {
  const { stdout } = await exec('xclip', ['-selection', 'clipboard', '-t', type, '-o'], { encoding: 'buffer', maxBuffer: 64 << 20 });
  return stdout;
}

async function clearClipboard() {
  const child = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end('nothing yet');
  await new Promise((resolve) => child.once('exit', resolve));
}

/** Width x height of a picture, as a real decoder reads it. */
async function pictureSize(bytes) {
  const child = spawn('identify', ['-format', '%wx%h', '-'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (chunk) => (out += chunk));
  child.stdin.end(bytes);
  const code = await new Promise((resolve) => child.once('exit', resolve));
  assert.equal(code, 0, 'the picture decodes');
  return out.trim();
}

/** The bw-drop-target window, kept above the others; resolves once it is shown. */
async function startDropTarget() {
  const child = spawn(dropTargetBinary, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  await waitFor(() => output.includes('ready'), { what: 'the drop target window' });
  const windowId = await findWindow('^bw-drop-target$');
  return {
    windowId,
    drops: () => output.split('\n').filter((line) => line.startsWith('drop')),
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

async function windowCentre(windowId) {
  const geometry = await xdotool('getwindowgeometry', '--shell', windowId);
  const f = Object.fromEntries(geometry.split('\n').map((line) => line.split('=')));
  return { x: Number(f.X) + Math.round(Number(f.WIDTH) / 2), y: Number(f.Y) + Math.round(Number(f.HEIGHT) / 2) };
}

/** Presses on `from`, moves there in small steps as a hand does, and lets go on `to`. */
async function dragWithPointer(from, to, { steps = 16 } = {}) {
  await xdotool('mousemove', '--sync', from.x, from.y);
  await sleep(150);
  await xdotool('mousedown', 1);
  await sleep(150);
  for (let i = 1; i <= 3; i += 1) {
    await xdotool('mousemove', from.x + i * 5, from.y + i * 5);
    await sleep(50);
  }
  for (let i = 1; i <= steps; i += 1) {
    await xdotool('mousemove', Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
    await sleep(50);
  }
  await xdotool('mousemove', to.x + 1, to.y + 1);
  await sleep(150);
  await xdotool('mousemove', to.x, to.y);
  await sleep(250);
  await xdotool('mouseup', 1);
}

describe('handing a work to other applications: copy a picture, drag a work out', () => {
  let opened;
  let sim;
  let app;
  let page;
  let desk;
  let token;
  let work;
  let workBytes;
  const run = (script, ...args) => app.driver.executeScript(script, ...args);
  const api = (method, route, body) => simApi(sim, method, route, body, token);
  const viewerTask = () => run(`return document.querySelector('[data-viewer-task]')?.dataset.viewerTask ?? null`);
  const cacheDir = () => path.join(opened.home.home, '.cache', appId, 'works');

  before(async () => {
    opened = await openApp();
    ({ sim, app, page } = opened);
    await registerInApp(page, sim, account);
    token = (await api('POST', '/api/v1/auth/login', { account: account.email, password: account.password })).access_token;
    const created = await api('POST', '/api/v1/tasks', {
      workflow_key: 'text_to_image',
      params: { prompt: '湖边的一棵红枫', width: '512', height: '384' },
      asset_bindings: {},
    });
    work = await waitFor(
      async () => (await api('GET', '/api/v1/tasks')).find((task) => task.id === created.id && task.status === 'succeeded'),
      { what: 'the task to finish', timeoutMs: 120000, intervalMs: 500 },
    );
    const response = await fetch(`${sim.url}/api/v1/tasks/${encodeURIComponent(work.id)}/artifact`, { headers: { Authorization: `Bearer ${token}` } });
    assert.ok(response.ok);
    workBytes = Buffer.from(await response.arrayBuffer());
    await run("location.hash = '#/results'");
    await page.waitForRoute('/results');
    await waitFor(() => run(`return !!document.querySelector('[data-task-id="${work.id}"] .result-card__picture[data-shown]')`), {
      what: 'the finished card with its picture',
      timeoutMs: 30000,
    });
    const win = await findWindow('^Brushwell');
    await activate(win);
    desk = desktopOf(app.driver, win);
  });

  after(async () => {
    await opened?.close();
  });

  // The name saving proposes for this work: the simulator names results plainly.
  const bareName = () => path.basename(work.result_asset.file_name);

  test('复制图片 and Ctrl+C put the picture on the clipboard as PNG and as the work file', async () => {
    await desk.click(`[data-task-id="${work.id}"]`);
    await waitFor(async () => (await viewerTask()) === work.id, { what: 'the viewer' });
    await run(`window.__bwNotices = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('.brief-notice')) {
          if (!window.__bwNotices.includes(el.textContent)) window.__bwNotices.push(el.textContent);
        }
      }).observe(document.body, { childList: true, subtree: true });`);

    await clearClipboard();
    await desk.clickButton('复制图片', { within: '[role="dialog"]' });
    await waitFor(() => run(`return window.__bwNotices.includes('已复制图片')`), { what: 'the 已复制图片 notice' });
    const targets = (await clipboard('TARGETS')).toString().split('\n');
    assert.ok(targets.includes('image/png'), `image/png among ${targets}`);
    assert.ok(targets.includes('text/uri-list'), `text/uri-list among ${targets}`);
    const size = await pictureSize(workBytes);
    assert.equal(await pictureSize(await clipboard('image/png')), size);
    const uri = (await clipboard('text/uri-list')).toString().split(/\r?\n/).find((line) => line.startsWith('file://'));
    const file = fileURLToPath(uri);
    assert.equal(path.basename(file), bareName());
    assert.ok(file.startsWith(cacheDir() + path.sep), `${file} lies in the app's cache folder`);
    assert.deepEqual(readFileSync(file), workBytes);

    // The real keys, with nothing selected and no text box focused.
    await clearClipboard();
    await run('window.__bwNotices = []');
    await desk.key('ctrl+c');
    await waitFor(() => run(`return window.__bwNotices.includes('已复制图片')`), { what: 'the notice after Ctrl+C' });
    assert.equal(await pictureSize(await clipboard('image/png')), size);

    await desk.key('Escape');
    await waitFor(async () => (await viewerTask()) === null, { what: 'the viewer to close' });
  });

  test('a card dragged onto another application arrives there as the work file, written once', async () => {
    const target = await startDropTarget();
    try {
      await xdotool('windowmove', '--sync', target.windowId, 1560, 760);
      const to = await windowCentre(target.windowId);
      const from = await desk.centreOf(`[data-task-id="${work.id}"]`);
      await dragWithPointer(from, to);
      const [drop] = await waitFor(() => target.drops().length === 1 && target.drops(), { what: 'the drop in the other application' });
      const [, size, file] = drop.match(/^drop (-?\d+) (.+)$/) ?? [];
      assert.equal(Number(size), workBytes.length, drop);
      assert.equal(path.basename(file), bareName());
      assert.ok(file.startsWith(cacheDir() + path.sep), `${file} lies in the app's cache folder`);
      assert.deepEqual(readFileSync(file), workBytes);
      const written = statSync(file).mtimeMs;

      // The next drag hands the same file over, not a new copy.
      await sleep(50);
      await dragWithPointer(await desk.centreOf(`[data-task-id="${work.id}"]`), to);
      const drops = await waitFor(() => target.drops().length === 2 && target.drops(), { what: 'the second drop' });
      assert.equal(drops[1], drop);
      assert.equal(statSync(file).mtimeMs, written);
      // Neither drag opened the viewer: a drag is not a click.
      assert.equal(await viewerTask(), null);

      // Dropped back inside the window, the drag stays the page's own: no file is handed over
      // as a drop from another application, and the page stays where it is.
      await run(`window.__bwNative = [];
        const native = window.__BRUSHWELL_NATIVE__;
        const emit = native.emit.bind(native);
        native.emit = (event, payload) => { window.__bwNative.push(event + payload); emit(event, payload); };`);
      const inside = await desk.centreOf(`[data-task-id="${work.id}"]`);
      await dragWithPointer(inside, { x: inside.x + 40, y: inside.y + 300 });
      await sleep(500);
      // (GTK may still tell the host's drop target that a drag left it; it never entered.)
      const handed = await run(`return window.__bwNative.filter((event) => event.startsWith('file-drop') || /"(enter|motion)"/.test(event))`);
      assert.deepEqual(handed, []);
      assert.equal(await page.route(), '/results');
      assert.equal(target.drops().length, 2);

      // The viewer's picture, shown whole, drags out the same file.
      await desk.click(`[data-task-id="${work.id}"]`);
      await waitFor(async () => (await viewerTask()) === work.id, { what: 'the viewer' });
      await dragWithPointer(await desk.centreOf('[role="dialog"] .viewer__picture'), to);
      const fromViewer = await waitFor(() => target.drops().length === 3 && target.drops(), { what: 'the drop from the viewer' });
      assert.equal(fromViewer[2], drop);
      assert.equal(await viewerTask(), work.id);
    } finally {
      await target.stop();
    }
  });
});
