// The real app used as a person uses it: real X pointer and keyboard (xdotool, in the test
// desktop with its window manager), the real GTK file dialogs, and file drags from another
// application. The page is only read, never acted on, except where noted.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { openApp, waitFor } from './harness.mjs';
import { activate, desktopOf, dragFromWindow, findDialog, findWindow, release, sleep, startDragSource, xdotool, settled } from './desktopInput.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dragSourceBinary = process.env.BRUSHWELL_DRAG_SOURCE ?? path.join(root, 'build/e2e/desktop/bw-drag-source');

// A 1×1 PNG.
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
);
const DROP_MESSAGE = '当前环境无法直接读取拖入文件路径，请改用选择素材。';

describe('a person signs up, makes a work from files, saves and deletes it', () => {
  let opened;
  let sim;
  let app;
  let page;
  let desk;
  let files;
  const run = (script, ...args) => app.driver.executeScript(script, ...args);
  const account = {
    username: `hands_${process.pid}`,
    email: `hands${process.pid}@example.com`,
    password: 'brush-well-7',
  };

  /** Presses Tab until the focused element's text or label matches, then answers it. */
  async function tabTo(match, { max = 80 } = {}) {
    const trail = [];
    for (let i = 0; i < max; i += 1) {
      await desk.key('Tab');
      const focused = await run(
        `const el = document.activeElement;
         return el ? ((el.getAttribute('aria-label') || '') + '|' + el.textContent.trim().slice(0, 60) + '|' + (el.dataset.taskId || '')) : '';`,
      );
      if (match(focused)) return focused;
      trail.push(focused);
    }
    throw new Error(`Tab never reached the wanted element: ${trail.slice(0, 12).join(' / ')}`);
  }

  const slotStatus = () => run(`return document.querySelector('[data-slot="reference_image"] .slot-card__status').textContent`);
  const slotFile = () => run(`return document.querySelector('[data-slot="reference_image"] .slot-card__file').textContent`);
  const formMessages = () => run(`return [...document.querySelectorAll('.form-errors .error-line')].map((el) => el.textContent)`);

  before(async () => {
    files = mkdtempSync(path.join(tmpdir(), 'bw-hands-'));
    writeFileSync(path.join(files, 'picked.png'), png);
    writeFileSync(path.join(files, 'dropped photo.PNG'), png);
    opened = await openApp({ simArgs: ['--speed', '40'] });
    ({ sim, app, page } = opened);
    await page.waitForText('注册账号');
    const win = await findWindow('^Brushwell');
    await activate(win);
    desk = desktopOf(app.driver, win);
  });

  after(async () => {
    await opened?.close();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  test('signs up by typing at 30 characters a second; every character lands in its box', async () => {
    await desk.typeInto('用户名', account.username);
    await desk.typeInto('邮箱', account.email);
    await desk.typeInto('密码', account.password);
    // Keys still queued in a busy page arrive late but in their box; a lost or misplaced one
    // never does, so the values are read once they stop changing.
    const values = await settled(() =>
      run(`return ['register-username', 'register-email', 'register-password'].map((id) => document.getElementById(id).value)`),
    );
    assert.deepEqual(values, [account.username, account.email, account.password]);
    await desk.clickButton('发送验证码');
    await page.waitForText('验证码已发送。');
    await desk.typeInto('验证码', await sim.otp(account.email, 'register'));
    await desk.key('Return');
    await page.waitForRoute('/workbench');
    await page.waitForText('开始创作');
  });

  test('scrolls the workbench by dragging its scrollbar and by the wheel', async () => {
    const scrollTop = () => run('return document.scrollingElement.scrollTop');
    const { width, max } = await run(
      'return { width: innerWidth, max: document.scrollingElement.scrollHeight - document.scrollingElement.clientHeight }',
    );
    assert.ok(max > 200, `the workbench scrolls (${max} px)`);
    const origin = await desk.viewOffset();
    // The page draws its own scrollbar at the right edge; its thumb starts at the top.
    const x = origin.x + width - 5;
    const y = origin.y + 30;
    await xdotool('mousemove', '--sync', x, y);
    await xdotool('mousedown', '1');
    for (let step = 1; step <= 10; step += 1) {
      await xdotool('mousemove', '--sync', x, y + step * 20);
      await sleep(30);
    }
    await xdotool('mouseup', '1');
    const dragged = await waitFor(async () => {
      const top = await scrollTop();
      return top > 200 && top;
    }, { what: 'the page to follow the dragged thumb' });
    await xdotool('mousemove', '--sync', origin.x + Math.round(width / 2), origin.y + 300);
    for (let step = 0; step < 3; step += 1) await xdotool('click', '4');
    await waitFor(async () => (await scrollTop()) < dragged, { what: 'the wheel to scroll back up' });
    await run('document.scrollingElement.scrollTop = 0');
  });

  test('opens a tool and picks a file in the real open dialog by typing its path', async () => {
    await desk.click('article[aria-label="参考图生图"] .workflow-card__start');
    await page.waitForRoute('/workflows/structure-control-image-generation');
    await desk.clickButton('选择素材');
    const dialog = await findDialog();
    await activate(dialog);
    await sleep(300);
    await desk.key('ctrl+l');
    await sleep(200);
    await desk.type(path.join(files, 'picked.png'), { cps: 60 });
    await sleep(300);
    await desk.key('Return');
    await waitFor(async () => (await slotFile()) === 'picked.png' && (await slotStatus()).endsWith('.png'), {
      what: 'the picked file to upload',
    });
  });

  test('a drag from another application highlights the slot and its drop uploads the file', async () => {
    const target = await desk.centreOf('[data-slot="reference_image"]');
    const source = await startDragSource(dragSourceBinary, { file: path.join(files, 'dropped photo.PNG') });
    try {
      await dragFromWindow(source.windowId, target);
      await waitFor(() => run(`return document.querySelector('[data-slot="reference_image"]').classList.contains('slot-card--drop-target')`), {
        what: 'the slot to be highlighted under the drag',
      });
      await release();
      await waitFor(async () => (await slotFile()) === 'dropped photo.PNG', { what: 'the dropped file on the slot' });
      await waitFor(async () => !(await slotStatus()).includes('加入中') && (await slotStatus()).endsWith('.PNG'), {
        what: 'the dropped file to upload',
      });
      assert.equal(
        await run(`return document.querySelector('[data-slot="reference_image"]').classList.contains('slot-card--drop-target')`),
        false,
      );
      assert.deepEqual(await formMessages(), []);
      assert.equal(await page.route(), '/workflows/structure-control-image-generation');
    } finally {
      await source.stop();
    }
  });

  test('a dragged web link or text is refused with the message and changes nothing', async () => {
    const target = await desk.centreOf('[data-slot="reference_image"]');
    for (const offer of [{ uri: 'https://example.com/picture.png' }, { text: 'just some words' }]) {
      const source = await startDragSource(dragSourceBinary, offer);
      try {
        await dragFromWindow(source.windowId, target);
        await release();
        await waitFor(async () => (await formMessages()).includes(DROP_MESSAGE), { what: `the drop message for ${JSON.stringify(offer)}` });
        assert.equal(await slotFile(), 'dropped photo.PNG');
        assert.equal(await page.route(), '/workflows/structure-control-image-generation');
      } finally {
        await source.stop();
      }
    }
  });

  test('submits, opens the viewer, saves through the real save dialog with Enter in the folder it shows', async () => {
    // The gateway names this result "../escape.png": a name the dialog would resolve to the
    // folder above the one it shows.
    const prompt = 'a quiet lake at dawn [result-name:../escape]';
    const downloads = path.join(opened.home.home, 'Downloads');
    mkdirSync(downloads);
    await desk.clickButton('下一步');
    await desk.typeInto('生成描述', prompt);
    assert.equal(await settled(() => run(`return document.querySelector('textarea').value`)), prompt);
    await desk.clickButton('下一步');
    await desk.clickButton('开始生成');
    await page.waitForRoute('/results', 30000);
    const card = 'div[role="button"][data-task-id]';
    await waitFor(() => run(`return document.querySelector(arguments[0] + ' .result-card__picture[data-shown]')`, card), {
      what: 'the finished work with its picture',
      timeoutMs: 60000,
    });
    await desk.click(card);
    await waitFor(() => run(`return document.querySelector('[aria-label="图片高清预览"] img')`), { what: 'the viewer' });
    await desk.clickButton('另存为本地');
    const saveDialog = await findDialog();
    await activate(saveDialog);
    await sleep(300);
    await desk.key('Return');
    await page.waitForText('已保存到本地', 30000);
    const target = path.join(downloads, 'escape.png');
    await waitFor(() => existsSync(target), { what: 'the saved file' });
    assert.deepEqual([...readFileSync(target).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    assert.deepEqual(readdirSync(downloads), ['escape.png']);
    assert.ok(!existsSync(path.join(opened.home.home, 'escape.png')));
    await desk.key('Escape');
    await waitFor(async () => !(await run(`return document.querySelector('[aria-label="图片高清预览"]')`)), {
      what: 'Escape to close the viewer',
    });
  });

  test('the keyboard alone reaches the sidebar, a workbench card and a gallery card', async () => {
    await activate(desk.windowId);
    // Sidebar: Tab to 创作台, Enter.
    await tabTo((focused) => focused.includes('|创作台'));
    await desk.key('Return');
    await page.waitForRoute('/workbench');
    // A workbench card's start button, Space.
    await tabTo((focused) => focused.includes('|开始创作'));
    await desk.key('space');
    await waitFor(async () => (await page.route()).startsWith('/workflows/'), { what: 'a tool page opened by Space' });
    // Back to the gallery from the sidebar, Enter on the card opens the viewer, Escape closes it.
    await tabTo((focused) => focused.includes('|作品'));
    await desk.key('Return');
    await page.waitForRoute('/results');
    await tabTo((focused) => /\|[^|]+$/.test(focused) && focused.split('|')[2] !== '');
    await desk.key('Return');
    await waitFor(() => run(`return document.querySelector('[aria-label="图片高清预览"]')`), { what: 'Enter to open the viewer' });
    await desk.key('Escape');
    await waitFor(async () => !(await run(`return document.querySelector('[aria-label="图片高清预览"]')`)), {
      what: 'Escape to close the viewer',
    });
  });

  test('a real right click on the work asks to delete it, and deleting removes it', async () => {
    const card = 'div[role="button"][data-task-id]';
    const id = await run(`return document.querySelector(arguments[0]).dataset.taskId`, card);
    await desk.click(card, { button: 3 });
    await page.waitForText('确认删除这份作品？');
    await desk.clickButton('删除作品');
    await waitFor(async () => !(await run(`return document.querySelector('[data-task-id="' + arguments[0] + '"]')`, id)), {
      what: 'the work to leave the gallery',
    });
  });
});
