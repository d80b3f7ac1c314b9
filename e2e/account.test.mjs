// The account page and buying credits: the real app against the gateway simulator, with
// the payment page paid in its own window.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, pageOf, registerInApp, startDriver, startGatewaySim, waitFor } from './harness.mjs';

const account = {
  username: `buyer_${process.pid}`,
  email: `buyer${process.pid}@example.com`,
  password: 'brush-well-7',
};

const register = (page, sim) => registerInApp(page, sim, account);

/** An authorised call straight to the simulator, with the session the app stored. */
async function gatewayCall(app, sim, method, path, body) {
  const stored = await app.invoke('load_auth_state');
  assert.equal(stored.ok, true);
  const response = await fetch(`${sim.url}${path}`, {
    method,
    headers: { Authorization: `Bearer ${stored.value.access_token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(response.ok, `${method} ${path}: ${response.status}`);
  return response.json();
}

const sidebarCredits = (driver) =>
  driver.executeScript("return document.querySelector('.account-card__credits-value')?.textContent ?? ''");
const gaugeWidth = (driver) =>
  driver.executeScript("return document.querySelector('.account-card__gauge-fill')?.style.width ?? ''");
const creditTile = (driver) =>
  driver.executeScript(
    "return [...document.querySelectorAll('.identity-tile')].find((t) => t.textContent.includes('当前积分'))?.querySelector('strong')?.textContent ?? ''",
  );

/** Follows the sidebar's link to `path` (a badge may follow the entry's caption). */
async function goTo(page, driver, path) {
  await driver.executeScript(`document.querySelector('.sidebar__nav a[href="#${path}"]').click()`);
  await page.waitForRoute(path);
}

async function waitForCredits(driver, balance, capacity) {
  await waitFor(async () => (await sidebarCredits(driver)).replace(/\s+/g, ' ') === `${balance} / ${capacity}`, {
    what: `the sidebar credits ${balance} / ${capacity}`,
  });
  await waitFor(async () => (await creditTile(driver)) === String(balance), { what: `the credit tile ${balance}` });
}

describe('account page and payments', () => {
  let sim;
  let home;
  let service;
  let app;
  let page;
  let mainHandle;

  before(async () => {
    sim = await startGatewaySim();
    home = makeHome();
    service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url } });
    app = await launchApp(service);
    page = pageOf(app.driver);
    mainHandle = await app.driver.getWindowHandle();
    await register(page, sim);
    // One task (2 credits) so the heatmap has a day and the gauge has a capacity above the balance.
    await gatewayCall(app, sim, 'POST', '/api/v1/tasks', {
      workflow_key: 'text_to_image',
      params: { prompt: '雨后的竹林小径', width: '1024', height: '1024' },
    });
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
    await sim?.remove();
  });

  test('the account page shows the profile, the year of creations and the offered packages', async () => {
    await goTo(page, app.driver, '/account');
    await page.waitForText('过去一年里有 1 次创作');
    const text = await page.text();
    for (const expected of ['创作历史', '正常使用', account.username, account.email, '购买积分', '4 个套餐', '兑换优惠码']) {
      assert.ok(text.includes(expected), `missing ${expected}`);
    }
    const cards = await app.driver.executeScript(
      "return [...document.querySelectorAll('.package-card')].map((card) => card.getAttribute('aria-label'))",
    );
    assert.deepEqual(cards, ['入门积分包', '进阶积分包', '专业积分包', '旗舰积分包']);
    const today = await app.driver.executeScript(
      "return document.querySelector('[role=img] [aria-label$=\" 发起 1 次创作\"]')?.getAttribute('aria-label') ?? ''",
    );
    assert.match(today, /^\d{4}-\d{2}-\d{2} 发起 1 次创作$/);
  });

  test('redeeming a seeded coupon raises the balance and adds a ledger entry', async () => {
    await page.fill('优惠码', '  bw-welcome-100 ');
    const typed = await app.driver.executeScript("return document.querySelector('.coupon-card input').value");
    assert.equal(typed, '  BW-WELCOME-100 ');
    await page.click('兑换');
    await page.waitForText('兑换成功，积分已自动到账。');
    // 100 to start, 2 spent on the task, 100 from the coupon.
    await waitForCredits(app.driver, 198, 200);
    assert.equal(await gaugeWidth(app.driver), '99%');

    // The gateway's own words for a refused coupon.
    await page.fill('优惠码', 'bw-expired-020');
    await page.click('兑换');
    await page.waitForText('该优惠码已过期。');

    await goTo(page, app.driver, '/tasks');
    await waitFor(async () => /兑换码入账[\s\S]*\+100/.test(await page.text()), { what: 'the coupon entry' });
    assert.match(await page.text(), /BW-WELCOME-100/);
  });

  test('buying a package pays in the payment window; closing it brings the credits in', async () => {
    await goTo(page, app.driver, '/account');
    const handlesBefore = await app.driver.getAllWindowHandles();
    await page.click('购买', '.package-card[aria-label="入门积分包"]');

    const paymentHandle = await waitFor(
      async () => (await app.driver.getAllWindowHandles()).find((handle) => !handlesBefore.includes(handle)),
      { what: 'the payment window' },
    );
    const [order] = await gatewayCall(app, sim, 'GET', '/api/v1/payments/orders');
    const label = `payment-${order.id}`;
    // The fixed title, with the page's host once the page is shown.
    const title = `支付订单 — ${new URL(sim.url).host}`;
    await waitFor(async () => (await app.invoke('window.title', { label })).value === title, { what: title });

    await app.driver.switchTo().window(paymentHandle);
    await waitFor(async () => (await app.driver.executeScript('return document.body?.innerText ?? ""')).includes('确认支付'), {
      what: 'the payment page',
    });
    const page2 = await app.driver.executeScript(
      'return { url: location.href, bridge: typeof window.__BRUSHWELL__, handler: typeof window.webkit?.messageHandlers?.brushwell }',
    );
    assert.match(page2.url, new RegExp(`^${sim.url}/pay/${order.id}\\?token=`));
    assert.equal(page2.bridge, 'undefined');
    assert.equal(page2.handler, 'undefined');
    await app.driver.executeScript("document.querySelector('button.primary').click()");
    await waitFor(async () => (await app.driver.executeScript('return document.body?.innerText ?? ""')).includes('积分已到账。'), {
      what: 'the paid confirmation',
    });

    // Paid, but the app checked right after opening: nothing has told it yet.
    await app.driver.switchTo().window(mainHandle);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal((await sidebarCredits(app.driver)).replace(/\s+/g, ' '), '198 / 200');

    await app.driver.switchTo().window(paymentHandle);
    await app.driver.close();
    await app.driver.switchTo().window(mainHandle);
    await waitFor(async () => (await app.invoke('window.find', { label })).value === null, { what: 'the window to go' });

    await waitForCredits(app.driver, 298, 300);
    assert.match(await gaugeWidth(app.driver), /^99\.33/);
    // The paid order appears once, as its ledger entry.
    await goTo(page, app.driver, '/tasks');
    await waitFor(async () => /充值到账[\s\S]*\+100/.test(await page.text()), { what: 'the payment entry' });
  });

  test('a failed order request changes nothing on screen', async () => {
    await goTo(page, app.driver, '/account');
    await page.waitForText('过去一年里有 1 次创作');
    const handles = await app.driver.getAllWindowHandles();
    // The sidebar's badges follow the task on their own; the content and the credits must not move.
    const screenState = async () => ({
      content: await app.driver.executeScript("return document.querySelector('.content-area').innerText"),
      credits: await sidebarCredits(app.driver),
    });
    const before = await screenState();

    await sim.stop();
    try {
      await page.click('购买', '.package-card[aria-label="进阶积分包"]');
      await new Promise((resolve) => setTimeout(resolve, 2500));
      assert.deepEqual(await screenState(), before);
      assert.deepEqual(await app.driver.getAllWindowHandles(), handles);
    } finally {
      await sim.start();
    }
    const orders = await gatewayCall(app, sim, 'GET', '/api/v1/payments/orders');
    assert.equal(orders.length, 1);
  });
});
