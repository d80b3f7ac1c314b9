// Self-update end to end: an install tree of 1.3.2 made by `make package` receives a signed
// 1.4.0 from the simulator, waits while the user's tasks run, installs it in place and
// restarts into it; a tampered package, and a validly signed one built for other computers,
// are refused and the tree stays on 1.3.2.
//
// The two packages are built once per state of the sources and kept under
// build/e2e-packages/{key}/ (every build runs under /tmp/bw-build.lock, as all builds do).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { launchApp, makeHome, pageOf, startDriver, startGatewaySim, waitFor } from './harness.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const cacheRoot = path.join(root, 'build/e2e-packages');
const BUILD_LOCK = '/tmp/bw-build.lock';
const PACKAGE_NAME = 'brushwell-client';

// --- The packages -----------------------------------------------------------------------

/** Whether a source file ends up in a package (tests and tools do not). */
function packagedSource(file) {
  if (/(^|\/)test\/|\.test\.[cm]?[jt]sx?$/.test(file)) return false;
  if (file.startsWith('host/tests/')) return false;
  if (/^(host|ui|cmake)\//.test(file)) return true;
  return [
    'CMakeLists.txt', 'LICENSE', 'Makefile', 'package.json', 'package-lock.json', 'tsconfig.json',
    'vite.config.ts', 'scripts/package.sh',
  ].includes(file);
}

/** A digest of every packaged source file, tracked or not (ignored files excluded). */
async function sourceKey() {
  const { stdout } = await run('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard'], {
    cwd: root,
    maxBuffer: 64 * 1024 * 1024,
  });
  const files = [...new Set(stdout.split('\0').filter((file) => file && packagedSource(file)))].sort();
  const hash = createHash('sha256');
  for (const file of files) {
    const full = path.join(root, file);
    if (!existsSync(full)) continue;
    hash.update(`${file}\0`);
    hash.update(readFileSync(full));
    hash.update('\0');
  }
  return hash.digest('hex').slice(0, 16);
}

// Builds the test key and the two packages for one source state unless they are there, then
// copies the packages into the caller's folder. Runs under a lock of its own, so that
// concurrent runs build once and never remove packages another run is copying.
const PREPARE_PACKAGES = String.raw`
set -euo pipefail
cache=$1 key=$2 into=$3
dir=$cache/$key
if [[ ! -e $dir/ready ]]; then
  find "$cache" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
  mkdir -p "$dir"
  log=$dir/build.log
  if ! {
    minisign -G -W -p "$dir/test.pub" -s "$dir/test.key" &&
      flock "$BUILD_LOCK" make package PACKAGE_DIR="$dir/packages-1.3.2" SECRET_KEY_FILE="$dir/test.key" &&
      flock "$BUILD_LOCK" make package VERSION=1.4.0 PACKAGE_DIR="$dir/packages-1.4.0" \
        SECRET_KEY_FILE="$dir/test.key" BASE_URL='{{base_url}}/updates'
  } >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    exit 1
  fi
  touch "$dir/ready"
fi
cp "$dir/test.key" "$into/test.key"
for version in 1.3.2 1.4.0; do
  mkdir -p "$into/packages-$version"
  cp "$dir/packages-$version"/*.tar.gz* "$into/packages-$version/"
  [[ ! -e $dir/packages-$version/latest.json ]] || cp "$dir/packages-$version/latest.json" "$into/packages-$version/"
done
`;

/** Copies the packages of 1.3.2 and 1.4.0, signed with a test key, into `into`. */
async function preparePackages(into) {
  const key = await sourceKey();
  mkdirSync(cacheRoot, { recursive: true });
  try {
    await run('flock', [`${cacheRoot}.lock`, 'bash', '-c', PREPARE_PACKAGES, 'prepare', cacheRoot, key, into], {
      cwd: root,
      env: { ...process.env, BUILD_LOCK },
      maxBuffer: 16 * 1024 * 1024,
    });
  } catch (error) {
    throw new Error(`building the update packages failed:\n${error.stderr ?? error.message}`, { cause: error });
  }
}

function tarballIn(dir, version) {
  const name = readdirSync(dir).find((file) => file.startsWith(`${PACKAGE_NAME}-${version}-linux-`) && file.endsWith('.tar.gz'));
  assert.ok(name, `no ${version} tarball in ${dir}`);
  return path.join(dir, name);
}

/** A copy of the 1.4.0 update folder whose tarball has one byte flipped; latest.json is unchanged. */
function tamperedCopy(source, into) {
  cpSync(source, into, { recursive: true });
  const tarball = tarballIn(into, '1.4.0');
  const bytes = readFileSync(tarball);
  bytes[Math.floor(bytes.length / 2)] ^= 0x01;
  writeFileSync(tarball, bytes);
  return into;
}

/**
 * A copy of the 1.4.0 update folder whose package names other computers as its target,
 * signed again with the release key: everything about it verifies, only the target differs.
 */
