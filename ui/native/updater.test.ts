import { afterEach, describe, expect, it, vi } from 'vitest';
import { setNativeInvoker } from './bridge';
import { emitNativeEvent } from './events';
import { checkForUpdate, type UpdateProgress } from './updater';

afterEach(() => setNativeInvoker(null));

const offered = { currentVersion: '1.3.2', version: '1.4.0', notes: '新版本', pubDate: '2024-03-05T06:07:09Z' };

describe('checkForUpdate', () => {
  it('checks with a 15 second time-out and maps the answer', async () => {
    const calls: Array<[string, unknown]> = [];
    setNativeInvoker(async (command, args) => {
      calls.push([command, args]);
      return offered;
    });
    const update = await checkForUpdate();
    expect(calls).toEqual([['updater.check', { timeout: 15000 }]]);
    expect(update).toMatchObject({ currentVersion: '1.3.2', version: '1.4.0', notes: '新版本', publishedAt: '2024-03-05T06:07:09Z' });
  });

  it('answers none when nothing newer is offered, and none for missing notes and date', async () => {
    setNativeInvoker(async () => null);
    await expect(checkForUpdate()).resolves.toBeNull();
    setNativeInvoker(async () => ({ currentVersion: '1.3.2', version: '1.4.0', notes: null }));
    expect(await checkForUpdate()).toMatchObject({ notes: null, publishedAt: null });
  });

  it('rejects with the host text', async () => {
    const text = 'None of the fallback platforms `["linux-x86_64-tar", "linux-x86_64"]` were found in the response `platforms` object';
    setNativeInvoker(async () => {
      throw text;
    });
    await expect(checkForUpdate()).rejects.toBe(text);
  });
});

describe('DesktopUpdate.install', () => {
  function scriptInstall(events: unknown[], outcome: () => unknown) {
    const calls: Array<[string, unknown]> = [];
    setNativeInvoker(async (command, args) => {
      calls.push([command, args]);
      if (command === 'updater.check') return offered;
      if (command === 'updater.download_and_install') {
        for (const event of events) emitNativeEvent('update-progress', event);
        return outcome();
      }
      return null;
    });
    return calls;
  }

  it('reports progress in order, then restarts into the installed version', async () => {
    const calls = scriptInstall(
      [
        { phase: 'started', downloadedBytes: 0, totalBytes: 300 },
        { phase: 'progress', downloadedBytes: 100, totalBytes: 300 },
        { phase: 'progress', downloadedBytes: 300, totalBytes: 300 },
        { phase: 'finished', downloadedBytes: 300, totalBytes: 300 },
      ],
      () => ({ version: '1.4.0' }),
    );
    const update = await checkForUpdate();
    const seen: UpdateProgress[] = [];
    await update!.install((progress) => seen.push(progress));
    expect(seen).toEqual([
      { phase: 'started', downloadedBytes: 0, totalBytes: 300 },
      { phase: 'progress', downloadedBytes: 100, totalBytes: 300 },
      { phase: 'progress', downloadedBytes: 300, totalBytes: 300 },
      { phase: 'finished', downloadedBytes: 300, totalBytes: 300 },
    ]);
    expect(calls.map(([command]) => command)).toEqual(['updater.check', 'updater.download_and_install', 'process.relaunch']);
    expect(calls[1][1]).toEqual({ version: '1.4.0' });
  });

  it('keeps an unknown size as none and reads unknown phases as finished', async () => {
    scriptInstall(
      [
        { phase: 'started', downloadedBytes: 0, totalBytes: null },
        { phase: 'progress', downloadedBytes: 10, totalBytes: null },
        { phase: 'done' },
      ],
      () => null,
    );
    const seen: UpdateProgress[] = [];
    await (await checkForUpdate())!.install((progress) => seen.push(progress));
    expect(seen).toEqual([
      { phase: 'started', downloadedBytes: 0, totalBytes: null },
      { phase: 'progress', downloadedBytes: 10, totalBytes: null },
      { phase: 'finished', downloadedBytes: 10, totalBytes: null },
    ]);
  });

  it('fails with the host text, does not restart and stops listening', async () => {
    const refused = "the update's signature does not match the downloaded package";
    const calls = scriptInstall([{ phase: 'started', downloadedBytes: 0, totalBytes: 5 }], () => {
      throw refused;
    });
    const update = await checkForUpdate();
    const receiver = vi.fn();
    await expect(update!.install(receiver)).rejects.toBe(refused);
    expect(calls.map(([command]) => command)).not.toContain('process.relaunch');
    expect(receiver).toHaveBeenCalledTimes(1);
    emitNativeEvent('update-progress', { phase: 'progress', downloadedBytes: 5, totalBytes: 5 });
    expect(receiver).toHaveBeenCalledTimes(1);
  });

  it('runs without a receiver', async () => {
    scriptInstall([{ phase: 'started', downloadedBytes: 0, totalBytes: 1 }], () => ({ version: '1.4.0' }));
    await expect((await checkForUpdate())!.install()).resolves.toBeUndefined();
  });
});
