// A failure while the page renders: the real app shows its recovery screen, never an empty
// window, and "重新加载" brings the user back where they were, still signed in.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openApp, registerInApp, waitFor } from './harness.mjs';

const account = {
  username: `recover_${process.pid}`,
  email: `recover${process.pid}@example.com`,
  password: 'brush-well-7',
};
const FAILURE_TEXT = `forced render failure ${process.pid}`;

// Samples the page every 20 ms: an empty root or a page without visible text is a blank window.
const WATCH_FOR_BLANK = `
  const watch = { samples: 0, blank: 0 };
  window.__blankWatch = watch;
  setInterval(() => {
    watch.samples += 1;
    const root = document.getElementById('root');
    if (!root || root.childElementCount === 0 || document.body.innerText.trim() === '') watch.blank += 1;
  }, 20);`;

describe('a failure while rendering', () => {
  let opened;
  let sim;
  let app;
  let page;

  before(async () => {
    opened = await openApp();
    ({ sim, app, page } = opened);
  });

  after(async () => {
    await opened?.close();
  });

  test('shows the recovery screen with the failure, and 重新加载 restores the signed-in app', async () => {
    const run = (script, ...args) => app.driver.executeScript(script, ...args);
    await registerInApp(page, sim, account);
    await run("location.hash = '#/account'");
    await page.waitForText('兑换优惠码');

    await run(WATCH_FOR_BLANK);
    await run('window.__BRUSHWELL_AUTOMATION__.failRender(arguments[0])', FAILURE_TEXT);
    await page.waitForText('界面出现了意外错误');
    const card = await run("return document.querySelector('[role=\"alert\"]')?.innerText ?? ''");
    assert.match(card, new RegExp(`错误信息：${FAILURE_TEXT}`));
    assert.match(card, /重新加载/);
    // Let the sampler see the recovery screen for a while, too.
    await waitFor(async () => (await run('return window.__blankWatch.samples')) >= 25, { what: 'samples of the page' });
    const watch = await run('return window.__blankWatch');
    assert.equal(watch.blank, 0, `the window was blank in ${watch.blank} of ${watch.samples} samples`);

    await run('window.__oldPage = true');
    await page.click('重新加载');
    await waitFor(async () => (await run('return window.__oldPage !== true')) && (await page.text()).includes(account.username), {
      what: 'the signed-in app after reloading',
    });
    assert.equal(await page.route(), '/account');
    assert.doesNotMatch(await page.text(), /界面出现了意外错误/);
  });
});
