// Save benchmark: save_download_file of a large byte run from the page, once through the
// typed-array path (a Uint8Array argument) and once as a JSON array of numbers, through
// the real app and the scripted save dialog. Prints the time of each call as the page sees
// it and the peak memory growth of the host process and of the page's web process.
//
//   scripts/with-desktop.sh node bench/save_download.bench.mjs [MiB=200] [json-array MiB=MiB]
import { readFileSync, readdirSync, readlinkSync, realpathSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { appBinary, launchApp, makeHome, startDriver } from '../e2e/harness.mjs';

const mib = Number(process.argv[2] ?? 200);
const jsonMib = Number(process.argv[3] ?? mib);

function statusKib(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]);
}

function processes() {
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((pid) => {
      try {
        return {
          pid,
          exe: readlinkSync(`/proc/${pid}/exe`),
          ppid: statusKib(pid, 'PPid'),
          environ: readFileSync(`/proc/${pid}/environ`, 'latin1'),
        };
      } catch {
        return null;
      }
    })
    .filter(Boolean);
}

// The app this benchmark started (by its HOME), and the web process showing its page.
function findProcesses(home) {
  const all = processes();
  const binary = realpathSync(appBinary);
  const host = all.find((p) => p.exe === binary && p.environ.split('\0').includes(`HOME=${home}`));
  if (!host) throw new Error('host process not found');
  // The web process may sit below a sandbox helper: look for the host among its ancestors.
  const byPid = new Map(all.map((p) => [Number(p.pid), p]));
  const descends = (p) => {
    for (let at = p; at; at = byPid.get(at.ppid)) if (at.ppid === Number(host.pid)) return true;
    return false;
  };
  const web = all.find((p) => p.exe.endsWith('WebKitWebProcess') && descends(p));
  return { host: host.pid, web: web?.pid };
}

const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');
const mb = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

async function measure(app, pids, form, size, target) {
  // Build the bytes (and, for the JSON form, the plain array) before the clock starts.
  await app.driver.executeScript(
    `const [size, form] = arguments;
     const bytes = new Uint8Array(size);
     for (let i = 0; i < size; i += 1) bytes[i] = (i * 7 + 3) & 255;
     window.__benchBytes = form === 'json' ? Array.from(bytes) : bytes;`,
    size,
    form,
  );
  const before = { host: statusKib(pids.host, 'VmRSS'), web: pids.web && statusKib(pids.web, 'VmRSS') };
  resetPeak(pids.host);
  if (pids.web) resetPeak(pids.web);
  const answer = await app.driver.executeAsyncScript(
    `const done = arguments[0];
     const started = performance.now();
     window.__BRUSHWELL__.invoke('save_download_file', { fileName: 'bench.bin', bytes: window.__benchBytes })
       .then((value) => done({ value, ms: performance.now() - started }), (error) => done({ error }));`,
  );
  const peak = { host: statusKib(pids.host, 'VmHWM'), web: pids.web && statusKib(pids.web, 'VmHWM') };
  await app.driver.executeScript('window.__benchBytes = null;');
  if (answer.error || answer.value !== target || statSync(target).size !== size) {
    throw new Error(`${form} save failed: ${JSON.stringify(answer)}`);
  }
  return { ms: answer.ms, host: peak.host - before.host, web: pids.web ? peak.web - before.web : NaN };
}

const home = makeHome();
const typedTarget = path.join(home.home, 'typed.bin');
const jsonTarget = path.join(home.home, 'json.bin');
const answers = path.join(home.home, 'answers.json');
writeFileSync(answers, JSON.stringify([typedTarget, jsonTarget]));
const service = await startDriver({ home: home.home, env: { BRUSHWELL_SCRIPTED_DIALOGS: answers } });
try {
  const app = await launchApp(service);
  await app.driver.manage().setTimeouts({ script: 30 * 60 * 1000 });
  const pids = findProcesses(home.home);
  const typed = await measure(app, pids, 'typed', mib << 20, typedTarget);
  const json = await measure(app, pids, 'json', jsonMib << 20, jsonTarget);
  await app.quit();
  const row = (name, size, r) =>
    `  ${name.padEnd(22)} ${String(size).padStart(4)} MiB  ${(r.ms / 1000).toFixed(2).padStart(7)} s  ` +
    `host +${mb(r.host).padStart(9)}  web process +${mb(r.web).padStart(9)}`;
  console.log('save_download_file from the page (time as the page sees it; peak memory growth during the call)');
  console.log(row('typed array (Uint8Array)', mib, typed));
  console.log(row('JSON array of numbers', jsonMib, json));
} finally {
  await service.stop();
  home.remove();
}
