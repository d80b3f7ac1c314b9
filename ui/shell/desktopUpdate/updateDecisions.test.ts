import { describe, expect, it } from 'vitest';
import type { SessionBundle } from '../../gateway/auth';
import {
  activeTasksOf,
  checkFailedBanner,
  decideUpdate,
  deferredBanner,
  installFailedBanner,
  preparingBanner,
  progressBanner,
  sessionForUpdate,
  type UpdateDecision,
  type UpdateFlowState,
} from './updateDecisions';
import { UPDATE_FAILURE_TEXTS, explainUpdateFailure } from './updateFailure';

function session(activeTasks: unknown): SessionBundle {
  return {
    auth: { user_id: 'u1', access_token: 'a', refresh_token: 'r' },
    me: { user_id: 'u1', username: 'ann', email: 'ann@example.com', status: 'active', credit_balance: 0, active_tasks: activeTasks as number },
    workflows: [],
  };
}

const base: UpdateFlowState = {
  offeredVersion: '1.4.0',
  checkFailed: false,
  checkFailure: null,
  checkLoading: false,
  session: null,
  installing: false,
  rememberedVersion: null,
};

describe('decideUpdate', () => {
  const timeout = 'Timeout was reached';
  const cases: Array<[string, Partial<UpdateFlowState>, UpdateDecision]> = [
    ['a failed check', { offeredVersion: null, checkFailed: true, checkFailure: timeout }, { kind: 'check-failed', failure: timeout }],
    ['a failed check counts before an earlier result', { checkFailed: true, checkFailure: timeout }, { kind: 'check-failed', failure: timeout }],
    ['a failed check that is loading again: no update for now', { offeredVersion: null, checkFailed: true, checkLoading: true }, { kind: 'no-update' }],
    ['a failed check while an install runs', { offeredVersion: null, checkFailed: true, installing: true }, { kind: 'unchanged' }],
    ['no update', { offeredVersion: null }, { kind: 'no-update' }],
    ['no update yet while the first check loads', { offeredVersion: null, checkLoading: true }, { kind: 'no-update' }],
    ['no update while an install runs', { offeredVersion: null, installing: true }, { kind: 'unchanged' }],
    ['signed in with two running tasks', { session: session(2) }, { kind: 'deferred', version: '1.4.0', activeTasks: 2 }],
    ['signed in with no running task', { session: session(0) }, { kind: 'install', version: '1.4.0' }],
    ['a profile without active_tasks counts as none', { session: session(undefined) }, { kind: 'install', version: '1.4.0' }],
    ['signed out: installs at once', { session: null }, { kind: 'install', version: '1.4.0' }],
    ['the session restore has not answered yet', { session: undefined }, { kind: 'unchanged' }],
    ['an install runs', { session: session(0), installing: true }, { kind: 'unchanged' }],
    ['an install runs and tasks start meanwhile', { session: session(1), installing: true }, { kind: 'unchanged' }],
    ['the same version was started before', { rememberedVersion: '1.4.0' }, { kind: 'unchanged' }],
    ['the same version failed before and tasks run now', { session: session(3), rememberedVersion: '1.4.0' }, { kind: 'unchanged' }],
    ['another version was started before', { rememberedVersion: '1.3.9' }, { kind: 'install', version: '1.4.0' }],
  ];
  it.each(cases)('%s', (_name, change, expected) => {
    expect(decideUpdate({ ...base, ...change })).toEqual(expected);
  });

  it('reads active_tasks leniently', () => {
    expect([2, '2', null, undefined, -1, 'many'].map((value) => activeTasksOf(session(value)))).toEqual([2, 2, 0, 0, 0, 0]);
    expect(activeTasksOf(null)).toBe(0);
  });
});

describe('sessionForUpdate', () => {
  it('counts a failed restore as nobody signed in, unless an earlier bundle is kept', () => {
    const bundle = session(2);
    const cases: Array<[SessionBundle | null | undefined, boolean, SessionBundle | null | undefined]> = [
      [undefined, false, undefined],
      [undefined, true, null],
      [null, false, null],
      [bundle, false, bundle],
      [bundle, true, bundle],
    ];
    expect(cases.map(([restored, failed]) => sessionForUpdate(restored, failed))).toEqual(cases.map(([, , seen]) => seen));
  });
});

