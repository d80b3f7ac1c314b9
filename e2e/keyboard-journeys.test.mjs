// The app walked with the keyboard alone, with real X keys (xdotool in the test desktop):
// Tab, Enter, Escape, Delete, Shift+F10 and the Menu key. After each step the test reads
// where the focus landed; the page is only read, except where noted.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openApp, registerInApp, waitFor } from './harness.mjs';
import { activate, desktopOf, findDialog, findWindow, sleep, xdotool } from './desktopInput.mjs';

describe('keyboard-only use', () => {
  let opened;
  let sim;
  let app;
  let page;
  let desk;
  const run = (script, ...args) => app.driver.executeScript(script, ...args);
  const account = {
    username: `keys_${process.pid}`,
    email: `keys${process.pid}@example.com`,
    password: 'brush-well-7',
  };

  /** The focused element: its tag, id, text, label, work card id, tool card, and where it lies. */
  const focused = () =>
    run(`const el = document.activeElement;
         if (!el || el === document.body) return { tag: 'body' };
         return {
           tag: el.tagName.toLowerCase(),
           id: el.id,
           text: el.textContent.trim().slice(0, 60),
           label: el.getAttribute('aria-label') || '',
           card: el.dataset.taskId || '',
           inMain: Boolean(el.closest('main')),
           inDialog: Boolean(el.closest('[role="alertdialog"]')),
           article: el.closest('article')?.getAttribute('aria-label') || '',
         };`);

  /** Presses Tab until the focused element matches; answers it. */
  async function tabTo(match, what, { max = 80 } = {}) {
    const trail = [];
    for (let i = 0; i < max; i += 1) {
      await desk.key('Tab');
      const now = await focused();
      if (match(now)) return now;
      trail.push(now.text || now.label || now.tag);
    }
    throw new Error(`Tab never reached ${what}: ${trail.slice(0, 15).join(' / ')}`);
  }

  /** Waits until the focused element matches (keys reach the page in their own queue). */
  const focusSettles = (match, what) => waitFor(async () => match(await focused()), { what });

  /** How many windows of the app are shown: the main window, plus one for each open host menu. */
  const appWindows = async () =>
    (await xdotool('search', '--onlyvisible', '--class', 'brushwell').catch(() => '')).split('\n').filter(Boolean).length;

  const confirmation = () => run(`return document.querySelector('[role="alertdialog"][aria-label="删除作品确认"]') !== null`);

  before(async () => {
    opened = await openApp({ simArgs: ['--speed', '40'] });
    ({ sim, app, page } = opened);
    await page.waitForText('注册账号');
    const win = await findWindow('^Brushwell');
    await activate(win);
    desk = desktopOf(app.driver, win);
  });

  after(async () => {
    await opened?.close();
  });

  test('a mode switch on the sign-in screen puts the focus in the new mode\'s first box', async () => {
    const switches = [
      ['返回登录', 'login-account'],
      ['忘记密码？', 'reset-email'],
      ['返回登录', 'login-account'],
      ['还没有账号？注册', 'register-username'],
    ];
    for (const [link, firstBox] of switches) {
      await tabTo((el) => el.text === link, `the link ${link}`);
      await desk.key('Return');
      await focusSettles((el) => el.id === firstBox, `the focus in #${firstBox} after ${link}`);
    }
    await registerInApp(page, sim, account);
  });

  test('"跳到主要内容" is the first Tab stop and moves the focus past the sidebar', async () => {
    await page.reload();
    await page.waitForText('开始创作');
    await desk.key('Tab');
    await focusSettles((el) => el.text === '跳到主要内容', 'the skip link as the first stop');
    await desk.key('Return');
    await focusSettles((el) => el.tag === 'main', 'the main content focused');
    assert.equal(await page.route(), '/workbench');
    await desk.key('Tab');
    await focusSettles((el) => el.tag !== 'main' && el.inMain, 'the next stop inside the main content');
  });

  test('a file dialog opened with Enter and cancelled with Escape gives the keys back to the page', async () => {
    await tabTo((el) => el.text === '开始创作' && el.article === '参考图生图', 'the reference-image card', { max: 200 });
    await desk.key('Return');
    await page.waitForRoute('/workflows/structure-control-image-generation');
    await tabTo((el) => el.text === '选择素材', '选择素材');
    await desk.key('Return');
    const dialog = await findDialog();
    await activate(dialog);
    await sleep(300);
    await desk.key('Escape');
    await waitFor(async () => !(await xdotool('search', '--onlyvisible', '--name', '^主参考图$').catch(() => '')), {
      what: 'the dialog to close',
    });
    await focusSettles((el) => el.text === '选择素材', 'the focus still on 选择素材');
    // No click in between: the next keys reach the page.
    await tabTo((el) => el.text === '上一步', '上一步');
    await desk.key('Return');
    await page.waitForRoute('/workbench');
  });

  test('the tool form\'s steps take the focus on their heading, announce themselves, and 开始生成 is one Tab away', async () => {
    await tabTo((el) => el.text === '开始创作' && el.article === '文生图片', 'the text-to-image card', { max: 200 });
    await desk.key('Return');
    await page.waitForRoute('/workflows/all-in-one-text-to-image');
    // The route changes before the page has drawn the form.
    const names = await waitFor(async () => {
      const found = await run(`return [...document.querySelectorAll('.stepper li')].map((li) => li.getAttribute('aria-label'))`);
      return found.length > 0 && found;
    }, { what: 'the stepper' });
    assert.deepEqual(names, ['第 1 步：素材与模式', '第 2 步：参数设置', '第 3 步：确认并开始']);

    await tabTo((el) => el.text === '下一步', '下一步');
    await desk.key('Return');
    await focusSettles((el) => el.tag === 'h3' && el.text === '第 2 步 · 参数设置', 'the step 2 heading focused');
    await waitFor(
      async () => (await run(`return document.querySelector('.form-card [role="status"]').textContent`)) === '已进入第 2 步，共 3 步：参数设置',
      { what: 'the step change announced' },
    );
    await desk.key('Tab');
    await focusSettles((el) => el.tag === 'textarea', 'the prompt box after the heading');
    await desk.type('a quiet lake at dawn');

    // The editing menu of a text box (a window of its own on X) closes with Escape and the
    // keys go on into the box.
    await desk.click('textarea', { button: 3 });
    await waitFor(async () => (await appWindows()) > 1, { what: 'the editing menu to open' });
    await desk.key('Escape');
    await waitFor(async () => (await appWindows()) === 1, { what: 'the editing menu to close' });
    await desk.type(' again');
    await waitFor(async () => (await run(`return document.querySelector('textarea').value`)) === 'a quiet lake at dawn again', {
      what: 'typing to go on in the box after the menu closed',
    });

    await tabTo((el) => el.text === '下一步', '下一步');
    await desk.key('Return');
    await focusSettles((el) => el.tag === 'h3' && el.text === '第 3 步 · 确认并开始', 'the step 3 heading focused');
    await desk.key('Tab');
    await focusSettles((el) => el.text === '开始生成', '开始生成 one Tab after the heading');
    await desk.key('Return');
    await page.waitForRoute('/results', 30000);
  });

  test('Delete, Shift+F10 and the Menu key on a focused card ask to delete it; Escape gives the focus back', async () => {
    await waitFor(() => run(`return document.querySelector('div[role="button"][data-task-id] .result-card__picture[data-shown]')`), {
      what: 'the finished work with its picture',
      timeoutMs: 60000,
    });
    const card = await tabTo((el) => el.card !== '', 'the work card');
    for (const keys of ['Delete', 'shift+F10', 'Menu']) {
      await desk.key(keys);
      await waitFor(confirmation, { what: `${keys} to open the delete confirmation` });
      await focusSettles((el) => el.inDialog && el.text === '取消', `取消 focused after ${keys}`);
      await desk.key('Escape');
      await waitFor(async () => !(await confirmation()), { what: `Escape to close the confirmation opened by ${keys}` });
      await focusSettles((el) => el.card === card.card, `the focus back on the card after ${keys}`);
    }
    await desk.key('Tab');
    await focusSettles((el) => el.tag !== 'body' && el.card !== card.card, 'Tab to move on from the card');
  });

  test('the context-menu keys elsewhere open no host menu: after Escape, Tab still moves in the page', async () => {
    for (const keys of ['shift+F10', 'Menu']) {
      const link = await tabTo((el) => el.text.startsWith('作品') && el.tag === 'a', 'the sidebar entry 作品');
      await desk.key(keys);
      await sleep(400);
      assert.equal(await appWindows(), 1, `no host menu after ${keys}`);
      await desk.key('Escape');
      await sleep(200);
      await desk.key('Tab');
      await focusSettles((el) => el.tag !== 'body' && el.text !== link.text, `Tab to move on after ${keys} and Escape`);
    }
  });

  test('Delete on a focused card, then 删除作品 by keyboard, removes the work', async () => {
    const card = await tabTo((el) => el.card !== '', 'the work card');
    await desk.key('Delete');
    await waitFor(confirmation, { what: 'the delete confirmation' });
    await focusSettles((el) => el.text === '取消', '取消 focused');
    await desk.key('Tab');
    await focusSettles((el) => el.text === '删除作品', '删除作品 focused');
    await desk.key('Return');
    await waitFor(async () => !(await run(`return document.querySelector('[data-task-id="' + arguments[0] + '"]')`, card.card)), {
      what: 'the work to leave the gallery',
    });
  });
});
