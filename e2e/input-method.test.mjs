// Typing through a running input method, as people who write Chinese do: the real ibus and
// fcitx5 daemons on the test desktop's session, GTK's own input-method modules, real X keys.
// Plain text must keep its order at 30 keys a second, and pinyin must compose.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, startDriver, startGatewaySim, pageOf, waitFor } from './harness.mjs';
import { activate, desktopOf, findWindow, sleep, settled } from './desktopInput.mjs';
import { startIbus } from './ibus.mjs';

const run = promisify(execFile);

/** An fcitx5 daemon of the test's own: keyboard (us) first, pinyin second, toggled with Ctrl+Space. */
async function startFcitx(home) {
  const config = path.join(home, '.config');
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: config };
  mkdirSync(path.join(config, 'fcitx5'), { recursive: true });
  writeFileSync(
    path.join(config, 'fcitx5/profile'),
    [
      '[Groups/0]',
      'Name=Default',
      'Default Layout=us',
      'DefaultIM=pinyin',
      '',
      '[Groups/0/Items/0]',
      'Name=keyboard-us',
      'Layout=',
      '',
      '[Groups/0/Items/1]',
      'Name=pinyin',
      'Layout=',
      '',
      '[GroupOrder]',
      '0=Default',
      '',
    ].join('\n'),
  );
  const child = spawn('fcitx5', ['--disable=ibusfrontend,fcitx4frontend,classicui,kimpanel,notificationitem,clipboard'], {
    env,
    stdio: 'ignore',
  });
  const remote = async (...args) => (await run('fcitx5-remote', args, { env })).stdout.trim();
  await waitFor(async () => {
    const { stdout } = await run('dbus-send', [
      '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner', 'string:org.fcitx.Fcitx5',
    ]).catch(() => ({ stdout: '' }));
    return stdout.includes('boolean true');
  }, { what: 'the fcitx5 daemon on the session bus' });
  return {
    appEnv: { GTK_IM_MODULE: 'fcitx' },
    async engine(name) {
      await remote('-s', name);
      await waitFor(async () => (await remote('-n')) === name, { what: `the fcitx5 input method ${name}` });
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
    },
  };
}

const inputMethods = [
  { name: 'ibus', start: startIbus, plain: 'xkb:us::eng', pinyin: 'libpinyin' },
  { name: 'fcitx5', start: startFcitx, plain: 'keyboard-us', pinyin: 'pinyin' },
];

for (const method of inputMethods) {
  describe(`typing through a running ${method.name}`, () => {
    let sim;
    let home;
    let imHome;
    let im;
    let service;
    let app;
    let page;
    let desk;
    const script = (source, ...args) => app.driver.executeScript(source, ...args);
    const account = {
      username: `ime_${method.name}_${process.pid}`,
      email: `ime${method.name}${process.pid}@example.com`,
      password: 'brush-well-7',
    };

    before(async () => {
      sim = await startGatewaySim();
      home = makeHome();
      imHome = mkdtempSync(path.join(tmpdir(), `bw-${method.name}-`));
      // Each daemon starts on plain keyboard input; pinyin is switched to in its own test.
      im = await method.start(imHome);
      service = await startDriver({ home: home.home, env: { BRUSHWELL_GATEWAY_URL: sim.url, ...im.appEnv } });
      app = await launchApp(service);
      page = pageOf(app.driver);
      await page.waitForText('注册账号');
      const win = await findWindow('^Brushwell');
      await activate(win);
      desk = desktopOf(app.driver, win);
    });

    after(async () => {
      await app?.quit().catch(() => {});
      await service?.stop();
      await im?.stop();
      home?.remove();
      await sim?.remove();
      if (imHome) rmSync(imHome, { recursive: true, force: true });
    });

    test('signs up with every typed character in its box, the password included', async () => {
      // Each box is given its text before the next is clicked: on a busy machine a click can
      // overtake keys still on their way (the web view's separate key and pointer queues),
      // which is not what this test is about. Order and loss within a box are.
      const boxes = [
        ['用户名', 'register-username', account.username],
        ['邮箱', 'register-email', account.email],
        ['密码', 'register-password', account.password],
      ];
      for (const [label, id, text] of boxes) {
        await desk.typeInto(label, text, { thenMs: 0 });
        const value = await settled(() => script(`return document.getElementById(arguments[0]).value`, id));
        assert.equal(value, text, `the box ${label}`);
      }
      await desk.clickButton('发送验证码');
      await page.waitForText('验证码已发送。');
      await desk.typeInto('验证码', await sim.otp(account.email, 'register'));
      await desk.key('Return');
      await page.waitForRoute('/workbench');
      await page.waitForText('开始创作');
    });

    test('plain text typed at 30 keys a second keeps its order in the prompt, three times running', async () => {
      await desk.click('article[aria-label="文生图片"] .workflow-card__start');
      await page.waitForRoute('/workflows/all-in-one-text-to-image');
      const prompt = () => script(`return document.querySelector('textarea').value`);
      await desk.clickButton('下一步');
      await desk.click('textarea');
      const texts = ['brush-well-7 quiet lake', 'a red kite over the sea, 4k', 'Misty hills: dawn light (35mm)'];
      for (const text of texts) {
        await desk.key('ctrl+a', 'BackSpace');
        await waitFor(async () => (await prompt()) === '', { what: 'the prompt to be cleared' });
        await desk.type(text, { cps: 30 });
        assert.equal(await settled(prompt), text);
      }
    });

    test('pinyin composes into Chinese, and Enter during a composition submits nothing', async () => {
      const prompt = () => script(`return document.querySelector('textarea').value`);
      await desk.key('ctrl+a', 'BackSpace');
      await waitFor(async () => (await prompt()) === '', { what: 'the prompt to be cleared' });
      await im.engine(method.pinyin);
      await desk.type('nihao', { cps: 15 });
      await sleep(300);
      await desk.key('space');
      assert.equal(await settled(prompt), '你好');
      // Enter while letters are still being composed hands them over as they are; the form
      // around the box stays where it is.
      const route = await page.route();
      await desk.type('shijie', { cps: 15 });
      await sleep(300);
      await desk.key('Return');
      const value = await settled(prompt);
      assert.ok(value === '你好shijie' || value === '你好世界', `composition committed: ${JSON.stringify(value)}`);
      assert.equal(await page.route(), route);
    });
  });
}
