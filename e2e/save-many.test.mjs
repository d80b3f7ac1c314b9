// Saving many works at once, in the real app against the simulator, with real input: the
// selection mode entered and worked with the pointer and the keyboard (click, Shift-click,
// Space), the folder chosen in the real GTK dialog by typing its path, the progress line and
// the one notice at the end; a file already in the folder keeps its bytes; a cancel stops
// after the works under way and leaves no half-written file.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openApp, registerInApp, simApi, waitFor } from './harness.mjs';
import { activate, desktopOf, findDialog, findWindow, sleep, xdotool } from './desktopInput.mjs';
import { finishedSample, seedImageWorks } from './seedWorks.mjs';

const account = { username: `many_${process.pid}`, email: `many${process.pid}@example.com`, password: 'brush-well-7' };

describe('saving many works at once', () => {
  let opened;
  let app;
  let page;
  let desk;
  let folders;
  let seeded;
  const run = (script, ...args) => app.driver.executeScript(script, ...args);
  const card = (id) => `[data-task-id="${id}"]`;
  const checkedIds = () =>
    run(`return [...document.querySelectorAll('[role="checkbox"][aria-checked="true"]')].map((el) => el.dataset.taskId)`);
  const wallOrder = () => run(`return [...document.querySelectorAll('.gallery__grid [data-task-id]')].map((el) => el.dataset.taskId)`);
  const viewerOpen = () => run(`return document.querySelector('[role="dialog"]') !== null`);
  const noticeText = () => run(`return document.querySelector('.save-many-notice')?.innerText ?? null`);

  /** Every text the progress line shows from now on, as the page renders it. */
  const watchProgress = () =>
    run(`window.__progress = [];
         new MutationObserver(() => {
           const line = document.querySelector('.save-many-bar__progress');
           if (line && window.__progress.at(-1) !== line.textContent) window.__progress.push(line.textContent);
         }).observe(document.body, { subtree: true, childList: true, characterData: true });`);

  /** Answers the real folder dialog by typing the folder's path, as a person would. */
  async function chooseFolder(folder) {
    const dialog = await findDialog();
    await activate(dialog);
    await sleep(300);
    await desk.key('ctrl+l');
    await sleep(200);
    await desk.type(`${folder}/`, { cps: 60 });
    await sleep(300);
    await desk.key('Return');
  }

  before(async () => {
    // Each request waits a little, so the works come down at a pace a cancel can meet.
    opened = await openApp({ simArgs: ['--speed', '40', '--latency-ms', '120'] });
    ({ app, page } = opened);
    const { sim } = opened;
    await registerInApp(page, sim, account);
    const session = await simApi(sim, 'POST', '/api/v1/auth/login', { account: account.email, password: account.password });
    const sample = await finishedSample(sim, session.access_token);
    // Six works on top (two results named alike), then fifty more.
    seeded = {
      // Fifty works for the cancel, written first: they follow the six on the wall.
      many: seedImageWorks(sim, {
        userId: session.user_id,
        sample,
        prefix: 'bulk',
        names: Array.from({ length: 50 }, (_, index) => `bulk-${index + 1}.png`),
      }),
      top: seedImageWorks(sim, {
        userId: session.user_id,
        sample,
        prefix: 'top',
        names: ['moon.png', 'star.png', 'moon.png', 'sea.png', 'cloud.png', 'rain.png'],
      }),
    };
    folders = mkdtempSync(path.join(tmpdir(), 'bw-save-many-'));
    const win = await findWindow('^Brushwell');
    await activate(win);
    desk = desktopOf(app.driver, win);
    await run("location.hash = '#/results'");
    await page.waitForRoute('/results');
    await waitFor(async () => (await wallOrder()).slice(0, 6).join() === seeded.top.ids.join(), { what: 'the seeded works on the wall' });
  });

  after(async () => {
    await opened?.close();
    if (folders) rmSync(folders, { recursive: true, force: true });
  });

  test('picks works by click, Shift-click and Space, and saves them beside a file of the same name', async () => {
    const [w1, w2, w3, w4] = seeded.top.ids;
    // Typed by xdotool, which drops characters outside the keymap: an ASCII path.
    const target = path.join(folders, 'my-works');
    // The user's own moon.png is there already.
    rmSync(target, { recursive: true, force: true });
    mkdirSync(target);
    writeFileSync(path.join(target, 'moon.png'), 'the user’s own moon');

    await desk.clickButton('选择');
    await page.waitForText('已选择 0 项');
    await desk.click(card(w1));
    assert.deepEqual(await checkedIds(), [w1]);
    // Shift-click: everything from the last toggled card to this one.
    await xdotool('keydown', 'shift');
    try {
      await desk.click(card(w3));
    } finally {
      await xdotool('keyup', 'shift');
    }
    await waitFor(async () => (await checkedIds()).join() === [w1, w2, w3].join(), { what: 'the Shift-click range' });
    // Space on the focused card (w3) takes it out again; Tab to the next and Space picks it.
    await desk.key('space');
    await waitFor(async () => (await checkedIds()).join() === [w1, w2].join(), { what: 'Space to unpick w3' });
    await desk.key('Tab', 'space');
    await waitFor(async () => (await checkedIds()).join() === [w1, w2, w4].join(), { what: 'Tab and Space to pick w4' });
    // w1 and w3 are both named moon.png: pick w3 again with the pointer.
    await desk.click(card(w3));
    await waitFor(async () => (await checkedIds()).length === 4, { what: 'w3 picked again' });
    await page.waitForText('已选择 4 项');
    assert.equal(await viewerOpen(), false, 'no click in the selection mode opens the viewer');

    await watchProgress();
    await desk.clickButton('保存所选');
    await chooseFolder(target);
    const notice = await waitFor(noticeText, { what: 'the end notice', timeoutMs: 30000 });
    assert.match(notice, /已保存 4 项/);
    assert.doesNotMatch(notice, /失败/);
    assert.match(notice, /在文件夹中显示/);
    assert.match(notice, new RegExp(target));
    const progress = await run('return window.__progress');
    assert.ok(progress.length > 0 && progress.every((line) => /^正在保存 [1-4] \/ 4$/.test(line)), JSON.stringify(progress));

    assert.equal(readFileSync(path.join(target, 'moon.png'), 'utf8'), 'the user’s own moon');
    assert.deepEqual(readdirSync(target).sort(), ['moon (2).png', 'moon (3).png', 'moon.png', 'sea.png', 'star.png']);
    for (const name of ['moon (2).png', 'moon (3).png', 'sea.png', 'star.png']) {
      assert.ok(readFileSync(path.join(target, name)).equals(seeded.top.bytes), name);
    }
    // The save is over: the mode ends, and the cards open the viewer again.
    await waitFor(async () => (await checkedIds()).length === 0 && !(await run(`return document.querySelector('[role="checkbox"]')`)), {
      what: 'the selection mode to end',
    });
    await desk.click('.save-many-notice .save-notice__close');
  });

  test('Escape leaves the mode; a cancel stops after the works under way and leaves no half-written file', async () => {
    await desk.clickButton('选择');
    await page.waitForText('已选择 0 项');
    await desk.key('Escape');
    await waitFor(async () => !(await run(`return document.querySelector('[role="checkbox"]')`)), { what: 'Escape to leave' });

    const target = path.join(folders, 'cancelled');
    mkdirSync(target);
    await desk.clickButton('选择');
    await desk.clickButton('全选');
    // The seeded works and the sample task's.
    const total = seeded.top.ids.length + seeded.many.ids.length + 1;
    await page.waitForText(`已选择 ${total} 项`);
    await watchProgress();
    await desk.clickButton('保存所选');
    await chooseFolder(target);
    await waitFor(
      async () => {
        const line = await run(`return document.querySelector('.save-many-bar__progress')?.textContent ?? ''`);
        const at = /^正在保存 (\d+) \//.exec(line);
        return at && Number(at[1]) >= 4;
      },
      { what: 'the save to be under way', timeoutMs: 30000 },
    );
    await desk.clickButton('取消');
    const notice = await waitFor(noticeText, { what: 'the end notice', timeoutMs: 30000 });
    const saved = Number(/已取消，已保存 (\d+) 项/.exec(notice)?.[1]);
    assert.ok(saved >= 3 && saved < total - 10, notice);
    // What the notice counts is in the folder, whole; nothing else is.
    const files = readdirSync(target);
    assert.equal(files.length, saved, files.join());
    for (const name of files) {
      assert.doesNotMatch(name, /^\.brushwell-save-/);
      assert.ok(readFileSync(path.join(target, name)).length === seeded.top.bytes.length, name);
    }
    // Nothing arrives later.
    await sleep(1500);
    assert.equal(readdirSync(target).length, saved);
    // The works stay picked for another try.
    assert.equal((await checkedIds()).length > 0, true);
  });
});
