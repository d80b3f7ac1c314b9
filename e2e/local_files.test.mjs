// Paths the page names that are not ordinary files: the real app refuses them with a clear
// text instead of reading a device or a pipe to its end, and goes on answering. The user
// hands each over in the open dialog first (only handed paths are read at all).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchApp, makeHome, startDriver } from './harness.mjs';

const NOT_REGULAR = 'not a regular file (devices, pipes and sockets cannot be read)';
const TOO_LARGE = 'the file is larger than 64 MiB, the most that can be read';

describe('local files the page names', () => {
  let home;
  let service;
  let app;

  let pipe;
  let huge;

  before(async () => {
    home = makeHome();
    pipe = path.join(home.home, 'pipe.png');
    huge = path.join(home.home, 'huge.mov');
    const answers = path.join(home.home, 'dialog-answers.json');
    writeFileSync(answers, JSON.stringify(['/dev/zero', pipe, huge]));
    service = await startDriver({ home: home.home, env: { BRUSHWELL_SCRIPTED_DIALOGS: answers } });
    app = await launchApp(service);
  });

  after(async () => {
    await app?.quit();
    await service?.stop();
    home?.remove();
  });

  test('devices, pipes and oversized files are refused and the app lives', async () => {
    execFileSync('mkfifo', [pipe]);
    writeFileSync(huge, '');
    truncateSync(huge, 1024 ** 4); // declares 1 TiB, holds nothing
    for (const chosen of ['/dev/zero', pipe, huge]) {
      assert.deepEqual(await app.invoke('pick_file', { title: '参考文件', accept: [] }), { ok: true, value: chosen });
    }
    const upload = (filePath) => ({
      gatewayUrl: 'http://127.0.0.1:9', // the gateway of this run (the harness's closed port)
      accessToken: 'tok',
      filePath,
      fileNameOverride: 'x',
      assetKind: 'image',
    });
    const cases = [
      ['read_local_file', { path: '/dev/zero' }, NOT_REGULAR],
      ['read_local_file', { path: pipe }, NOT_REGULAR],
      ['read_local_file', { path: huge }, TOO_LARGE],
      ['upload_asset_native', upload('/dev/zero'), NOT_REGULAR],
      ['upload_asset_native', upload(pipe), NOT_REGULAR],
    ];
    for (const [command, args, error] of cases) {
      assert.deepEqual(await app.invoke(command, args), { ok: false, error }, `${command} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(await app.invoke('get_client_version'), { ok: true, value: '1.3.2' });
  });
});
