// Quitting the real app while work is in flight: Ctrl+Q, closing the window from the window
// manager and `process.exit` during a 1 GiB upload, and Ctrl+Q during a 200 MiB save, each
// end the process with status 0 (the save leaving either the whole file or nothing); a kill
// during a save leaves the old file and nothing beside it; a quit during a token renewal
// stores the renewed session before the app ends.
//
// WebKitWebDriver starts the app, so it would see the exit status alone: the app is started
// through a small wrapper that runs it as its own child and writes down how it ended. Keys
// and the window's close go through the X server (xdotool) to the desktop of
// scripts/with-desktop.sh, whose window manager closes windows on Alt+F4.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { EXIT_WRAPPER, appBinary, launchApp, makeHome, startDriver, waitFor } from './harness.mjs';

const run = promisify(execFile);

/**
 * A gateway that reads the upload slowly (about 40 MiB/s, so 1 GiB takes far longer than any
 * test) and never answers: the upload stays in flight, and its progress keeps arriving.
 */
async function startSlowGateway() {
  const sockets = new Set();
  let receivedBytes = 0;
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    let budget = 0;
    const refill = setInterval(() => {
      budget = 4 << 20;
      socket.resume();
    }, 100);
    socket.on('close', () => clearInterval(refill));
    socket.on('data', (chunk) => {
      receivedBytes += chunk.length;
      budget -= chunk.length;
      if (budget <= 0) socket.pause();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    receivedBytes: () => receivedBytes,
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/**
 * A gateway whose token renewal answers `delayMs` after the request with a new session, as a
 * gateway with single-use refresh tokens would: the old one is spent once the request is in.
 */
async function startSlowRefreshGateway(delayMs, renewed) {
  const received = [];
  const server = createHttpServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      received.push({ method: request.method, path: request.url, body: Buffer.concat(chunks).toString('utf8') });
      setTimeout(() => {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(renewed));
      }, delayMs);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    received,
    async stop() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

/**
 * Starts the app through the wrapper; `exit()` waits for the app to end and answers its status,
 * `close()` ends the app if it still runs and removes what the run left.
 */
async function startApp(work, env = {}, { home = makeHome(), keepHome = false } = {}) {
  const exitDir = mkdtempSync(path.join(work, 'exit-'));
  const service = await startDriver({
    home: home.home,
    env: { BRUSHWELL_WRAPPED_APP: appBinary, BRUSHWELL_EXIT_DIR: exitDir, ...env },
  });
  const app = await launchApp(service, { binary: path.join(work, 'brushwell-wrapper') });
  const pid = Number(readFileSync(path.join(exitDir, 'pid'), 'utf8'));
  const statusFile = path.join(exitDir, 'status');
  let ended = false;
  let closed = false;
  return {
    ...app,
    home,
    pid,
    /** Runs `script` in the page without waiting for the work it starts. */
    start: (script, ...args) => app.driver.executeScript(script, ...args),
    async exit() {
      await waitFor(() => existsSync(statusFile), { timeoutMs: 30000, what: 'the app to end' });
      ended = true;
      return Number(readFileSync(statusFile, 'utf8'));
    },
    async close() {
      if (closed) return;
      closed = true;
      if (!ended && !existsSync(statusFile)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      // The session's browser is gone; the driver may answer that with an error.
      await Promise.race([app.quit().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 5000))]);
      await service.stop();
      if (!keepHome) home.remove();
    },
  };
}

/** The app's main window, raised and focused so that keys reach it. */
async function focusWindowOf(pid) {
  const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)], {
    timeout: 30000,
  });
  const window = stdout.trim().split('\n').pop();
  await run('xdotool', ['windowactivate', '--sync', window], { timeout: 30000 });
  return window;
}

