// Save benchmark: save_download_file of a large byte run from the page, through the
// typed-array path (a Uint8Array argument: chunk requests on the app scheme), as a JSON
// array of numbers and, with a third size, as one byte text in the script message (the way
// typed arrays travelled before the chunked path), through the real app and the scripted
// save dialog. Prints the time of each call as the page sees it, the peak memory growth of
// the host process and of the page's web process, and three probes run during the call: the
// longest WebDriver round trip that only the host's main loop serves (how long that loop was
// held), the longest gap between 10 ms timer ticks in the page (how long the page's main
// thread was held), and the longest round trip of a small GET on the app scheme from the
// page (both of them together).
//
//   scripts/with-desktop.sh node bench/save_download.bench.mjs [MiB=200] [json-array MiB=MiB] [byte-text MiB=0]
import { readFileSync, readdirSync, readlinkSync, realpathSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { appBinary, launchApp, makeHome, startDriver } from '../e2e/harness.mjs';

const mib = Number(process.argv[2] ?? 200);
const jsonMib = Number(process.argv[3] ?? mib);
const byteTextMib = Number(process.argv[4] ?? 0);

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
  // The call starts in the page and is waited for from here, so that meanwhile the host's
  // main loop can be probed through WebDriver: reading the window's rectangle is answered by
  // the host alone (it stays at 1-2 ms while the page's thread is held), so its longest round
  // trip is how long that loop was held. In the page, a 10 ms timer shows how long the page's
  // thread was held, and a small GET on the app scheme (served on the host's main loop, but
  // sent and read on the page's thread) shows both together.
  await app.driver.executeScript(
    `const [form] = arguments;
     const probe = { get: 0, page: 0, stop: false };
     (async () => {
       while (!probe.stop) {
         const sent = performance.now();
         await (await fetch('/index.html?probe=' + sent, { cache: 'no-store' })).text();
         probe.get = Math.max(probe.get, performance.now() - sent);
         await new Promise((resolve) => setTimeout(resolve, 5));
       }
     })();
     let tick = performance.now();
     const ticker = setInterval(() => {
       const now = performance.now();
       probe.page = Math.max(probe.page, now - tick);
       tick = now;
     }, 10);
     const finish = (result) => {
       probe.stop = true;
       clearInterval(ticker);
       probe.page = Math.max(probe.page, performance.now() - tick);
       window.__benchSave = { ...result, getProbeMs: probe.get, pageGapMs: probe.page };
     };
     window.__benchSave = null;
     const started = performance.now();
     let call;
     if (form === 'bytetext') {
       // The earlier path: the whole run as one text of byte-valued characters in the message.
       const bytes = window.__benchBytes;
       const parts = [];
       for (let at = 0; at < bytes.length; at += 0x8000) {
         parts.push(String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000)));
       }
       call = window.webkit.messageHandlers.brushwell
         .postMessage({ cmd: 'save_download_file', args: JSON.stringify({ fileName: 'bench.bin' }), binary: { bytes: parts.join('') } })
         .then((raw) => {
           const reply = JSON.parse(raw);
           if (!reply.ok) throw reply.error;
           return reply.value;
         });
     } else {
       call = window.__BRUSHWELL__.invoke('save_download_file', { fileName: 'bench.bin', bytes: window.__benchBytes });
     }
     call.then((value) => finish({ value, ms: performance.now() - started }), (error) => finish({ error }));`,
    form,
  );
  let hostLoopMs = 0;
  let answer = null;
  for (let probes = 0; answer === null; probes += 1) {
    const sent = performance.now();
    await app.driver.manage().window().getRect();
    hostLoopMs = Math.max(hostLoopMs, performance.now() - sent);
    if (probes % 10 === 9) answer = await app.driver.executeScript('return window.__benchSave');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const peak = { host: statusKib(pids.host, 'VmHWM'), web: pids.web && statusKib(pids.web, 'VmHWM') };
  await app.driver.executeScript('window.__benchBytes = null;');
  if (answer.error || answer.value !== target || statSync(target).size !== size) {
    throw new Error(`${form} save failed: ${JSON.stringify(answer)}`);
  }
  return {
    ms: answer.ms,
    host: peak.host - before.host,
    web: pids.web ? peak.web - before.web : NaN,
    hostLoopMs,
    getProbeMs: answer.getProbeMs,
    pageGapMs: answer.pageGapMs,
  };
}

const home = makeHome();
const typedTarget = path.join(home.home, 'typed.bin');
const jsonTarget = path.join(home.home, 'json.bin');
const textTarget = path.join(home.home, 'text.bin');
const answers = path.join(home.home, 'answers.json');
writeFileSync(answers, JSON.stringify([typedTarget, jsonTarget, textTarget]));
const service = await startDriver({ home: home.home, env: { BRUSHWELL_SCRIPTED_DIALOGS: answers } });
try {
  const app = await launchApp(service);
  await app.driver.manage().setTimeouts({ script: 30 * 60 * 1000 });
  const pids = findProcesses(home.home);
  const typed = await measure(app, pids, 'typed', mib << 20, typedTarget);
  const json = await measure(app, pids, 'json', jsonMib << 20, jsonTarget);
  const text = byteTextMib > 0 ? await measure(app, pids, 'bytetext', byteTextMib << 20, textTarget) : null;
  await app.quit();
  const row = (name, size, r) =>
    `  ${name.padEnd(22)} ${String(size).padStart(4)} MiB  ${(r.ms / 1000).toFixed(2).padStart(7)} s  ` +
    `host +${mb(r.host).padStart(9)}  web process +${mb(r.web).padStart(9)}  ` +
    `host loop probe max ${r.hostLoopMs.toFixed(0)} ms  page tick gap max ${r.pageGapMs.toFixed(0)} ms  ` +
    `app-scheme GET from the page max ${r.getProbeMs.toFixed(0)} ms`;
  console.log('save_download_file from the page (time as the page sees it; peak memory growth during the call)');
  console.log(row('typed array (Uint8Array)', mib, typed));
  console.log(row('JSON array of numbers', jsonMib, json));
  if (text) console.log(row('byte text (earlier path)', byteTextMib, text));
} finally {
  await service.stop();
  home.remove();
}
