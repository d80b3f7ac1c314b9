// Real X input for end-to-end tests: the pointer and the keyboard as a person uses them,
// through xdotool in the test desktop (which has a window manager). Positions come from the
// page (getBoundingClientRect) plus the view's offset on the screen, read once from a real
// pointer event.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { appId, waitFor } from './harness.mjs';

const run = promisify(execFile);

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args.map(String));
  return stdout.trim();
}

const shots = process.env.BRUSHWELL_SCREENSHOTS ?? path.join(tmpdir(), 'brushwell-shots');

/** The whole test screen, saved for a person to look at afterwards; answers the file. */
export async function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  const file = path.join(shots, `${name}.png`);
  await run('import', ['-window', 'root', file]);
  return file;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** What `read` answers once it has stayed the same for a second (at most 15 s). */
export async function settled(read) {
  let last = JSON.stringify(await read());
  let since = Date.now();
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline && Date.now() - since < 1000) {
    await sleep(100);
    const now = JSON.stringify(await read());
    if (now !== last) {
      last = now;
      since = Date.now();
    }
  }
  return JSON.parse(last);
}

/** The ids of the visible windows whose name matches `pattern`, oldest first. */
export async function visibleWindows(pattern) {
  return (await xdotool('search', '--onlyvisible', '--name', pattern).catch(() => '')).split('\n').filter(Boolean);
}

/** The X window id of the top-level window whose title matches `pattern` (a regular expression). */
export async function findWindow(pattern, timeoutMs = 20000) {
  return waitFor(async () => (await visibleWindows(pattern)).at(-1), { what: `a window named ${pattern}`, timeoutMs });
}

export async function activate(windowId) {
  await xdotool('windowactivate', '--sync', windowId).catch(() => xdotool('windowfocus', '--sync', windowId));
}

