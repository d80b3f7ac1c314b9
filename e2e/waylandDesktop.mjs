// A throw-away Wayland desktop for end-to-end tests: headless sway (wlroots) without
// XWayland, a keyboard through the virtual-keyboard protocol (wtype), screenshots (grim),
// and a WebKitWebDriver with its own D-Bus session and unlocked keyring, all run as an
// unprivileged user: sway refuses to run as root, and WebKit's sandbox stays on.
//
// Run as root, the desktop belongs to a system user made once for these tests; run as
// anyone else, it belongs to that user. Every run has its own runtime folder (mode 0700)
// and HOME, and every process started for it carries that runtime folder in its
// environment, which is how `stop()` finds what is left of them.
import { execFile, spawn, spawnSync } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { EXIT_WRAPPER, freePort, waitFor } from './harness.mjs';

const execFileAsync = promisify(execFile);

export const TEST_USER = 'brushwell-e2e';

const SWAY_CONFIG = `xwayland disable
output * mode 1600x1000
`;

// The keyring is unlocked with a throw-away password before the driver starts, as on a
// desktop session; left to D-Bus activation it would ask for a new keyring's password.
const DRIVER_SESSION = `set -eu
printf 'brushwell-test\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
gnome-keyring-daemon --start --components=secrets >/dev/null
exec WebKitWebDriver --port="$1"
`;

const REQUIRED_TOOLS = ['sway', 'swaymsg', 'wtype', 'grim', 'WebKitWebDriver', 'dbus-run-session', 'gnome-keyring-daemon'];

function lookUpUser(name) {
  const answer = spawnSync('getent', ['passwd', name], { encoding: 'utf8' });
  if (answer.status !== 0) return null;
  const [, , uid, gid] = answer.stdout.trim().split(':');
  return { uid: Number(uid), gid: Number(gid) };
}

/** The user the desktop runs as: the test user (made when missing) under root, else oneself. */
function desktopUser() {
  if (process.getuid() !== 0) return { uid: process.getuid(), gid: process.getgid(), own: true };
  let user = lookUpUser(TEST_USER);
  if (!user) {
    const made = spawnSync(
      'useradd',
      ['--system', '--user-group', '--no-create-home', '--home-dir', '/nonexistent', '--shell', '/usr/sbin/nologin', TEST_USER],
      { encoding: 'utf8' },
    );
    // Status 9: another run made it in the meantime.
    if (made.status !== 0 && made.status !== 9) throw new Error(`could not make the test user ${TEST_USER}: ${made.stderr || made.error}`);
    user = lookUpUser(TEST_USER);
    if (!user) throw new Error(`the test user ${TEST_USER} is missing after useradd`);
  }
  return { ...user, own: false };
}

function missingTools() {
  return REQUIRED_TOOLS.filter((tool) => spawnSync('sh', ['-c', 'command -v "$1"', 'sh', tool]).status !== 0);
}

/** Pids of the processes whose environment names `runtimeDir` as theirs. */
function processesOf(uid, runtimeDir) {
  const marker = `XDG_RUNTIME_DIR=${runtimeDir}`;
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (!readFileSync(`/proc/${entry}/status`, 'utf8').match(new RegExp(`^Uid:\\s+${uid}\\s`, 'm'))) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(marker)) pids.push(Number(entry));
    } catch {
      // gone, or not readable: not one of ours
    }
  }
  return pids;
}

function signal(pids, name) {
  for (const pid of pids) {
    try {
      process.kill(pid, name);
    } catch {
      // already gone
    }
  }
}

/**
 * Starts headless sway and a virtual keyboard. The answer runs commands in the desktop,
 * types, reads sway's window tree, takes screenshots and starts WebKitWebDriver; `stop()`
 * ends everything the desktop started and removes its folder.
 */
