// Starts the real app under WebKitWebDriver and drives its page.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { Builder } from 'selenium-webdriver';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
/**
 * A launcher for the app that WebKitWebDriver starts instead of the binary: it runs the app as
 * its child and writes down its pid and how it ended (128 + n for signal n), which the driver
 * alone never sees. Run with BRUSHWELL_WRAPPED_APP and BRUSHWELL_EXIT_DIR set.
 */
export const EXIT_WRAPPER = `#!/bin/sh
"$BRUSHWELL_WRAPPED_APP" "$@" &
app=$!
echo "$app" > "$BRUSHWELL_EXIT_DIR/pid"
wait "$app"
echo "$?" > "$BRUSHWELL_EXIT_DIR/status.tmp"
mv "$BRUSHWELL_EXIT_DIR/status.tmp" "$BRUSHWELL_EXIT_DIR/status"
`;

/** The build's application id: it names the data folder and every window of the app. */
export const appId = process.env.BRUSHWELL_APP_ID ?? 'io.brushwell.client';
export const appBinary = process.env.BRUSHWELL_APP ?? path.join(root, 'build/host/brushwell');
export const simBinary =
  process.env.BRUSHWELL_SIM ?? path.join(root, 'build/tools/gateway-sim/brushwell-gateway-sim');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export function makeHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'bw-e2e-home-'));
  return {
    home,
    dataDir: path.join(home, '.local/share', appId),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

async function waitFor(check, { timeoutMs = 20000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}
export { waitFor };

function appEnvironment(home, extra) {
  const env = { ...process.env, HOME: home, ...extra };
  // Each run owns its data: never the caller's XDG folders.
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_CACHE_HOME;
  // Never the build's default gateway: whatever listens there on this machine (a simulator
  // left by `make run`) would answer the app. Suites without a simulator get a closed port.
  if (!env.BRUSHWELL_GATEWAY_URL) env.BRUSHWELL_GATEWAY_URL = 'http://127.0.0.1:9';
  // An app pointed at a simulator asks that simulator for updates too (it offers none unless
  // started with --updates), never the build's default endpoint.
  if (env.BRUSHWELL_GATEWAY_URL && !env.BRUSHWELL_UPDATE_ENDPOINT) {
    env.BRUSHWELL_UPDATE_ENDPOINT = `${env.BRUSHWELL_GATEWAY_URL.replace(/\/+$/, '')}/updates/latest.json`;
  }
  return env;
}

/** A WebKitWebDriver service bound to one HOME; each session starts the app anew. */
export async function startDriver({ home, env = {} }) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: appEnvironment(home, env),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      const response = await fetch(`${url}/status`);
      return response.ok;
    },
    { what: 'WebKitWebDriver' },
  );
  return {
    url,
    pid: child.pid,
    stderr: () => stderr,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    },
  };
}

