// From a submitted task to a saved and deleted work, and its charge in the progress log:
// the real app against the gateway simulator.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, pageOf, startDriver, startGatewaySim, waitFor } from './harness.mjs';

const account = {
  username: `viewer_${process.pid}`,
  email: `viewer${process.pid}@example.com`,
  password: 'brush-well-7',
};

async function api(sim, method, route, body, token) {
  const response = await fetch(`${sim.url}${route}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
  return text === '' ? null : JSON.parse(text);
}

/** Registers the account on the simulator and answers an access token for the test's own calls. */
async function registerThroughApi(sim) {
  await api(sim, 'POST', '/api/v1/auth/send-otp', { email: account.email, purpose: 'register' });
  const otp_code = await sim.otp(account.email, 'register');
  await api(sim, 'POST', '/api/v1/auth/register', { ...account, otp_code });
  const session = await api(sim, 'POST', '/api/v1/auth/login', { account: account.email, password: account.password });
  return session.access_token;
}

describe('results gallery, viewer, save, delete and progress log', () => {
  let sim;
  let home;
  let service;
  let app;
  let page;
  let token;
  let savedPath;
  let taskId;

  const run = (script, ...args) => app.driver.executeScript(script, ...args);
  const cardSelector = () => `[data-task-id="${taskId}"]`;

  before(async () => {
    // One worker, so a task submitted behind two others waits in the queue.
    sim = await startGatewaySim({ args: ['--workers', '1', '--speed', '2'] });
    token = await registerThroughApi(sim);
    home = makeHome();
    savedPath = path.join(home.home, '保存的作品.png');
    const answers = path.join(home.home, 'dialog-answers.json');
    writeFileSync(answers, JSON.stringify([savedPath]));
    service = await startDriver({
      home: home.home,
      env: { BRUSHWELL_GATEWAY_URL: sim.url, BRUSHWELL_SCRIPTED_DIALOGS: answers },
    });
    app = await launchApp(service);
    page = pageOf(app.driver);
    await page.waitForText('返回登录');
    await page.click('返回登录');
    await page.fill('账号', account.email);
    await page.fill('密码', account.password);
    await page.click('登录账号');
    await page.waitForText('开始创作');
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
    await sim?.remove();
  });

  test('a submitted task waits as a placeholder with its queue label, then turns into an image card', async () => {
    await page.click('开始创作', 'article[aria-label="文生图片"]');
    await page.waitForText('上一步');
    await page.click('下一步');
    await page.fill('提示词', '雨后的霓虹街道，倒影清晰');
    await page.click('下一步');
    await page.waitForText('READY');
    // Two tasks ahead take the only worker and the first place in the queue.
    for (const prompt of ['队首任务', '第二个任务']) {
      await api(sim, 'POST', '/api/v1/tasks', { workflow_key: 'text_to_image', params: { prompt, width: '1024', height: '1024' }, asset_bindings: {} }, token);
    }
    await page.click('开始生成');
    await page.waitForRoute('/results');

    const tasks = await api(sim, 'GET', '/api/v1/tasks', undefined, token);
    taskId = tasks.find((task) => task.params_json.prompt === '雨后的霓虹街道，倒影清晰').id;
    const label = await waitFor(
      () => run(`return document.querySelector(arguments[0] + ' [role="img"]')?.getAttribute('aria-label')`, cardSelector()),
      { what: 'the placeholder card' },
    );
    assert.match(label, /^排队中 · (前方 \d+ 个任务|即将开始) 占位图$/);
    // Placeholders come first in the wall.
    assert.equal(await run("return document.querySelector('[role=\"list\"][aria-label=\"作品画廊\"] [data-task-id]').dataset.taskId"), taskId);

    await waitFor(() => run(`return !!document.querySelector(arguments[0] + ' .result-card__picture[data-shown]')`, cardSelector()), {
      what: 'the finished image card',
      timeoutMs: 60000,
    });
    const card = await run(
      `const card = document.querySelector(arguments[0]);
       return { role: card.getAttribute('role'), name: card.getAttribute('aria-label'), text: card.innerText,
                width: card.getBoundingClientRect().width, height: card.getBoundingClientRect().height };`,
      cardSelector(),
    );
    assert.equal(card.role, 'button');
    assert.equal(card.name, '文生图片 · 高质量');
    assert.match(card.text, /雨后的霓虹街道，倒影清晰/);
    assert.match(card.text, /\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}/);
    assert.ok(Math.abs(card.width - card.height) < 1, `cards are square (${card.width}×${card.height})`);
  });

  test('the viewer opens on the card and zooms with the buttons and Ctrl-wheel', async () => {
    await run('document.querySelector(arguments[0]).click()', cardSelector());
    await waitFor(() => run(`return !!document.querySelector('[role="dialog"][aria-label="图片高清预览"] img.viewer__picture')`), {
      what: 'the viewer',
    });
    const zoomText = () => run("return document.querySelector('.viewer__zoom-value').textContent");
    assert.equal(await zoomText(), '100%');
    await page.click('放大', '[role="dialog"]');
    assert.equal(await zoomText(), '125%');
    const prevented = await run(
      `const stage = document.querySelector('.viewer__stage');
       const event = new WheelEvent('wheel', { deltaY: -100, ctrlKey: true, bubbles: true, cancelable: true });
       stage.dispatchEvent(event);
       return event.defaultPrevented;`,
    );
    assert.equal(prevented, true);
    await waitFor(async () => (await zoomText()) === '137%', { what: 'the wheel zoom' });
    const size = await run(
      `const img = document.querySelector('.viewer__picture');
       return { shown: img.getBoundingClientRect().width, natural: img.naturalWidth };`,
    );
    assert.ok(Math.abs(size.shown - size.natural * 1.37) < 1, `picture drawn at 137% (${JSON.stringify(size)})`);
    await page.click('还原', '[role="dialog"]');
    assert.equal(await zoomText(), '100%');
  });

  test('另存为本地 saves a fresh copy through the save dialog and tells where', async () => {
    await page.click('另存为本地', '[role="dialog"]');
    await page.waitForText('已保存到本地');
    await page.waitForText(savedPath);
    const expected = readFileSync(path.join(sim.dataDir, 'results', `${taskId}.png`));
    assert.ok(readFileSync(savedPath).equals(expected), 'the saved bytes are the simulator artifact');
    assert.ok(await run("return !!document.querySelector('[role=\"dialog\"]')"), 'the viewer stays open');
  });

  test('deleting through the context menu closes the viewer and removes the card', async () => {
    const suppressed = await run(
      `const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
       document.querySelector(arguments[0]).dispatchEvent(event);
       return event.defaultPrevented;`,
      cardSelector(),
    );
    assert.equal(suppressed, true);
    const dialog = await waitFor(
      () => run(`return document.querySelector('[role="alertdialog"][aria-label="删除作品确认"]')?.innerText`),
      { what: 'the delete confirmation' },
    );
    assert.match(dialog, /危险操作/);
    assert.match(dialog, /确认删除这份作品？/);
    assert.match(dialog, /将永久删除“文生图片 · 高质量”及其结果文件，删除后无法恢复。/);
    assert.match(dialog, /图像 · \d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}/);
    await page.click('删除作品', '[role="alertdialog"]');
    await waitFor(() => run(`return !document.querySelector(arguments[0])`, cardSelector()), { what: 'the card to go' });
    assert.equal(await run("return document.querySelectorAll('[role=\"dialog\"], [role=\"alertdialog\"]').length"), 0);
    const tasks = await api(sim, 'GET', '/api/v1/tasks', undefined, token);
    assert.ok(!tasks.some((task) => task.id === taskId));
  });

  test('the progress log lists the task charge with the workflow promise', async () => {
    await page.click('进度');
    await page.waitForRoute('/tasks');
    await page.waitForText('进度日志');
    const search = '输入文字描述，快速生成完整画面。';
    await run(
      `const box = document.querySelector('input[placeholder="搜索事件、订单号、任务说明"]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, arguments[0]);
       box.dispatchEvent(new Event('input', { bubbles: true }));`,
      search,
    );
    // Three text_to_image charges, this task's among them.
    await waitFor(async () => /3 条结果/.test(await run("return document.querySelector('[aria-label=\"日志摘要\"]').innerText")), {
      what: 'the filtered summary',
    });
    const row = await run(
      `const rows = [...document.querySelectorAll('.log-row')];
       const row = rows.find((r) => r.innerText.includes('任务 ' + arguments[0]));
       return row ? row.innerText : null;`,
      taskId,
    );
    assert.ok(row, 'a row for the task');
    assert.match(row, /任务扣减/);
    assert.match(row, /积分流水/);
    assert.match(row, /-2/);
    assert.match(row, /点击展开查看详细信息/);
  });
});