export async function startWaylandDesktop() {
  const missing = missingTools();
  if (missing.length) throw new Error(`the Wayland desktop needs ${missing.join(', ')} (scripts/install-deps.sh installs them)`);

  const user = desktopUser();
  const root = mkdtempSync(path.join(tmpdir(), 'bw-e2e-wayland-'));
  const runtimeDir = path.join(root, 'run');
  const home = path.join(root, 'home');
  const exitDir = path.join(root, 'exit');
  for (const dir of [runtimeDir, home, exitDir]) mkdirSync(dir);
  writeFileSync(path.join(root, 'sway.conf'), SWAY_CONFIG);
  writeFileSync(path.join(root, 'driver-session.sh'), DRIVER_SESSION);
  writeFileSync(path.join(root, 'brushwell-wrapper'), EXIT_WRAPPER);
  chmodSync(path.join(root, 'brushwell-wrapper'), 0o755);
  chmodSync(root, 0o755);
  chmodSync(runtimeDir, 0o700);
  if (!user.own) {
    for (const entry of ['', 'run', 'home', 'exit', 'sway.conf', 'driver-session.sh', 'brushwell-wrapper']) {
      chownSync(path.join(root, entry), user.uid, user.gid);
    }
  }

  const baseEnv = {
    PATH: process.env.PATH ?? '/usr/local/bin:/usr/bin:/bin',
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    LANG: process.env.LANG ?? 'C.UTF-8',
  };
  const owned = (extra = {}) => ({ env: { ...baseEnv, ...extra }, cwd: home, ...(user.own ? {} : { uid: user.uid, gid: user.gid }) });

  const started = [];
  let swayOutput = '';
  const sway = spawn('sway', ['-c', path.join(root, 'sway.conf')], {
    ...owned({ WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman' }),
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  started.push(sway);
  const keep = (chunk) => {
    swayOutput = (swayOutput + chunk).slice(-4000);
  };
  sway.stdout.on('data', keep);
  sway.stderr.on('data', keep);

  let stopped = false;
  const desktop = {
    user,
    root,
    home,
    runtimeDir,
    exitDir,
    wrapper: path.join(root, 'brushwell-wrapper'),
    env: {},
    swayOutput: () => swayOutput,

    /** Runs `command` in the desktop as its user; answers its standard output. */
    async run(command, args = [], { timeoutMs = 30000 } = {}) {
      const { stdout } = await execFileAsync(command, args.map(String), { ...owned(desktop.env), timeout: timeoutMs, maxBuffer: 16 << 20 });
      return stdout;
    },

    /** The window tree of sway, flattened to its application windows (tiled and floating). */
    async windows() {
      const tree = JSON.parse(await desktop.run('swaymsg', ['-t', 'get_tree']));
      const found = [];
      const walk = (node) => {
        if (node.pid && (node.app_id !== undefined || node.window !== undefined)) {
          found.push({ id: node.id, pid: node.pid, appId: node.app_id, name: node.name, focused: node.focused, floating: node.type === 'floating_con' });
        }
        for (const child of [...(node.nodes ?? []), ...(node.floating_nodes ?? [])]) walk(child);
      };
      walk(tree);
      return found;
    },

    /** Types `text` through a virtual keyboard, `delayMs` between keys. */
    async type(text, { delayMs = 30 } = {}) {
      await desktop.run('wtype', ['-d', delayMs, '--', text]);
    },

    /** Presses named keys one after another ("Tab", "Return", "Escape"…). */
    async key(...names) {
      for (const name of names) await desktop.run('wtype', ['-k', name]);
    },

    /** Presses `key` with the modifiers held ("ctrl", "shift", "alt"…). */
    async chord(modifiers, key) {
      const args = [];
      for (const modifier of modifiers) args.push('-M', modifier);
      args.push('-k', key);
      for (const modifier of [...modifiers].reverse()) args.push('-m', modifier);
      await desktop.run('wtype', args);
    },

    /** A PNG of the whole output, written to `target` (a path the caller owns). */
    async screenshot(target) {
      const shot = path.join(root, 'shot.png');
      await desktop.run('grim', [shot]);
      copyFileSync(shot, target);
      rmSync(shot, { force: true });
    },

    /** A copy of `binary` the desktop's user can run whatever the permissions on its folder. */
    installApp(binary) {
      const copy = path.join(root, 'brushwell');
      copyFileSync(binary, copy);
      chmodSync(copy, 0o755);
      return copy;
    },

    /**
     * WebKitWebDriver on this desktop in its own D-Bus session with an unlocked keyring; the
     * app it starts gets `env` as well. Answers what harness.launchApp takes.
     */
    async startDriver(env = {}) {
      const port = await freePort();
      const child = spawn('dbus-run-session', ['--', 'sh', path.join(root, 'driver-session.sh'), String(port)], {
        ...owned({
          ...desktop.env,
          GDK_BACKEND: 'wayland',
          LIBGL_ALWAYS_SOFTWARE: '1',
          WEBKIT_DISABLE_DMABUF_RENDERER: '1',
          NO_AT_BRIDGE: '1',
          GTK_A11Y: 'none',
          ...env,
        }),
        stdio: ['ignore', 'ignore', 'pipe'],
        detached: true,
      });
      started.push(child);
      let stderr = '';
      child.stderr.on('data', (chunk) => {
        stderr = (stderr + chunk).slice(-8000);
      });
      const url = `http://127.0.0.1:${port}`;
      await waitFor(
        async () => {
          if (child.exitCode !== null) throw new Error(`the driver session ended (${child.exitCode}): ${stderr}`);
          return (await fetch(`${url}/status`)).ok;
        },
        { what: 'WebKitWebDriver on the Wayland desktop', timeoutMs: 30000 },
      );
      return { url, pid: child.pid, stderr: () => stderr };
    },

    async stop() {
      if (stopped) return;
      stopped = true;
      // Each child leads its own process group; what escaped the groups (daemons) still
      // carries this desktop's runtime folder.
      for (const child of started) {
        if (child.exitCode === null && child.signalCode === null) {
          try {
            process.kill(-child.pid, 'SIGTERM');
          } catch {
            // already gone
          }
        }
      }
      try {
        await waitFor(() => processesOf(user.uid, runtimeDir).length === 0, { what: 'the desktop to end', timeoutMs: 5000 });
      } catch {
        signal(processesOf(user.uid, runtimeDir), 'SIGKILL');
        await waitFor(() => processesOf(user.uid, runtimeDir).length === 0, { what: 'the desktop to end after SIGKILL', timeoutMs: 5000 });
      }
      rmSync(root, { recursive: true, force: true });
    },
  };

  try {
    // sway names its sockets itself; the runtime folder is this desktop's alone.
    const sockets = await waitFor(
      () => {
        if (sway.exitCode !== null) throw new Error(`sway ended (${sway.exitCode}): ${swayOutput}`);
        const names = readdirSync(runtimeDir);
        const display = names.find((name) => /^wayland-\d+$/.test(name));
        const ipc = names.find((name) => /^sway-ipc\..*\.sock$/.test(name));
        return display && ipc && { display, ipc };
      },
      { what: 'sway to listen', timeoutMs: 20000 },
    );
    desktop.env = { WAYLAND_DISPLAY: sockets.display, SWAYSOCK: path.join(runtimeDir, sockets.ipc) };
    await waitFor(() => desktop.run('swaymsg', ['-t', 'get_outputs']).then((out) => JSON.parse(out).length > 0), {
      what: `sway's output (${swayOutput})`,
    });
    // The headless seat offers a keyboard only while a virtual one exists, and GTK drops its
    // keyboard when the seat stops offering one: a wtype that comes and goes for each key
    // would race that. One wtype sleeping for an hour keeps a keyboard on the seat.
    const keyboard = spawn('wtype', ['-s', '3600000'], { ...owned(desktop.env), stdio: 'ignore', detached: true });
    started.push(keyboard);
    await waitFor(
      async () => JSON.parse(await desktop.run('swaymsg', ['-t', 'get_seats'])).some((seat) => seat.capabilities & 2),
      { what: 'the virtual keyboard on the seat' },
    );
  } catch (error) {
    await desktop.stop();
    throw error;
  }
  return desktop;
}
