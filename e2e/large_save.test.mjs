// Large saves through the real app: the page's bytes reach the file as chunk requests on the
// app's own scheme, and only the main page may deliver them, only for a live reference, in order.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, startDriver, waitFor } from './harness.mjs';

const LARGE = 96 * 1024 * 1024 + 123; // not a whole number of chunks

function pattern(length) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i += 1) bytes[i] = (i * 7 + 3) & 255;
  return bytes;
}

// Opens a run and starts a save naming it; the chunks are the test's to send.
const START_RUN_SAVE = `const [size, fileName, done] = arguments;
  const bridge = window.__BRUSHWELL__;
  bridge.invoke('open_byte_run', { size }).then((reference) => {
    window.__runAnswer = bridge.invoke('save_download_file', { fileName, bytes: { byteRun: reference } })
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    done(reference);
  }, (error) => done({ error }));`;

const POST_CHUNK = `const [reference, offset, bytes, type, done] = arguments;
  const headers = type ? { 'Content-Type': type } : {};
  fetch('/byte-run/' + reference + '/' + offset, { method: 'POST', headers, body: new Uint8Array(bytes) })
    .then(async (response) => done({ status: response.status, text: await response.text() }),
          (error) => done({ status: 0, text: String(error) }));`;

const RUN_ANSWER = 'const done = arguments[0]; window.__runAnswer.then(done);';
const CHUNK_TYPE = 'application/x-brushwell-chunk';

describe('saving large results', () => {
  let home;
  let service;
  let app;
  let folder;

  before(async () => {
    home = makeHome();
    folder = path.join(home.home, 'saved');
    mkdirSync(folder, { recursive: true });
    const answers = path.join(home.home, 'dialog-answers.json');
    writeFileSync(
      answers,
      JSON.stringify([path.join(folder, 'large.bin'), path.join(folder, 'small.bin'), path.join(folder, 'skipped.bin')]),
    );
    service = await startDriver({ home: home.home, env: { BRUSHWELL_SCRIPTED_DIALOGS: answers } });
    app = await launchApp(service);
  });

  after(async () => {
    await app?.quit().catch(() => {});
    await service?.stop();
    home?.remove();
  });

  test('a 96 MiB save writes the exact bytes and leaves nothing else behind', async () => {
    const answer = await app.driver.executeAsyncScript(
      `const [length, done] = arguments;
       const bytes = new Uint8Array(length);
       for (let i = 0; i < length; i += 1) bytes[i] = (i * 7 + 3) & 255;
       window.__BRUSHWELL__.invoke('save_download_file', { fileName: 'large.bin', bytes })
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      LARGE,
    );
    const target = path.join(folder, 'large.bin');
    assert.deepEqual(answer, { ok: true, value: target });
    assert.ok(readFileSync(target).equals(pattern(LARGE)), 'the saved bytes are the page’s');
    assert.deepEqual(readdirSync(folder), ['large.bin']);
  });

  test('chunks from another window, with another type, for a spent reference or out of order are refused', async () => {
    const main = await app.driver.getWindowHandle();
    // The application's own page in a window that is not the main one. (Made first: sync
    // commands wait while a save is under way.)
    await app.invoke('window.create', {
      label: 'other', url: 'http://127.0.0.1:9/', title: 'Other', width: 400, height: 300,
      center: true, resizable: true, focus: false,
    });
    const handles = await waitFor(async () => {
      const all = await app.driver.getAllWindowHandles();
      return all.length === 2 ? all : null;
    }, { what: 'the second window' });
    await app.driver.switchTo().window(handles.find((handle) => handle !== main));
    // Another window cannot show the application's pages, and the app scheme answers the main
    // view alone: a chunk posted from there by its full address never counts.
    await app.driver.executeScript(`location.href = 'brushwell://app/index.html'`);
    const other = await app.driver.getWindowHandle();
    await app.driver.switchTo().window(main);
    const reference = await app.driver.executeAsyncScript(START_RUN_SAVE, 4, 'small.bin');
    assert.equal(typeof reference, 'string');
    await app.driver.switchTo().window(other);
    assert.ok(!(await app.driver.executeScript('return location.href')).startsWith('brushwell:'));
    const foreign = await app.driver.executeAsyncScript(
      POST_CHUNK.replace("fetch('/byte-run/'", "fetch('brushwell://app/byte-run/'"),
      reference,
      0,
      [9, 9, 9, 9],
      CHUNK_TYPE,
    );
    assert.notEqual(foreign.status, 200, JSON.stringify(foreign));
    await app.driver.switchTo().window(main);

    // Without the chunk content type the body is not read.
    assert.deepEqual(await app.driver.executeAsyncScript(POST_CHUNK, reference, 0, [9, 9, 9, 9], 'application/octet-stream'), {
      status: 415,
      text: "a byte chunk must be posted with its transfer's content type",
    });
    // The main page's own chunk still completes the run.
    assert.equal((await app.driver.executeAsyncScript(POST_CHUNK, reference, 0, [1, 2, 3, 4], CHUNK_TYPE)).status, 200);
    assert.deepEqual(await app.driver.executeAsyncScript(RUN_ANSWER), { ok: true, value: path.join(folder, 'small.bin') });
    assert.deepEqual([...readFileSync(path.join(folder, 'small.bin'))], [1, 2, 3, 4]);

    const spent = await app.driver.executeAsyncScript(POST_CHUNK, reference, 4, [5], CHUNK_TYPE);
    assert.deepEqual(spent, { status: 404, text: 'the byte transfer is unknown or already finished' });

    const skipping = await app.driver.executeAsyncScript(START_RUN_SAVE, 8, 'skipped.bin');
    const refused = await app.driver.executeAsyncScript(POST_CHUNK, skipping, 4, [1, 2, 3, 4], CHUNK_TYPE);
    assert.deepEqual(refused, { status: 409, text: 'the bytes of the transfer arrived out of order' });
    assert.deepEqual(await app.driver.executeAsyncScript(RUN_ANSWER), {
      ok: false,
      error: 'the bytes of the transfer arrived out of order',
    });
    assert.deepEqual(readdirSync(folder).sort(), ['large.bin', 'small.bin']);
  });
});