async function otherComputersCopy(source, into, secretKey) {
  cpSync(source, into, { recursive: true });
  const tarball = tarballIn(into, '1.4.0');
  const unpacked = path.join(into, 'unpacked');
  mkdirSync(unpacked);
  await run('tar', ['xzf', tarball, '-C', unpacked]);
  writeFileSync(path.join(unpacked, PACKAGE_NAME, 'share', PACKAGE_NAME, 'target'), 'linux-aarch64\n');
  await run('tar', ['czf', tarball, '-C', unpacked, PACKAGE_NAME]);
  rmSync(unpacked, { recursive: true });
  rmSync(`${tarball}.minisig`, { force: true });
  await run('minisign', ['-S', '-s', secretKey, '-m', tarball, '-x', `${tarball}.minisig`]);
  const latest = path.join(into, 'latest.json');
  const document = JSON.parse(readFileSync(latest, 'utf8'));
  for (const entry of Object.values(document.platforms)) {
    entry.signature = readFileSync(`${tarball}.minisig`).toString('base64');
  }
  writeFileSync(latest, JSON.stringify(document, null, 2));
  return into;
}

// --- The gateway, as a user's other devices would use it ---------------------------------

async function gatewayCall(sim, method, pathName, { token, body } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`${sim.url}${pathName}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  assert.ok(response.ok, `${method} ${pathName}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function registerAccount(sim) {
  const id = `${process.pid}`;
  const email = `updater${id}@example.com`;
  await gatewayCall(sim, 'POST', '/api/v1/auth/send-otp', { body: { email, purpose: 'register' } });
  const answer = await gatewayCall(sim, 'POST', '/api/v1/auth/register', {
    body: { username: `updater_${id}`, email, password: 'brush-well-7', otp_code: await sim.otp(email, 'register') },
  });
  return { user_id: answer.user_id, access_token: answer.access_token, refresh_token: answer.refresh_token };
}

// --- The installed app ------------------------------------------------------------------

const versionOf = (tree) => readFileSync(path.join(tree, 'share', PACKAGE_NAME, 'version'), 'utf8').trim();

/** The display's window tree with every window's title (the restarted app is no driver's session). */
async function windowTitles() {
  // xwininfo walks the tree one request at a time: a window that closes during the walk (the
  // previous test's app going away) ends it with BadWindow / BadDrawable. The tree has changed
  // then, so it is read again.
  for (let attempt = 1; ; attempt += 1) {
    try {
      const { stdout } = await run('xwininfo', ['-root', '-tree'], { maxBuffer: 16 * 1024 * 1024 });
      return stdout;
    } catch (error) {
      if (error.code === 'ENOENT') throw new Error('xwininfo (Debian package x11-utils) is needed to read window titles', { cause: error });
      const vanished = /Bad (Window|Drawable)/.test(String(error.stderr ?? error.message));
      if (!vanished || attempt >= 20) throw error;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

/** Ids of the processes whose parent is `pid`. */
function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

describe('desktop self-update from the simulator', () => {
  let packages;
  let sim;
  let updates;
  let tamperedUpdates;
  let foreignUpdates;
  let home;
  let scratch;
  let tree;
  let binary;
  let auth;
  let service;
  let app;

  const pointedAt = (updateSim) => ({
    BRUSHWELL_GATEWAY_URL: sim.url,
    BRUSHWELL_UPDATE_ENDPOINT: `${updateSim.url}/updates/latest.json`,
  });

  async function closeApp() {
    await app?.quit().catch(() => {});
    app = undefined;
    if (service) {
      // After a restart into the update the app is no longer the driver's session: end it by its id.
      for (const pid of childrenOf(service.pid)) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
      await service.stop();
      service = undefined;
    }
  }

  before(async () => {
    scratch = mkdtempSync(path.join(tmpdir(), 'bw-e2e-update-'));
    packages = path.join(scratch, 'packages');
    mkdirSync(packages);
    await preparePackages(packages);
    // Tasks stay queued for minutes, so they are still running whenever the test looks.
    sim = await startGatewaySim({ args: ['--workers', '1', '--speed', '0.01'] });
    updates = await startGatewaySim({ args: ['--updates', path.join(packages, 'packages-1.4.0')] });
    tamperedUpdates = await startGatewaySim({
      args: ['--updates', tamperedCopy(path.join(packages, 'packages-1.4.0'), path.join(scratch, 'tampered'))],
    });
    foreignUpdates = await startGatewaySim({
      args: [
        '--updates',
        await otherComputersCopy(
          path.join(packages, 'packages-1.4.0'),
          path.join(scratch, 'other-computers'),
          path.join(packages, 'test.key'),
        ),
      ],
    });
    const installRoot = path.join(scratch, 'install');
    mkdirSync(installRoot);
    await run('tar', ['xzf', tarballIn(path.join(packages, 'packages-1.3.2'), '1.3.2'), '-C', installRoot]);
    tree = path.join(installRoot, PACKAGE_NAME);
    binary = path.join(tree, 'bin', 'brushwell');
    home = makeHome();

    // A signed-in session, stored by the app itself (no update offered on this start).
    auth = await registerAccount(sim);
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
    app = await launchApp(service, { binary });
    assert.deepEqual(await app.invoke('save_auth_state', { state: auth }), { ok: true, value: null });
    await closeApp();
  });

  after(async () => {
    await closeApp();
    home?.remove();
    for (const server of [sim, updates, tamperedUpdates, foreignUpdates]) await server?.remove();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  test('a tampered package is refused and the app stays on 1.3.2', async () => {
    const executable = readFileSync(binary);
    service = await startDriver({ home: home.home, env: pointedAt(tamperedUpdates) });
    app = await launchApp(service, { binary });
    const page = pageOf(app.driver);
    // Signed in with no running task: the install starts at once and fails verification.
    await page.waitForText('桌面客户端自动更新失败', 60000);
    const banner = await app.driver.executeScript("return document.querySelector('.status-banner').innerText");
    assert.match(banner, /重新尝试/);
    // Said in Chinese, with the host's own refusal kept as the technical cause.
    assert.match(banner, /更新包没有通过安全校验/);
    const cause = await app.driver.executeScript("return document.querySelector('.status-banner__cause')?.innerText ?? ''");
    assert.match(cause, /signature does not match the downloaded package/);
    assert.doesNotMatch(banner, /1\.4\.0 已准备完成/);
    assert.equal(await app.driver.getTitle(), 'Brushwell 1.3.2');
    assert.equal(versionOf(tree), '1.3.2');
    assert.ok(readFileSync(binary).equals(executable), 'the installed executable changed');
    assert.deepEqual(readdirSync(path.dirname(tree)), [PACKAGE_NAME], 'left-overs beside the install tree');
    await closeApp();
  });

  test('a signed package built for other computers is refused before it replaces 1.3.2', async () => {
    const executable = readFileSync(binary);
    service = await startDriver({ home: home.home, env: pointedAt(foreignUpdates) });
    app = await launchApp(service, { binary });
    const page = pageOf(app.driver);
    await page.waitForText('桌面客户端自动更新失败', 60000);
    const banner = await app.driver.executeScript("return document.querySelector('.status-banner').innerText");
    assert.match(banner, /更新包不是为这台电脑的系统或处理器制作的/);
    const cause = await app.driver.executeScript("return document.querySelector('.status-banner__cause')?.innerText ?? ''");
    assert.match(cause, /built for linux-aarch64, not for this computer/);
    assert.equal(await app.driver.getTitle(), 'Brushwell 1.3.2');
    assert.equal(versionOf(tree), '1.3.2');
    assert.ok(readFileSync(binary).equals(executable), 'the installed executable changed');
    assert.deepEqual(readdirSync(path.dirname(tree)), [PACKAGE_NAME], 'left-overs beside the install tree');
    await closeApp();
  });

  test('with two running tasks the update waits; once they are done it installs 1.4.0 and restarts into it', async () => {
    assert.doesNotMatch(await windowTitles(), /"Brushwell 1\.4\.0"/);
    const tasks = [];
    for (const prompt of ['晨雾中的山谷', '霓虹下的雨夜街道']) {
      tasks.push(
        await gatewayCall(sim, 'POST', '/api/v1/tasks', {
          token: auth.access_token,
          body: { workflow_key: 'text_to_image', params: { prompt, width: '1024', height: '1024' }, asset_bindings: {} },
        }),
      );
    }
    service = await startDriver({ home: home.home, env: pointedAt(updates) });
    app = await launchApp(service, { binary });
    const page = pageOf(app.driver);
    await page.waitForText('发现桌面端新版本 1.4.0', 30000);
    await page.waitForText('当前有 2 项创作进行中。为避免打断任务，客户端会在空闲后自动开始更新。');
    assert.equal(versionOf(tree), '1.3.2');

    // The tasks end (cancelled from elsewhere); the session reloads with the progress log's refresh.
    for (const task of tasks) await gatewayCall(sim, 'DELETE', `/api/v1/tasks/${task.id}`, { token: auth.access_token });
    await app.driver.executeScript("location.hash = '#/tasks'");
    await page.waitToClick('刷新日志');

    // Download, verification, install in place, restart: the window of the new version.
    await waitFor(async () => (await windowTitles()).includes('"Brushwell 1.4.0"'), {
      what: 'a window titled "Brushwell 1.4.0"',
      timeoutMs: 90000,
      intervalMs: 500,
    });
    assert.equal(versionOf(tree), '1.4.0');
    assert.equal(versionOf(`${tree}.previous`), '1.3.2', 'the replaced version is kept for a rollback');
    assert.ok(!(await windowTitles()).includes('"Brushwell 1.3.2"'), 'the old window is still open');
  });
});