/** `binary` runs another build of the app (an installed package) instead of the default one. */
export async function launchApp(driverService, { binary = appBinary } = {}) {
  const driver = await new Builder()
    .usingServer(driverService.url)
    .withCapabilities({
      browserName: 'Brushwell',
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    })
    .build();
  await waitFor(async () => (await driver.executeScript('return document.readyState')) === 'complete', {
    what: 'the page to load',
  });
  return {
    driver,
    async invoke(command, args) {
      return driver.executeAsyncScript(
        `const [command, args, done] = arguments;
         window.__BRUSHWELL__.invoke(command, args === null ? undefined : args)
           .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
        command,
        args ?? null,
      );
    },
    async quit() {
      await driver.quit();
    },
  };
}

// --- Gateway simulator ----------------------------------------------------------------

/**
 * Starts the gateway simulator on a free port with a fresh data folder and the test
 * helpers enabled. `stop()` and `start()` keep the port and the data, so a test can take
 * the service away and bring it back.
 */
export async function startGatewaySim({ args = [] } = {}) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'bw-e2e-sim-'));
  let child = null;
  let port = 0;
  let output = '';

  async function start() {
    output = '';
    child = spawn(simBinary, ['--port', String(port), '--data', dataDir, '--dev-endpoints', '--strict-refresh', '--quiet', ...args], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    child.stdout.on('data', (chunk) => {
      output += chunk;
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    const listening = await waitFor(() => /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output), {
      what: `the gateway simulator (${output.trim() || 'no output'})`,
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
    dataDir,
    output: () => output,
    start,
    stop,
    /** The one-time code the simulator "mailed" for this address and purpose. */
    async otp(email, purpose) {
      const query = new URLSearchParams({ email, purpose });
      const response = await fetch(`http://127.0.0.1:${port}/dev/otp?${query}`);
      if (!response.ok) throw new Error(`no code for ${email}: ${response.status}`);
      return (await response.json()).code;
    },
    async remove() {
      await stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

/**
 * The usual set-up of a suite: a simulator (started with `simArgs`), a fresh HOME and the
 * app under WebKitWebDriver pointed at that simulator. `close()` ends all of them.
 */
export async function openApp({ simArgs = [] } = {}) {
  const sim = await startGatewaySim({ args: simArgs });
  const home = makeHome();
  const service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
  const app = await launchApp(service);
  return {
    sim,
    home,
    service,
    app,
    page: pageOf(app.driver),
    async close() {
      await app.quit().catch(() => {});
      await service.stop();
      home.remove();
      await sim.remove();
    },
  };
}

// --- Page helpers ---------------------------------------------------------------------
// The automation session does not synthesise pointer or key input for this web view, so
// the helpers act through the page itself, the way React sees user input.

/** Helpers that act on the app's page like a user would. */
export function pageOf(driver) {
  const run = (script, ...args) => driver.executeScript(script, ...args);
  const self = {
    /** The visible text of the page. */
    text: () => run('return document.body.innerText'),
    route: () => run("return location.hash.replace(/^#/, '') || '/'"),
    async waitForText(text, timeoutMs = 20000) {
      return waitFor(async () => (await self.text()).includes(text), { what: `the text "${text}"`, timeoutMs });
    },
    /** Reloads the page and waits until a new document has replaced the old one. */
    async reload() {
      await run('window.__replacedByReload = false; location.reload()');
      await waitFor(
        async () => {
          // While the page navigates, a script may find no document to run in.
          const replaced = await run('return window.__replacedByReload === undefined && document.readyState === "complete"').catch(() => false);
          return replaced === true;
        },
        { what: 'the page to reload' },
      );
    },
    async waitForRoute(route, timeoutMs = 20000) {
      return waitFor(async () => (await self.route()) === route, { what: `the route ${route}`, timeoutMs });
    },
    /** Clicks the enabled button (or link) whose text is exactly `name`, optionally inside `within`. */
    async click(name, within = 'body') {
      const clicked = await run(
        `const [name, within] = arguments;
         const scope = document.querySelector(within);
         const candidates = scope ? [...scope.querySelectorAll('button, a')] : [];
         const target = candidates.find((el) => el.textContent.trim() === name && !el.disabled);
         if (!target) return false;
         target.click();
         return true;`,
        name,
        within,
      );
      if (!clicked) throw new Error(`no enabled button "${name}" in ${within}`);
    },
    async waitToClick(name, within = 'body', timeoutMs = 20000) {
      await waitFor(
        async () => {
          try {
            await self.click(name, within);
            return true;
          } catch {
            return false;
          }
        },
        { what: `an enabled "${name}"`, timeoutMs },
      );
    },
    /** Types into the box labelled `label`, replacing its text. */
    async fill(label, value) {
      const filled = await run(
        `const [label, value] = arguments;
         const caption = [...document.querySelectorAll('label')].find((el) => el.textContent.trim() === label);
         const box = caption && document.getElementById(caption.htmlFor);
         if (!box) return false;
         const proto = box instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
         Object.getOwnPropertyDescriptor(proto, 'value').set.call(box, value);
         box.dispatchEvent(new Event('input', { bubbles: true }));
         return true;`,
        label,
        value,
      );
      if (!filled) throw new Error(`no box labelled "${label}"`);
    },
    /** Drops files (as a file:// URI list) on the element matched by `selector`. */
    async dropFiles(selector, paths) {
      const dropped = await run(
        `const [selector, uris] = arguments;
         const target = document.querySelector(selector);
         if (!target) return false;
         const data = new DataTransfer();
         data.setData('text/uri-list', uris.join('\\r\\n'));
         for (const type of ['dragenter', 'dragover', 'drop']) {
           target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
         }
         return true;`,
        selector,
        paths.map((file) => pathToFileURL(file).href),
      );
      if (!dropped) throw new Error(`nothing matches ${selector}`);
    },
  };
  return self;
}

/** A JSON call to the simulator's API as a test's own client; answers the parsed body (null when empty). */
export async function simApi(sim, method, route, body, token) {
  const response = await fetch(`${sim.url}${route}`, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
  return text === '' ? null : JSON.parse(text);
}

/** Registers `account` through the app's sign-up form, with the simulator's one-time code. */
export async function registerInApp(page, sim, account) {
  await page.waitForText('注册账号');
  await page.fill('用户名', account.username);
  await page.fill('邮箱', account.email);
  await page.fill('密码', account.password);
  await page.click('发送验证码');
  await page.waitForText('验证码已发送。');
  await page.fill('验证码', await sim.otp(account.email, 'register'));
  await page.click('注册账号');
  await page.waitForRoute('/workbench');
  await page.waitForText('开始创作');
}
