// Saving many works at once: 200 finished works (1 MiB each by default) picked with 全选 in the
// gallery and saved with 保存所选 into a folder, through the real app under WebKitWebDriver
// against the gateway simulator, the folder answered by the scripted dialog. Measures the time
// from the folder's answer (the progress line appearing) to the end notice, and the peak memory
// growth meanwhile of the host process and of the page's web process: peak RSS (VmHWM after
// clear_refs) and the highest PSS sampled every 100 ms. The works come down and are written one
// or two at a time, so neither should grow with the count or the size of the works.
//
//   ninja -C build brushwell brushwell-gateway-sim
//   scripts/with-desktop.sh node bench/save_many.bench.mjs
// Settings (environment): BENCH_SAVE_MANY_WORKS (default 200), BENCH_SAVE_MANY_KIB (size of
// each work, default 1024).
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchApp, makeHome, pageOf, simApi as api, startDriver, startGatewaySim } from '../e2e/harness.mjs';
import { finishedSample, seedImageWorks } from '../e2e/seedWorks.mjs';

const WORKS = Number(process.env.BENCH_SAVE_MANY_WORKS ?? 200);
const WORK_KIB = Number(process.env.BENCH_SAVE_MANY_KIB ?? 1024);
const account = { username: 'save_many_bench', email: 'save-many-bench@example.com', password: 'brush-well-7' };
const log = (text) => process.stderr.write(`[save-many] ${text}\n`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mib = (kib) => (kib / 1024).toFixed(0);

function field(text, name) {
  return Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN);
}
const statusOf = (pid, name) => field(readFileSync(`/proc/${pid}/status`, 'utf8'), name);
const pssOf = (pid) => field(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'), 'Pss');

/** The app's host process and the web process showing its page: those whose HOME is this run's. */
function processesOf(home) {
  const found = {};
  for (const pid of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const role = comm === 'brushwell' ? 'host' : comm.startsWith('WebKitWebProces') ? 'web' : null;
      if (!role) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) found[role] = Number(pid);
    } catch {
      // gone or not ours to read
    }
  }
  if (!found.host || !found.web) throw new Error(`the app's processes were not found: ${JSON.stringify(found)}`);
  return found;
}

// Runs in the page: when the progress line first shows (the folder has been answered) and
// when the end notice does.
const WATCH = `
  window.__saveMany = { answered: null, ended: null, notice: null };
  new MutationObserver(() => {
    const state = window.__saveMany;
    if (state.answered === null && document.querySelector('.save-many-bar__progress')) state.answered = performance.now();
    const notice = document.querySelector('.save-many-notice');
    if (state.ended === null && notice) {
      state.ended = performance.now();
      state.notice = notice.innerText;
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;

async function main() {
  log('starting the simulator');
  const sim = await startGatewaySim({ args: ['--speed', '20', '--starting-credits', '1000'] });
  const home = makeHome();
  const folder = mkdtempSync(path.join(tmpdir(), 'bw-bench-save-many-'));
  let service;
  let app;
  try {
    await api(sim, 'POST', '/api/v1/auth/send-otp', { email: account.email, purpose: 'register' });
    await api(sim, 'POST', '/api/v1/auth/register', { ...account, otp_code: await sim.otp(account.email, 'register') });
    const session = await api(sim, 'POST', '/api/v1/auth/login', { account: account.email, password: account.password });
    const sample = await finishedSample(sim, session.access_token);

    log(`adding ${WORKS - 1} finished works of ${WORK_KIB} KiB`);
    await sim.stop();
    // A real picture with padding after its end, which decoders ignore: every work is this size.
    const samplePath = path.join(sim.dataDir, 'results', `${sample}.png`);
    const picture = readFileSync(samplePath);
    writeFileSync(samplePath, Buffer.concat([picture, Buffer.alloc(Math.max(0, WORK_KIB * 1024 - picture.length))]));
    const { bytes } = seedImageWorks(sim, {
      userId: session.user_id,
      sample,
      prefix: 'many',
      names: Array.from({ length: WORKS - 1 }, (_, index) => `work-${index + 1}.png`),
    });
    await sim.start();

    const answers = path.join(home.home, 'dialog-answers.json');
    writeFileSync(answers, JSON.stringify([folder]));
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url, BRUSHWELL_SCRIPTED_DIALOGS: answers } });
    app = await launchApp(service);
    const page = pageOf(app.driver);
    const run = (script, ...args) => app.driver.executeScript(script, ...args);
    await page.waitForText('返回登录');
    await page.click('返回登录');
    await page.fill('账号', account.email);
    await page.fill('密码', account.password);
    await page.click('登录账号');
    await page.waitForText('开始创作');
    await run("location.hash = '#/results'");
    await page.waitForRoute('/results');
    await page.waitToClick('选择');
    await page.waitToClick('全选');
    await page.waitForText(`已选择 ${WORKS} 项`, 60000);
    // Let the cards' previews settle before the baseline is taken.
    await sleep(3000);

    const pids = processesOf(home.home);
    const before = {};
    for (const [role, pid] of Object.entries(pids)) {
      writeFileSync(`/proc/${pid}/clear_refs`, '5');
      before[role] = { rss: statusOf(pid, 'VmRSS'), pss: pssOf(pid) };
    }
    const peakPss = { host: before.host.pss, web: before.web.pss };
    await run(WATCH);
    log('saving');
    await page.click('保存所选');
    let state = null;
    while (!state?.ended) {
      for (const [role, pid] of Object.entries(pids)) peakPss[role] = Math.max(peakPss[role], pssOf(pid));
      await sleep(100);
      state = await run('return window.__saveMany');
    }
    const hwm = { host: statusOf(pids.host, 'VmHWM'), web: statusOf(pids.web, 'VmHWM') };

    const files = readdirSync(folder);
    const whole = files.filter((name) => statSync(path.join(folder, name)).size === bytes.length).length;
    if (!new RegExp(`已保存 ${WORKS} 项`).test(state.notice) || files.length !== WORKS || whole !== WORKS) {
      throw new Error(`the save did not finish as expected: ${JSON.stringify(state.notice)}, ${files.length} files, ${whole} whole`);
    }
    const seconds = (state.ended - state.answered) / 1000;
    const figures = {
      works: WORKS,
      workKib: WORK_KIB,
      seconds,
      hostRssMib: Number(mib(hwm.host - before.host.rss)),
      webRssMib: Number(mib(hwm.web - before.web.rss)),
      hostPssMib: Number(mib(peakPss.host - before.host.pss)),
      webPssMib: Number(mib(peakPss.web - before.web.pss)),
    };
    console.log(
      `Saving ${WORKS} works at once (${WORK_KIB} KiB each, ${mib(WORKS * WORK_KIB)} MiB): ${seconds.toFixed(2)} s from the folder's answer to the end notice; ` +
        `peak growth host +${figures.hostRssMib} MiB RSS / +${figures.hostPssMib} MiB PSS, ` +
        `web process +${figures.webRssMib} MiB RSS / +${figures.webPssMib} MiB PSS`,
    );
    console.log(JSON.stringify(figures));
  } finally {
    await app?.quit().catch(() => {});
    await service?.stop().catch(() => {});
    home.remove();
    rmSync(folder, { recursive: true, force: true });
    await sim.remove();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
