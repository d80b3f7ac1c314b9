// The stored session with a keyring that misbehaves as real ones do. The app runs on a
// private session bus of its own, where a fake Secret Service (host/tests/fake_secret_service.py)
// stands in for the desktop's keyring: silent, or locked with its unlock prompt dismissed.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { freePort, launchApp, makeHome, pageOf, startDriver, waitFor } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const fakeScript = path.join(root, 'host/tests/fake_secret_service.py');
// The fake needs the system's D-Bus and GObject bindings, not whatever python3 is first on PATH.
const python = process.env.BRUSHWELL_SYSTEM_PYTHON ?? '/usr/bin/python3';
const appId = process.env.BRUSHWELL_APP_ID ?? 'io.brushwell.client';

// By default a bus with no services to start on demand, so the desktop's own keyring never
// turns up. With `desktopHome`, the desktop's services start on demand for a user whose home
// is that folder (a keyring of their own, its prompts on the test display).
async function startPrivateBus({ desktopHome } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'bw-bus-'));
  const config = path.join(dir, 'bus.conf');
  writeFileSync(
    config,
    `<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
     ${desktopHome ? '<standard_session_servicedirs/>' : ''}
     <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
     <allow own="*"/></policy></busconfig>`,
  );
  const env = { ...process.env };
  if (desktopHome) {
    // Nothing may lead the new keyring to the test desktop's own.
    for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'GNOME_KEYRING_CONTROL']) delete env[name];
    env.HOME = desktopHome;
    env.XDG_RUNTIME_DIR = mkdtempSync(path.join(dir, 'runtime-'));
  }
  const child = spawn('dbus-daemon', [`--config-file=${config}`, '--print-address=1', '--nofork'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env,
  });
  let output = '';
  child.stdout.on('data', (chunk) => {
    output += chunk;
  });
  const address = await waitFor(() => output.includes('\n') && output.split('\n')[0].trim(), {
    what: 'the private session bus',
  });
  return {
    address,
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

function busCall(bus, args) {
  return execFileSync('gdbus', ['call', '--session', ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    encoding: 'utf8',
  });
}

function keyringOwned(bus) {
  const answer = busCall(bus, [
    '-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m', 'org.freedesktop.DBus.NameHasOwner',
    'org.freedesktop.secrets',
  ]);
  return answer.includes('true');
}

async function startFakeKeyring(bus, options) {
  const child = spawn(python, [fakeScript, '--application', appId, ...options], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: 'ignore',
  });
  await waitFor(() => keyringOwned(bus), { what: 'the fake Secret Service' });
  return {
    /** The secrets the keyring holds, as text. */
    secrets() {
      const answer = busCall(bus, [
        '-d', 'org.freedesktop.secrets', '-o', '/io/brushwell/test', '-m', 'io.brushwell.test.FakeSecrets.Secrets',
      ]);
      return [...answer.matchAll(/'([^']*)'/g)].map((match) => match[1]);
    },
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      await waitFor(() => !keyringOwned(bus), { what: 'the fake Secret Service to go' });
    },
  };
}

describe('stored session with a keyring that does not give the key', () => {
  const state = { user_id: 'u-9', access_token: 'access-9', refresh_token: 'refresh-9' };
  let bus;
  let home;
  let service;
  let keyring;
  let sessionFile;
  let stored;
  let key;

  before(async () => {
    bus = await startPrivateBus();
    home = makeHome();
    sessionFile = path.join(home.dataDir, 'auth-state.bin');
    // A gateway that is not there: the restore must not get as far as clearing anything.
    const gateway = `http://127.0.0.1:${await freePort()}`;
    service = await startDriver({
      home: home.home,
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address, BRUSHWELL_GATEWAY_URL: gateway },
    });
    // An earlier start, with a keyring that worked, stored the session under its key.
    keyring = await startFakeKeyring(bus, []);
    const app = await launchApp(service);
    assert.deepEqual(await app.invoke('save_auth_state', { state }), { ok: true, value: null });
    await app.quit();
    [key] = keyring.secrets();
    assert.ok(key, 'the key went into the keyring');
    stored = readFileSync(sessionFile);
    assert.equal(String.fromCharCode(stored[5]), 'S');
    await keyring.stop();
    keyring = null;
  });

  after(async () => {
    await keyring?.stop();
    await service?.stop();
    await bus?.stop();
    home?.remove();
  });

  for (const [name, options] of [
    ['a keyring that never answers', ['--silent']],
    ['a locked keyring whose unlock prompt is dismissed', ['--locked', '--prompt', 'dismiss']],
  ]) {
    test(`${name}: this start is signed out, nothing waits on it, and the session comes back later`, async () => {
      keyring = await startFakeKeyring(bus, [...options, '--item', key]);
      let app = await launchApp(service);
      // The page's restore is asking for the key by now; the other commands answer meanwhile.
      assert.deepEqual(await app.invoke('get_client_version'), { ok: true, value: '1.3.2' });
      await pageOf(app.driver).waitForText('进入创作', 60000);
      assert.deepEqual(await app.invoke('load_auth_state'), { ok: true, value: null });
      await app.quit();
      assert.deepEqual(readFileSync(sessionFile), stored, 'the session file is kept as it was');
      await keyring.stop();

      keyring = await startFakeKeyring(bus, ['--item', key]);
      app = await launchApp(service);
      assert.deepEqual(await app.invoke('load_auth_state'), { ok: true, value: state });
      await app.quit();
      await keyring.stop();
      keyring = null;
    });
  }
});

describe('a new user whose desktop has no login keyring yet', () => {
  const state = { user_id: 'u-1', access_token: 'access-1', refresh_token: 'refresh-1' };
  let bus;
  let home;
  let service;

  before(async () => {
    home = makeHome();
    bus = await startPrivateBus({ desktopHome: home.home });
    service = await startDriver({
      home: home.home,
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address, BRUSHWELL_GATEWAY_URL: `http://127.0.0.1:${await freePort()}` },
    });
  });

  after(async () => {
    await service?.stop();
    await bus?.stop();
    home?.remove();
  });

  test("the first sign-in is kept while the keyring's password prompt for a new keyring stays open", async () => {
    // The real keyring starts on demand and asks, in a window of its own, for a password for
    // the new keyring; nobody answers it.
    const app = await launchApp(service);
    assert.deepEqual(await app.invoke('save_auth_state', { state }), { ok: true, value: null });
    assert.equal(String.fromCharCode(readFileSync(path.join(home.dataDir, 'auth-state.bin'))[5]), 'F');
    assert.deepEqual(await app.invoke('get_client_version'), { ok: true, value: '1.3.2' });
    assert.deepEqual(await app.invoke('load_auth_state'), { ok: true, value: state });
    await app.quit();
  });
});
