// The Chromium shell the benchmarks hold the app against: `chromium --app=` on the built UI
// (dist/) served locally, with a small script standing in for the native side (the bridge's
// commands over HTTP) and the gateway override the app gets in automation runs.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const distDir = path.join(root, 'dist');
export const CHROMIUM = process.env.BENCH_CHROMIUM ?? 'chromium';

export function chromiumFlags(profile) {
  // --no-sandbox: the benchmark machine runs as root, where Chromium refuses its sandbox.
  // Background services that a packaged app shell turns off are off here too.
  return [
    `--user-data-dir=${profile}`, '--no-sandbox', '--no-first-run', '--no-default-browser-check',
    '--start-maximized', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--password-store=basic', '--ozone-platform=x11',
    // The benchmark drives the page with timers; keep them running at full rate whatever the
    // window manager says about the window's visibility.
    '--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
  ];
}

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png', '.woff2': 'font/woff2' };

/**
 * Serves dist/ with `pageScript` run first in the page, the bridge answered from the stored
 * sign-in, and `/bench/result` taking the page's one answer (JSON). Answers the server's
 * origin (which the simulator must admit), `use(gatewayUrl, session)` to call before the page
 * loads, a promise of the page's answer, and `close()`.
 */
export async function startShellServer({ pageScript }) {
  let stored = null;
  let page = '';
  let settle;
  const result = new Promise((resolve) => {
    settle = resolve;
  });
  const native = (message) => {
    const ok = (value) => JSON.stringify({ ok: true, value });
    switch (message.cmd) {
      case 'load_auth_state':
        return ok(stored ?? null);
      case 'save_auth_state':
        stored = JSON.parse(message.args).state;
        return ok(null);
      case 'get_client_version':
        return ok('1.3.2');
      case 'get_default_download_dir':
        return ok(tmpdir());
      default:
        return ok(null);
    }
  };
  const pageFor = (gatewayUrl) => {
    const shim = `<script>
window.__BRUSHWELL_OVERRIDES__ = { gatewayUrl: ${JSON.stringify(gatewayUrl)} };
window.webkit = { messageHandlers: { brushwell: { postMessage: async (message) => {
  const answer = await fetch('/native', { method: 'POST', body: JSON.stringify(message) });
  return answer.text();
} } } };
window.__benchReport = (value) => fetch('/bench/result', { method: 'POST', body: JSON.stringify(value) });
${pageScript}
</script>`;
    return readFileSync(path.join(distDir, 'index.html'), 'utf8').replace('<head>', `<head>${shim}`);
  };
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://bench.invalid');
    if (request.method === 'POST') {
      let body = '';
      request.on('data', (chunk) => {
        body += chunk;
      });
      request.on('end', () => {
        if (url.pathname === '/bench/result') {
          settle(JSON.parse(body));
          response.writeHead(204).end();
        } else {
          response.writeHead(200, { 'Content-Type': 'text/plain' }).end(native(JSON.parse(body)));
        }
      });
      return;
    }
    if (url.pathname === '/' || url.pathname === '/index.html') {
      response.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' }).end(page);
      return;
    }
    const file = path.join(distDir, path.normalize(url.pathname).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(distDir) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? 'application/octet-stream' }).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    result,
    use(gatewayUrl, session) {
      page = pageFor(gatewayUrl);
      stored = session;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** Starts the shell on `url`; `stop()` ends it and every process below it. */
export function startChromium(url, profile) {
  const child = spawn(CHROMIUM, [...chromiumFlags(profile), `--app=${url}`], { stdio: 'ignore' });
  const failed = new Promise((_, reject) => {
    child.once('error', (error) => reject(new Error(`${CHROMIUM} did not start: ${error.message} (bench/install-deps.sh installs it)`)));
    child.once('exit', (code, signal) => reject(new Error(`${CHROMIUM} ended early (${signal ?? code})`)));
  });
  failed.catch(() => {});
  return {
    child,
    /** Rejects when the shell fails to start or ends before `stop()`. */
    failed,
    async stop() {
      child.removeAllListeners('exit');
      if (child.pid === undefined) return;
      const table = new Map();
      for (const entry of readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
          const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
          table.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
        } catch {
          // gone while we looked
        }
      }
      const tree = [child.pid];
      for (let i = 0; i < tree.length; i += 1) for (const [pid, ppid] of table) if (ppid === tree[i]) tree.push(pid);
      for (const pid of tree.reverse()) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 1500));
      for (const pid of tree) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    },
  };
}