describe('update banners', () => {
  it('have the exact texts', () => {
    expect(deferredBanner('1.4.0', 2)).toEqual({
      tone: 'warning',
      title: '发现桌面端新版本 1.4.0',
      detail: '当前有 2 项创作进行中。为避免打断任务，客户端会在空闲后自动开始更新。',
    });
    expect(preparingBanner('1.4.0')).toEqual({
      tone: 'warning',
      title: '发现桌面端新版本 1.4.0',
      detail: '正在准备自动下载并安装更新，完成后客户端会自动重启。',
    });
    expect(['started', 'progress', 'finished'].map((phase) => progressBanner('1.4.0', phase as 'started'))).toEqual([
      { tone: 'warning', title: '正在自动更新到 1.4.0', detail: '正在下载桌面更新包...' },
      { tone: 'warning', title: '正在自动更新到 1.4.0', detail: '更新包正在下载并安装，完成后客户端会自动重启。' },
      { tone: 'success', title: '更新 1.4.0 已准备完成', detail: '客户端正在应用更新并自动重启。' },
    ]);
  });

  it('show failures through the user-facing message, with their button', () => {
    const action = () => {};
    expect(checkFailedBanner('Failed to fetch', action)).toEqual({
      tone: 'danger',
      title: '无法检查桌面客户端更新',
      detail: '无法连接创作服务，请检查服务地址、网络连接或稍后重试。',
      actionLabel: '重新检查',
      onAction: action,
    });
    expect(installFailedBanner(new Error('当前没有可安装的更新。'), action)).toEqual({
      tone: 'danger',
      title: '桌面客户端自动更新失败',
      detail: '当前没有可安装的更新。',
      actionLabel: '重新尝试',
      onAction: action,
    });
    expect(installFailedBanner(undefined, action).detail).toBe('发生未知错误，请稍后重试。');
  });

  it('explain the host\'s English failure texts in Chinese and keep them as the cause', () => {
    const T = UPDATE_FAILURE_TEXTS;
    const url = 'https://updates.example.com/brushwell/latest.json';
    const check: Array<[string, string]> = [
      [`could not fetch the updater response from ${url}: Failed to connect to updates.example.com port 443 after 3 ms: Couldn't connect to server`, T.offline],
      [`could not fetch the updater response from ${url}: Timeout was reached`, T.offline],
      [`the update endpoint ${url} answered with HTTP status 503`, T.serverTrouble],
      ['the updater response is not valid JSON (byte 17)', T.unreadableDocument],
      ['the `version` field of the updater response is not set', T.unreadableDocument],
      [`the updater response from ${url} is larger than 1 MiB`, T.unreadableDocument],
      ['the update endpoint http://updates.example.com/x is not an https address (only this computer may be served without TLS)', T.insecureAddress],
      ['Timeout was reached', T.checkFailed],
    ];
    for (const [raw, detail] of check) {
      expect(checkFailedBanner(raw, () => {}), raw).toMatchObject({ title: '无法检查桌面客户端更新', detail, cause: raw });
    }
    const install: Array<[string, string]> = [
      ["the update's signature does not match the downloaded package: the package was altered or damaged", T.notGenuine],
      ['the update was signed with another key (key id 0123 instead of 4567)', T.notGenuine],
      ['the update cannot be verified: no updater public key is configured', T.notGenuine],
      [`the update download from ${url} failed: Recv failure: Connection reset by peer`, T.downloadFailed],
      [`the update download from ${url} stalled: less than 1 KiB/s for 30 s`, T.downloadFailed],
      [`the update download from ${url} failed with HTTP status 404`, T.downloadFailed],
      [`the update package at ${url} is larger than the 512 MiB limit`, T.oversizedPackage],
      ['the update cannot be saved: No space left on device', T.cannotSave],
      ["Brushwell was installed by the system's package manager (deb) and cannot replace itself; install the update with the package manager", T.packageManager],
      ['Brushwell cannot install the update because the folder /opt is not writable: Permission denied', T.notWritable],
      ['Brushwell cannot update itself because it does not run from an install tree', T.notInstalled],
      ['the update package cannot be unpacked: tar: Unexpected EOF in archive', T.damagedPackage],
      ['the update package holds version 1.3.9 instead of 1.4.0', T.damagedPackage],
      ['the update package is built for linux-aarch64, not for this computer (linux-x86_64)', T.otherComputer],
      [
        "the update package's program bin/brushwell is built for 64-bit aarch64, not for this computer (64-bit x86_64)",
        T.otherComputer,
      ],
      [
        'version 1.4.0 was installed before and could not be started on this computer (Exec format error (os error 8)); ' +
          'the version it replaced was put back and it is not installed again',
        T.didNotStart,
      ],
      ['the update cannot be installed into /opt/brushwell: Device or resource busy', T.installFailed],
      ['an update is already being installed', T.alreadyInstalling],
      ['the update endpoint now offers version 1.4.1 instead of 1.4.0; check again', T.offerChanged],
      ['No such file or directory', T.installFailedOther],
    ];
    for (const [raw, detail] of install) {
      expect(installFailedBanner(new Error(raw), () => {}), raw).toMatchObject({ title: '桌面客户端自动更新失败', detail, cause: raw });
    }
    // Fixed texts of the error mapping and texts already in Chinese carry no cause line.
    for (const fixed of ['Failed to fetch', 'save_cancelled', '当前没有可安装的更新。', '   ']) {
      expect(explainUpdateFailure(fixed, 'install').cause).toBeUndefined();
    }
  });
});