/** Pointer and keyboard on one app page. */
export function desktopOf(driver, windowId) {
  const script = (source, ...args) => driver.executeScript(source, ...args);
  let offset = null;

  const self = {
    windowId,
    /** Where the page's (0, 0) lies on the screen, measured with one real pointer move. */
    async viewOffset() {
      if (offset) return offset;
      const geometry = await xdotool('getwindowgeometry', '--shell', windowId);
      const fields = Object.fromEntries(geometry.split('\n').map((line) => line.split('=')));
      const probe = { x: Number(fields.X) + Math.round(Number(fields.WIDTH) / 2), y: Number(fields.Y) + Math.round(Number(fields.HEIGHT) / 2) };
      await script(`window.__bwPointer = null;
        addEventListener('mousemove', (e) => { window.__bwPointer = { x: e.clientX, y: e.clientY }; }, { once: true, capture: true });`);
      await xdotool('mousemove', '--sync', probe.x - 3, probe.y - 3);
      await xdotool('mousemove', '--sync', probe.x, probe.y);
      const seen = await waitFor(() => script('return window.__bwPointer'), { what: 'a real pointer event in the page' });
      // The first event may be the move to the pre-point; read it again after a second move.
      await script(`addEventListener('mousemove', (e) => { window.__bwPointer = { x: e.clientX, y: e.clientY }; }, { capture: true });`);
      await xdotool('mousemove', '--sync', probe.x + 1, probe.y + 1);
      await xdotool('mousemove', '--sync', probe.x, probe.y);
      const last = await waitFor(async () => {
        const point = await script('return window.__bwPointer');
        return point && point !== seen && point.x !== undefined && point;
      }, { what: 'the pointer probe' });
      offset = { x: probe.x - last.x, y: probe.y - last.y };
      return offset;
    },
    /** The screen point at the centre of the first element matched by `selector` (scrolled into view). */
    async centreOf(selector, { index = 0, text } = {}) {
      await waitFor(
        () =>
          script(
            `const [selector, index, text] = arguments;
             let list = [...document.querySelectorAll(selector)];
             if (text !== null) list = list.filter((el) => el.textContent.trim() === text && !el.disabled);
             const el = list[index];
             if (!el) return null;
             el.scrollIntoView({ block: 'center', inline: 'center' });
             const r = el.getBoundingClientRect();
             if (r.width === 0 || r.height === 0) return null;
             return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
            selector,
            index,
            text ?? null,
          ),
        { what: `an element ${selector}${text ? ` "${text}"` : ''}` },
      );
      // Let a smooth scroll settle before the point is used.
      await sleep(150);
      const settled = await script(
        `const [selector, index, text] = arguments;
         let list = [...document.querySelectorAll(selector)];
         if (text !== null) list = list.filter((el) => el.textContent.trim() === text && !el.disabled);
         const r = list[index].getBoundingClientRect();
         return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
        selector,
        index,
        text ?? null,
      );
      const { x, y } = await self.viewOffset();
      return { x: Math.round(settled.x + x), y: Math.round(settled.y + y) };
    },
    async moveTo(point) {
      await xdotool('mousemove', '--sync', point.x, point.y);
    },
    /** A real click (button 1, or 3 for the context menu) on the element's centre. */
    async click(selector, options = {}) {
      const point = await self.centreOf(selector, options);
      await self.moveTo(point);
      await sleep(30);
      await xdotool('click', options.button ?? 1);
      return point;
    },
    /** Clicks the enabled button whose text is exactly `name`. */
    clickButton(name, options = {}) {
      return self.click(options.within ? `${options.within} button` : 'button', { ...options, text: name });
    },
    /**
     * Clicks the box labelled `label` and types `text` into it, at `cps` characters a second,
     * then waits `thenMs` as a hand does on its way to the next box (the next click goes
     * straight after: keys the page has not taken by then land in the wrong box).
     */
    async typeInto(label, text, { cps = 30, thenMs = 300 } = {}) {
      const id = await waitFor(
        () =>
          script(
            `const caption = [...document.querySelectorAll('label')].find((el) => el.textContent.trim() === arguments[0]);
             return caption && caption.htmlFor;`,
            label,
          ),
        { what: `a box labelled ${label}` },
      );
      await self.click(`[id="${id}"]`);
      await self.type(text, { cps });
      await sleep(thenMs);
    },
    async type(text, { cps = 30 } = {}) {
      await xdotool('type', '--delay', Math.round(1000 / cps), text);
    },
    async key(...keys) {
      for (const name of keys) await xdotool('key', '--clearmodifiers', name);
    },
  };
  return self;
}

/** Starts the test drag source offering `offer` ({file} | {uri} | {text}); resolves once shown. */
export async function startDragSource(binary, offer) {
  const [flag, value] = offer.file ? ['--file', offer.file] : offer.uri ? ['--uri', offer.uri] : ['--text', offer.text];
  const child = spawn(binary, [flag, value], { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
  });
  await waitFor(() => output.includes('ready'), { what: 'the drag source window' });
  const windowId = await findWindow('^bw-drag-source$');
  return {
    windowId,
    output: () => output,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

/** Drags from the centre of window `sourceId` to the screen point `to`, as a hand would. */
export async function dragFromWindow(sourceId, to, { steps = 12 } = {}) {
  const geometry = await xdotool('getwindowgeometry', '--shell', sourceId);
  const f = Object.fromEntries(geometry.split('\n').map((line) => line.split('=')));
  const from = { x: Number(f.X) + Math.round(Number(f.WIDTH) / 2), y: Number(f.Y) + Math.round(Number(f.HEIGHT) / 2) };
  await xdotool('mousemove', '--sync', from.x, from.y);
  await sleep(100);
  await xdotool('mousedown', 1);
  await sleep(100);
  // Past the drag threshold first, then on to the target in small moves.
  for (let i = 1; i <= 3; i += 1) {
    await xdotool('mousemove', from.x + i * 6, from.y + i * 6);
    await sleep(40);
  }
  for (let i = 1; i <= steps; i += 1) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
    const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
    await xdotool('mousemove', x, y);
    await sleep(50);
  }
  // A last small move over the target: drop targets answer on motion.
  await xdotool('mousemove', to.x + 1, to.y + 1);
  await sleep(150);
  await xdotool('mousemove', to.x, to.y);
  await sleep(250);
}

export async function release() {
  await xdotool('mouseup', 1);
}

/** The X window id of a shown dialog window of the app (the GTK file dialogs). */
export async function findDialog(timeoutMs = 20000) {
  return waitFor(
    async () => {
      const { stdout } = await run('xprop', ['-root', '_NET_CLIENT_LIST']);
      for (const id of stdout.match(/0x[0-9a-f]+/g) ?? []) {
        const { stdout: props } = await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE', 'WM_CLASS']).catch(() => ({ stdout: '' }));
        if (props.includes('_NET_WM_WINDOW_TYPE_DIALOG') && props.includes(`"${appId}"`)) return id;
      }
      return null;
    },
    { what: 'a dialog window of the app', timeoutMs },
  );
}
