// The real GTK save dialog, answered with the keyboard as a person would: where it opens
// when the user has no downloads folder configured (no user-dirs.dirs) and chose none.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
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
});
