// Starts the real app under WebKitWebDriver and drives its page.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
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
    dataDir: path.join(home, '.local/share', process.env.BRUSHWELL_APP_ID ?? 'io.brushwell.client'),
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
    stderr: () => stderr,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    },
  };
}

export async function launchApp(driverService) {
  const driver = await new Builder()
    .usingServer(driverService.url)
    .withCapabilities({
      browserName: 'Brushwell',
      'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation'] },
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
