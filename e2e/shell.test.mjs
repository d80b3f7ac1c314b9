// From a fresh start to a submitted task: the real app against the gateway simulator.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, pageOf, registerInApp, startDriver, startGatewaySim, waitFor } from './harness.mjs';

const TOOL_TITLES = [
  '文生图片', '参考图生图', '局部编辑', '多图融合', '图生视频', '首尾帧生成', '动作参考',
  '音频视频', '视频重绘', '自动配音效', '人物表演', '原片口型优化', '智能配音', '歌曲小样',
];
const SECTION_TITLES = ['图像灵感', '动态视觉', '数字演绎', '声音创作'];
// A 1×1 PNG.
const PNG_BYTES = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

let accountCount = 0;
function newAccount() {
  accountCount += 1;
  const id = `${process.pid}-${accountCount}`;
  return { username: `maker${id}`.replace(/-/g, '_'), email: `maker${id}@example.com`, password: 'brush-well-7' };
}

const register = registerInApp;

async function openTool(page, title) {
  await page.click('开始创作', `article[aria-label="${title}"]`);
  await page.waitForText('上一步');
}

async function submitTextToImage(page, prompt) {
  await openTool(page, '文生图片');
  await page.click('下一步');
  await page.fill('提示词', prompt);
  await page.click('下一步');
  await page.waitForText('READY');
  await page.click('开始生成');
  await page.waitForRoute('/results');
}

async function sectionTitles(driver) {
  return driver.executeScript("return [...document.querySelectorAll('[data-workbench-section] h2')].map((h) => h.textContent)");
}

async function cardTitles(driver) {
  return driver.executeScript("return [...document.querySelectorAll('article.workflow-card')].map((a) => a.getAttribute('aria-label'))");
}

describe('from a fresh start to a submitted task', () => {
  let sim;
  let home;
  let service;
  let app;
  let page;
  const account = newAccount();

  before(async () => {
    sim = await startGatewaySim();
    home = makeHome();
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
    app = await launchApp(service);
    page = pageOf(app.driver);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
    await sim?.remove();
  });

  test('a fresh start shows the register form', async () => {
    await page.waitForText('注册账号');
    const text = await page.text();
    for (const expected of ['BRUSHWELL', '进入创作', '创建账号。', '注册', '发送验证码', '返回登录']) {
      assert.ok(text.includes(expected), `missing ${expected}`);
    }
  });

  test('registering with the mailed code lands on the workbench with four sections and the fourteen tools', async () => {
    await register(page, sim, account);
    assert.deepEqual(await sectionTitles(app.driver), SECTION_TITLES);
    const cards = await cardTitles(app.driver);
    for (const title of TOOL_TITLES) assert.ok(cards.includes(title), `no card for ${title}`);
    assert.equal(cards.filter((title) => TOOL_TITLES.includes(title)).length, 14);
    await waitFor(async () => (await app.driver.getTitle()) === 'Brushwell 1.3.2', { what: 'the title' });
    const sidebar = await app.driver.executeScript("return document.querySelector('.sidebar').innerText");
    assert.match(sidebar, new RegExp(account.username));
  });

  test('文生图片: fill the prompt, submit and land on the results', async () => {
    await submitTextToImage(page, '夜色中的未来都市，电影级打光');
    // The new task is running: the sidebar counts it.
    await waitFor(
      () => app.driver.executeScript("return !!document.querySelector('[aria-label=\"1 项创作正在进行\"]')"),
      { what: 'the running-task badge' },
    );
  });

  test('signing out returns to the sign-in screen', async () => {
    await page.click('退出登录');
    await page.waitForText('注册账号');
    assert.deepEqual(await app.invoke('load_auth_state'), { ok: true, value: null });
  });

  test('a stopped gateway shows the connection failure, and 重新连接 recovers once it is back', async () => {
    await page.click('返回登录');
    await page.fill('账号', account.email);
    await page.fill('密码', account.password);
    await page.click('登录账号');
    // Signed in again, the route table applies to where the user was: the results.
    await page.waitForText('退出登录');
    assert.equal(await page.route(), '/results');
    await page.click('创作台');
    await page.waitForText('开始创作');

    await sim.stop();
    await app.driver.executeScript('location.reload()');
    await page.waitForText('暂时无法连接创作服务');
    await page.waitForText('无法连接创作服务，请检查服务地址、网络连接或稍后重试。');
    await sim.start();
    await page.click('重新连接');
    await page.waitForText('开始创作');
    assert.deepEqual(await sectionTitles(app.driver), SECTION_TITLES);
  });

  test('a restart while signed in opens on the workbench with the session the host prepared', async () => {
    await app.quit();
    app = await launchApp(service);
    page = pageOf(app.driver);
    await page.waitForText('开始创作');
    const sidebar = await app.driver.executeScript("return document.querySelector('.sidebar').innerText");
    assert.match(sidebar, new RegExp(account.username));
    // The host fetched the profile and the workflows while the page loaded; the page asked
    // for neither, and the tokens did not stay in the document.
    const asked = await app.driver.executeScript(
      "return performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname)",
    );
    assert.ok(!asked.includes('/api/v1/me') && !asked.includes('/api/v1/workflows'), asked.join(' '));
    assert.ok(asked.includes('/api/v1/credits/ledger'), asked.join(' '));
    assert.equal(await app.driver.executeScript("return document.getElementById('brushwell-start')"), null);
    await waitFor(async () => (await app.driver.getTitle()) === 'Brushwell 1.3.2', { what: 'the title' });
  });
});

