// The real GTK save dialog, answered with the keyboard as a person would: where it opens
// when the user has no downloads folder configured (no user-dirs.dirs) and chose none; that a
// name which is a path (as a gateway may send) is saved in the folder shown under a bare name;
// and that a downloads folder whose name is not UTF-8 is where the file lands.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { appId, launchApp, makeHome, startDriver, waitFor } from './harness.mjs';

const run = promisify(execFile);

/** Starts a save through the page; the dialog stays open until someone answers it. */
async function startSave(app, fileName) {
  await app.driver.executeScript(
    `window.__saveOutcome = null;
     window.__BRUSHWELL__.invoke('save_download_file', { fileName: arguments[0], bytes: [104, 105] })
       .then((value) => { window.__saveOutcome = { ok: true, value }; },
             (error) => { window.__saveOutcome = { ok: false, error }; });`,
    fileName,
  );
}

/** The shown dialog window of the app, as the window manager lists it. */
async function dialogWindow() {
  const { stdout } = await run('xprop', ['-root', '_NET_CLIENT_LIST']);
  for (const id of stdout.match(/0x[0-9a-f]+/g) ?? []) {
    const { stdout: props } = await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE', 'WM_CLASS']);
    if (props.includes('_NET_WM_WINDOW_TYPE_DIALOG') && props.includes(`"${appId}"`)) return id;
  }
  return null;
}

/** Presses Enter in the save dialog once it is shown: the proposed name in the folder it shows. */
async function acceptSaveDialog() {
  const window = await waitFor(dialogWindow, { what: 'the save dialog' });
  await run('xdotool', ['windowactivate', '--sync', window]);
  await run('xdotool', ['key', '--clearmodifiers', 'Return']);
}

async function saveWithEnter(app, fileName) {
  await startSave(app, fileName);
  await acceptSaveDialog();
  return waitFor(() => app.driver.executeScript('return window.__saveOutcome'), { what: 'the save to finish' });
}

describe('the save dialog without a configured downloads folder', () => {
  let home;
  let service;
  let app;

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
  });

  test('opens in ~/Downloads, and in the home folder when there is none; never in the working directory', async () => {
    home = makeHome();
    assert.ok(!existsSync(path.join(home.home, '.config/user-dirs.dirs')));
    service = await startDriver({ home: home.home });
    app = await launchApp(service);

    const atHome = await saveWithEnter(app, 'probe-home.txt');
    assert.deepEqual(atHome, { ok: true, value: path.join(home.home, 'probe-home.txt') });

    mkdirSync(path.join(home.home, 'Downloads'));
    const inDownloads = await saveWithEnter(app, 'probe-downloads.txt');
    assert.deepEqual(inDownloads, { ok: true, value: path.join(home.home, 'Downloads', 'probe-downloads.txt') });
    assert.equal(readFileSync(inDownloads.value, 'utf8'), 'hi');
    assert.ok(!existsSync(path.join(process.cwd(), 'probe-home.txt')));
    assert.ok(!existsSync(path.join(process.cwd(), 'probe-downloads.txt')));
  });

  test('a proposed name that is a path is saved in the folder shown, under a bare name', async () => {
    // Continues in ~/Downloads, the folder the dialog now opens in.
    const downloads = path.join(home.home, 'Downloads');
    const cases = [
      ['../escape.txt', 'escape.txt'],
      ['~/tilde.txt', 'tilde.txt'],
      [path.join(home.home, 'absolute.txt'), 'absolute.txt'],
      ['..\\..\\back.txt', 'back.txt'],
    ];
    for (const [proposed, bare] of cases) {
      const outcome = await saveWithEnter(app, proposed);
      assert.deepEqual(outcome, { ok: true, value: path.join(downloads, bare) }, proposed);
      assert.equal(readFileSync(outcome.value, 'utf8'), 'hi');
    }
    assert.deepEqual(readdirSync(home.home).filter((name) => name.endsWith('.txt')), ['probe-home.txt']);
    assert.ok(!existsSync(path.join(path.dirname(home.home), 'escape.txt')));
  });
});

describe('the save dialog in a downloads folder whose name is not UTF-8', () => {
  let home;
  let service;
  let app;

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
  });

  test('opens there and writes there by the folder\'s own bytes; the page is told its text form', async () => {
    home = makeHome();
    const raw = Buffer.concat([Buffer.from(`${home.home}/下载-`), Buffer.from([0xff, 0xfe])]);
    mkdirSync(raw);
    mkdirSync(path.join(home.home, '.config'));
    writeFileSync(
      path.join(home.home, '.config/user-dirs.dirs'),
      Buffer.concat([Buffer.from('XDG_DOWNLOAD_DIR="$HOME/下载-'), Buffer.from([0xff, 0xfe]), Buffer.from('"\n')]),
    );
    service = await startDriver({ home: home.home });
    app = await launchApp(service);

    const shown = path.join(home.home, '下载-\ufffd\ufffd');
    assert.equal(await app.driver.executeScript("return window.__BRUSHWELL__.invoke('get_default_download_dir')"), shown);
    const outcome = await saveWithEnter(app, 'raw.txt');
    assert.deepEqual(outcome, { ok: true, value: path.join(shown, 'raw.txt') });
    const written = Buffer.concat([raw, Buffer.from('/raw.txt')]);
    assert.equal(readFileSync(written, 'utf8'), 'hi');
    assert.ok(!existsSync(path.join(home.home, 'raw.txt')));
  });
});
