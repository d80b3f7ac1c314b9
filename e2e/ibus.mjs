// An ibus daemon of a test's own on the test desktop's session, for typing through a real
// input method (pinyin included) into the app.
import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { waitFor } from './harness.mjs';

const run = promisify(execFile);

/** An ibus daemon of the test's own, with its configuration in `home`. */
export async function startIbus(home) {
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') };
  delete env.IBUS_ADDRESS;
  // Its own process group: the engines it starts go with it.
  const child = spawn('ibus-daemon', ['--xim', '--replace', '--panel=disable'], { env, stdio: 'ignore', detached: true });
  const address = await waitFor(async () => {
    const { stdout } = await run('ibus', ['address'], { env }).catch(() => ({ stdout: '' }));
    const text = stdout.trim();
    return text && text !== '(null)' && text;
  }, { what: 'the ibus daemon' });
  const ibusEnv = { ...env, IBUS_ADDRESS: address };
  await run('ibus', ['engine', 'xkb:us::eng'], { env: ibusEnv });
  return {
    appEnv: { IBUS_ADDRESS: address, GTK_IM_MODULE: 'ibus' },
    async engine(name) {
      // The first switch to an engine starts its process; until that is on the bus, the
      // switch fails and is asked again.
      await waitFor(async () => {
        await run('ibus', ['engine', name], { env: ibusEnv }).catch(() => {});
        return (await run('ibus', ['engine'], { env: ibusEnv })).stdout.trim() === name;
      }, { what: `the ibus engine ${name}` });
    },
    async stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        return;
      }
      await waitFor(async () => (await run('pgrep', ['-g', String(child.pid)]).catch(() => ({ stdout: '' }))).stdout.trim() === '', {
        what: 'the ibus daemon and its engines to end',
      });
    },
  };
}