describe('an expired access token', () => {
  let sim;
  let home;
  let service;
  let app;
  let page;

  before(async () => {
    sim = await startGatewaySim({ args: ['--access-ttl', '2'] });
    home = makeHome();
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
    app = await launchApp(service);
    page = pageOf(app.driver);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
    await sim?.remove();
  });

  test('is refreshed without the user noticing, at start-up and on submission', async () => {
    await register(page, sim, newAccount());
    const first = (await app.invoke('load_auth_state')).value;
    await new Promise((resolve) => setTimeout(resolve, 3000));

    // The old page also shows 开始创作: only the reloaded one has restored the session anew.
    await page.reload();
    await page.waitForText('开始创作');
    const renewed = (await app.invoke('load_auth_state')).value;
    assert.notEqual(renewed.access_token, first.access_token);
    assert.equal(renewed.user_id, first.user_id);

    await new Promise((resolve) => setTimeout(resolve, 3000));
    await submitTextToImage(page, '清晨的海边灯塔');
    const text = await page.text();
    assert.ok(!text.includes('暂时无法连接创作服务'));
    assert.ok(!text.includes('登录状态已失效'));
  });
});

describe('参考图生图 with a PNG', () => {
  let sim;
  let home;
  let service;
  let app;
  let page;
  let picked;
  let dropped;

  before(async () => {
    sim = await startGatewaySim();
    home = makeHome();
    picked = path.join(home.home, 'reference.png');
    dropped = path.join(home.home, 'dropped frame.png');
    writeFileSync(picked, PNG_BYTES);
    writeFileSync(dropped, PNG_BYTES);
    const answers = path.join(home.home, 'dialog-answers.json');
    writeFileSync(answers, JSON.stringify([picked]));
    service = await startDriver({
      home: home.home,
      env: { BRUSHWELL_GATEWAY_URL: sim.url, BRUSHWELL_SCRIPTED_DIALOGS: answers },
    });
    app = await launchApp(service);
    page = pageOf(app.driver);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
    await sim?.remove();
  });

  const slotStatus = () =>
    app.driver.executeScript("return document.querySelector('[data-slot=\"reference_image\"] .slot-card__status').textContent");
  const slotFile = () =>
    app.driver.executeScript("return document.querySelector('[data-slot=\"reference_image\"] .slot-card__file').textContent");

  test('uploads through the file dialog and through a drop, then submits', async () => {
    await register(page, sim, newAccount());
    await openTool(page, '参考图生图');
    assert.equal(await slotFile(), '未选择');

    await page.click('选择素材');
    await waitFor(async () => (await slotStatus()) === 'reference.png', { what: 'the picked file to be uploaded' });
    assert.equal(await slotFile(), 'reference.png');

    // A drop the page sees itself comes from a script, never from the desktop (the host takes
    // real file drags): a path the user never handed over is not uploaded, and says why.
    await page.dropFiles('[data-slot="reference_image"]', [dropped]);
    const alerts = () => app.driver.executeScript("return [...document.querySelectorAll('[role=alert]')].map((e) => e.textContent)");
    await waitFor(async () => (await alerts()).some((text) => text.includes('was not chosen in the file dialog or dropped')), {
      what: 'the refusal of a file nobody handed over',
    });
    // A file the user did hand over (chosen in the dialog above) is taken from a drop as well.
    // The slot already names it from the pick, so the wait is for the drop's own upload: the
    // refusal gone (the drop clears it) and the status back to the file's name.
    await page.dropFiles('[data-slot="reference_image"]', [picked]);
    await waitFor(
      async () => (await alerts()).length === 0 && (await slotStatus()) === 'reference.png' && (await slotFile()) === 'reference.png',
      { what: 'the dropped file to be uploaded' },
    );

    await page.click('下一步');
    await page.fill('生成描述', '保留构图，换成水彩风格');
    await page.click('下一步');
    await page.waitForText('READY');
    const figures = await app.driver.executeScript("return document.querySelector('.confirm-card__figures').innerText");
    assert.match(figures, /素材\s*1/);
    await page.click('开始生成');
    await page.waitForRoute('/results');
  });
});
