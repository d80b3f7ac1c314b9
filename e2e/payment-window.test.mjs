// The payment window holds a provider's page to what a user can check: https pages (plain
// http only on this computer, where the simulator's pay page lives), never the app's own
// pages, no further windows, no downloads, and the page's host in the title.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { networkInterfaces } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openApp, registerInApp, waitFor } from './harness.mjs';
import { activate, desktopOf, findWindow, sleep } from './desktopInput.mjs';

const account = {
  username: `payer_${process.pid}`,
  email: `payer${process.pid}@example.com`,
  password: 'brush-well-7',
};

/**
 * An HTTP server on every address of this machine that counts the connections made to it:
 * a page it serves, and a file it offers as a download.
 */
async function startProbe() {
  const connections = [];
  const server = createServer((request, response) => {
    if (request.url.startsWith('/receipt')) {
      response.writeHead(200, {
        'Content-Type': 'application/octet-stream',
        'Content-Disposition': 'attachment; filename="bw-receipt.bin"',
      });
      response.end('receipt bytes');
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end('<!doctype html><title>probe</title><p>probe page</p>');
  });
  server.on('connection', (socket) => connections.push(socket.localAddress));
  await new Promise((resolve) => server.listen(0, '0.0.0.0', resolve));
  return {
    port: server.address().port,
    connections,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** An address of this machine that is not a loopback one, if it has any. */
function ownOutsideAddress() {
  for (const list of Object.values(networkInterfaces())) {
    for (const entry of list ?? []) if (entry.family === 'IPv4' && !entry.internal) return entry.address;
  }
  return null;
}

/** Every file name under `dir`, however deep. */
function filesUnder(dir) {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

describe('the payment window', () => {
  let opened;
  let probe;
  let app;
  let payUrl;
  let paymentHandle;
  let mainHandle;
  let label;
  const run = (script, ...args) => app.driver.executeScript(script, ...args);
  const payPage = async () => ({ url: await run('return location.href'), text: await run('return document.body?.innerText ?? ""') });

  /** Runs `act` in the payment page, lets a second pass, and checks the page and windows stayed. */
  async function staysOnThePayPage(act, what) {
    const handles = await app.driver.getAllWindowHandles();
    await act();
    await sleep(1500);
    assert.deepEqual(await app.driver.getAllWindowHandles(), handles, `${what}: a window appeared`);
    const now = await payPage();
    assert.equal(now.url, payUrl, `${what}: the page was left`);
    assert.ok(now.text.includes('确认支付'), `${what}: the pay page is gone`);
  }

  before(async () => {
    probe = await startProbe();
    opened = await openApp();
    app = opened.app;
    mainHandle = await app.driver.getWindowHandle();
    await registerInApp(opened.page, opened.sim, account);
    await run(`document.querySelector('.sidebar__nav a[href="#/account"]').click()`);
    await opened.page.waitForRoute('/account');
    const before = await app.driver.getAllWindowHandles();
    // The packages arrive after the route does.
    await opened.page.waitToClick('购买', '.package-card[aria-label="入门积分包"]');
    paymentHandle = await waitFor(
      async () => (await app.driver.getAllWindowHandles()).find((handle) => !before.includes(handle)),
      { what: 'the payment window' },
    );
    await app.driver.switchTo().window(paymentHandle);
    await waitFor(async () => (await payPage()).text.includes('确认支付'), { what: 'the pay page' });
    payUrl = (await payPage()).url;
    label = `payment-${new URL(payUrl).pathname.split('/').pop()}`;
  });

  after(async () => {
    await opened?.close();
    await probe?.close();
  });

  test('its title shows the page host beside the fixed text, as the desktop sees it', async () => {
    const host = new URL(opened.sim.url).host;
    await app.driver.switchTo().window(mainHandle);
    assert.deepEqual(await app.invoke('window.title', { label }), { ok: true, value: `支付订单 — ${host}` });
    await app.driver.switchTo().window(paymentHandle);
    // The page's own title ("支付订单") never replaces it.
    assert.ok(await findWindow(`^支付订单 — ${host.replace(/\./g, '\\.')}$`));
  });

  test("a script or a person's click cannot take it to the app's own pages", async () => {
    await staysOnThePayPage(() => run("location.href = 'brushwell://app/index.html'"), 'a script');
    await staysOnThePayPage(() => run("location.assign('brushwell://app/')"), 'location.assign');

    // A real click on a link, as a person follows one.
    const windowId = await findWindow('^支付订单 — ');
    await activate(windowId);
    const desk = desktopOf(app.driver, windowId);
    await run(`const a = document.createElement('a');
      a.id = 'to-app'; a.href = 'brushwell://app/index.html#/account'; a.textContent = '打开应用';
      a.style.cssText = 'display:block;font-size:40px;padding:20px';
      document.body.prepend(a);`);
    await staysOnThePayPage(() => desk.click('#to-app'), 'a clicked link');

    // Nor can it load the app's files into itself.
    await app.driver.switchTo().window(mainHandle);
    const script = await run("return document.querySelector('script[src]').src");
    assert.match(script, /^brushwell:\/\/app\//);
    await app.driver.switchTo().window(paymentHandle);
    const loaded = await app.driver.executeAsyncScript(
      `const [src, done] = arguments;
       const s = document.createElement('script');
       s.onload = () => done('loaded'); s.onerror = () => done('refused');
       s.src = src; document.head.append(s);`,
      script,
    );
    assert.equal(loaded, 'refused');
  });

  test('plain http away from this computer is refused before any connection', async () => {
    await staysOnThePayPage(() => run("location.href = 'http://192.0.2.1/'"), 'http://192.0.2.1/');
    // An address of this machine on which the probe listens, so that a connection made while
    // the navigation is decided (WebKit opens one for a clicked link) would be counted.
    const outside = ownOutsideAddress();
    if (!outside) return;
    const target = `http://${outside}:${probe.port}/`;
    await fetch(target);
    assert.equal(probe.connections.length, 1, 'the probe counts connections to that address');
    probe.connections.length = 0;
    const ways = [
      ['a script', `location.href = ${JSON.stringify(target)}`],
      ['a link', `const a = document.createElement('a'); a.href = ${JSON.stringify(target)}; document.body.append(a); a.click();`],
      ['a form', `const f = document.createElement('form'); f.method = 'post'; f.action = ${JSON.stringify(target)}; document.body.append(f); f.submit();`],
      ['a frame', `const f = document.createElement('iframe'); f.src = ${JSON.stringify(target)}; document.body.append(f);`],
      ['a preconnect hint', `const l = document.createElement('link'); l.rel = 'preconnect'; l.href = ${JSON.stringify(target)}; document.head.append(l);`],
    ];
    for (const [what, script] of ways) await staysOnThePayPage(() => run(script), what);
    assert.deepEqual(probe.connections, []);
  });

  test('it opens no further windows', async () => {
    // Addresses the window itself could show, so only the refusal of new windows stops them.
    const target = `http://127.0.0.1:${probe.port}/`;
    probe.connections.length = 0;
    await staysOnThePayPage(async () => {
      assert.equal(await run(`return String(window.open(${JSON.stringify(target)}))`), 'null');
      assert.equal(await run('return String(window.open())'), 'null');
      await run(`const a = document.createElement('a'); a.href = ${JSON.stringify(target)}; a.target = '_blank';
        document.body.append(a); a.click();`);
      await run(`const f = document.createElement('form'); f.action = ${JSON.stringify(target)}; f.target = 'elsewhere';
        document.body.append(f); f.submit();`);
    }, 'window.open, a link and a form to a new window');
    assert.deepEqual(probe.connections, []);
  });

  test('a download is refused and nothing is saved', async () => {
    const receipt = `http://127.0.0.1:${probe.port}/receipt`;
    probe.connections.length = 0;
    await staysOnThePayPage(async () => {
      await run(`location.href = ${JSON.stringify(receipt)}`);
      await sleep(1500);
      await run(`const a = document.createElement('a'); a.href = ${JSON.stringify(`${receipt}?2`)}; a.download = 'x.bin';
        document.body.append(a); a.click();`);
    }, 'a download');
    // The requests were made (they were downloads to refuse), and nothing reached the disk.
    assert.ok(probe.connections.length >= 1);
    await sleep(1000);
    const saved = filesUnder(opened.home.home).filter((file) => /bw-receipt|x\.bin|receipt/.test(path.basename(file)));
    assert.deepEqual(saved, []);
  });

  test('the pay page itself still works', async () => {
    await run("document.querySelector('button.primary').click()");
    await waitFor(async () => (await payPage()).text.includes('积分已到账。'), { what: 'the paid confirmation' });
  });
});