/** Whether process `pid` holds a file open in `folder`: a save being written there, named or not. */
function writesIn(pid, folder) {
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        return path.dirname(readlinkSync(`/proc/${pid}/fd/${fd}`).replace(/ \(deleted\)$/, '')) === folder;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

const SAVE_200_MIB = `const bytes = new Uint8Array(200 * 1024 * 1024);
  bytes.fill(7);
  window.__BRUSHWELL__.invoke('save_download_file', { fileName: 'saved.bin', bytes }).catch(() => {});`;

const press = (keys) => run('xdotool', ['key', '--clearmodifiers', keys], { timeout: 30000 });

const UPLOAD = `const [gatewayUrl, filePath] = arguments;
  window.__BRUSHWELL__.invoke('upload_asset_native', {
    gatewayUrl, accessToken: 'tok', filePath, fileNameOverride: 'big.mov', assetKind: 'video',
  }).catch(() => {});`;

describe('quitting with work in flight', () => {
  let work;
  let bigFile;
  let gateway;

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), 'bw-e2e-shutdown-'));
    writeFileSync(path.join(work, 'brushwell-wrapper'), EXIT_WRAPPER);
    chmodSync(path.join(work, 'brushwell-wrapper'), 0o755);
    bigFile = path.join(work, 'big.mov');
    writeFileSync(bigFile, '');
    truncateSync(bigFile, 1024 ** 3); // 1 GiB, sparse
  });

  after(() => {
    rmSync(work, { recursive: true, force: true });
  });

  const quitters = {
    'Ctrl+Q': async (app) => {
      await focusWindowOf(app.pid);
      await press('ctrl+q');
    },
    'closing the window': async (app) => {
      await focusWindowOf(app.pid);
      await press('alt+F4');
    },
    'process.exit': async (app) => {
      // The app may be gone before the driver hears back from the page.
      await app.start("window.__BRUSHWELL__.invoke('process.exit', { code: 0 }).catch(() => {});").catch(() => {});
    },
  };

  for (const [how, quit] of Object.entries(quitters)) {
    test(`${how} during a 1 GiB upload ends with status 0`, async () => {
      gateway = await startSlowGateway();
      const answers = path.join(work, 'folder-answer.json');
      writeFileSync(answers, JSON.stringify([work, bigFile]));
      const app = await startApp(work, {
        BRUSHWELL_SCRIPTED_DIALOGS: answers,
        BRUSHWELL_GATEWAY_URL: gateway.url,
        BRUSHWELL_UPDATE_ENDPOINT: 'http://127.0.0.1:9/updates/latest.json',
      });
      try {
        // A state file written before the quit.
        assert.deepEqual(await app.invoke('choose_default_download_dir'), { ok: true, value: work });
        // The file to upload is one the user chose.
        assert.deepEqual(await app.invoke('pick_file', { title: '视频', accept: [] }), { ok: true, value: bigFile });
        await app.start(UPLOAD, gateway.url, bigFile);
        await waitFor(() => gateway.receivedBytes() > 16 << 20, { what: 'the upload to be under way' });
        await quit(app);
        assert.equal(await app.exit(), 0);
        // The state file is whole, with no half-written copy beside it.
        assert.deepEqual(readdirSync(app.home.dataDir).filter((name) => name.includes('preferences')), [
          'client-preferences.json',
        ]);
        const preferences = JSON.parse(readFileSync(path.join(app.home.dataDir, 'client-preferences.json'), 'utf8'));
        assert.equal(preferences.default_download_dir, work);
      } finally {
        await app.close();
        await gateway.stop();
      }
    });
  }

  test('Ctrl+Q while the session is being renewed keeps the renewed session', async () => {
    const spent = { user_id: 'u-7', access_token: 'access-old', refresh_token: 'refresh-old' };
    const renewed = { user_id: 'u-7', access_token: 'access-new', refresh_token: 'refresh-new' };
    const refreshGateway = await startSlowRefreshGateway(1500, renewed);
    const home = makeHome();
    try {
      const app = await startApp(
        work,
        { BRUSHWELL_GATEWAY_URL: refreshGateway.url, BRUSHWELL_UPDATE_ENDPOINT: 'http://127.0.0.1:9/updates/latest.json' },
        { home, keepHome: true },
      );
      try {
        assert.deepEqual(await app.invoke('save_auth_state', { state: spent }), { ok: true, value: null });
        await app.start(
          `window.__BRUSHWELL__.invoke('refresh_auth_state_native', { gatewayUrl: arguments[0], accessToken: 'access-old' }).catch(() => {});`,
          refreshGateway.url,
        );
        // The page asks the gateway of the run for its own things too: the renewal is the one on its path.
        const renewal = () => refreshGateway.received.find((request) => request.path === '/api/v1/auth/refresh');
        await waitFor(renewal, { what: 'the renewal to reach the gateway' });
        assert.deepEqual(JSON.parse(renewal().body), { refresh_token: 'refresh-old' });
        // The refresh token is spent now; the quit comes before the answer.
        await focusWindowOf(app.pid);
        await press('ctrl+q');
        assert.equal(await app.exit(), 0);
      } finally {
        await app.close();
      }
      const again = await startApp(work, {}, { home, keepHome: true });
      try {
        assert.deepEqual(await again.invoke('load_auth_state'), { ok: true, value: renewed });
      } finally {
        await again.close();
      }
    } finally {
      home.remove();
      await refreshGateway.stop();
    }
  });

  test('Ctrl+Q during a 200 MiB save ends with status 0 and no partial file', async () => {
    const target = path.join(work, 'saved.bin');
    const answers = path.join(work, 'dialog-answers.json');
    writeFileSync(answers, JSON.stringify([target]));
    const app = await startApp(work, { BRUSHWELL_SCRIPTED_DIALOGS: answers });
    const partial = () => readdirSync(work).filter((name) => name.endsWith('.part'));
    try {
      await focusWindowOf(app.pid);
      await app.start(SAVE_200_MIB);
      // The save has begun once the app writes in the folder (or, when it was quicker, the
      // file exists); the quit arrives while it is being written or just after.
      await waitFor(() => writesIn(app.pid, work) || existsSync(target), {
        timeoutMs: 60000,
        intervalMs: 5,
        what: 'the save to begin',
      });
      await press('ctrl+q');
      assert.equal(await app.exit(), 0);
      // Either the whole file or none, and never a temporary file left beside it.
      assert.deepEqual(partial(), []);
      if (existsSync(target)) assert.equal(statSync(target).size, 200 * 1024 * 1024, 'the saved file is whole');
    } finally {
      await app.close();
    }
  });

  test('a kill during a 200 MiB save leaves the old file as it was and nothing beside it', async () => {
    const folder = path.join(work, 'killed-save');
    mkdirSync(folder);
    const target = path.join(folder, 'saved.bin');
    writeFileSync(target, 'old content');
    const answers = path.join(work, 'kill-answers.json');
    writeFileSync(answers, JSON.stringify([target]));
    const app = await startApp(work, { BRUSHWELL_SCRIPTED_DIALOGS: answers });
    try {
      await app.start(SAVE_200_MIB);
      await waitFor(() => writesIn(app.pid, folder), { timeoutMs: 60000, intervalMs: 5, what: 'the save to begin' });
      process.kill(app.pid, 'SIGKILL');
      assert.equal(await app.exit(), 128 + 9);
      assert.deepEqual(readdirSync(folder), ['saved.bin']);
      assert.equal(readFileSync(target, 'utf8'), 'old content');
    } finally {
      await app.close();
    }
  });
});
