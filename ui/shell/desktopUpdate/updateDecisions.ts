// What the desktop update flow shows and does, as pure functions: the decision taken on
// every change of the session, the update check or the install, and the banners.
import type { StatusBanner } from '../../common/statusBanner';
import type { SessionBundle } from '../../gateway/auth';
import type { UpdateProgress } from '../../native/updater';
import { explainUpdateFailure } from './updateFailure';

export const CHECK_FAILED_TITLE = '无法检查桌面客户端更新';
export const RECHECK_LABEL = '重新检查';
export const INSTALL_FAILED_TITLE = '桌面客户端自动更新失败';
export const RETRY_INSTALL_LABEL = '重新尝试';
export const NO_UPDATE_TO_INSTALL = '当前没有可安装的更新。';

export interface UpdateFlowState {
  /** The offered version from the check's latest result; none while there is none. */
  offeredVersion: string | null;
  /** Whether the check's latest load failed, and with what. */
  checkFailed: boolean;
  checkFailure: unknown;
  /** Whether the check is loading (again). */
  checkLoading: boolean;
  /**
   * The restored session: a bundle, null when nobody is signed in (or the restore failed),
   * or undefined while the restore has not produced either yet (see `sessionForUpdate`).
   */
  session: SessionBundle | null | undefined;
  installing: boolean;
  /** The version whose install was last started; null when none (or cleared). */
  rememberedVersion: string | null;
}

export type UpdateDecision =
  | { kind: 'check-failed'; failure: unknown }
  /** Nothing to update: remove whatever banner is shown. */
  | { kind: 'no-update' }
  | { kind: 'deferred'; version: string; activeTasks: number }
  /** Announce the version and start its install. */
  | { kind: 'install'; version: string }
  /** Leave the banner and the install as they are. */
  | { kind: 'unchanged' };

/** The signed-in user's running generation tasks (0 when the profile does not say). */
export function activeTasksOf(session: SessionBundle | null | undefined): number {
  const count = Number(session?.me?.active_tasks ?? 0);
  return Number.isFinite(count) && count > 0 ? count : 0;
}

/**
 * The session the decision sees: the restored bundle (an earlier one while a reload fails), or
 * null when nobody is signed in. A restore that failed without one counts as nobody signed
 * in: nobody can have tasks to protect, and waiting would leave the update undecided (and
 * bannerless) until some later restore succeeds. Undefined only while the first restore runs.
 */
export function sessionForUpdate(
  restored: SessionBundle | null | undefined,
  restoreFailed: boolean,
): SessionBundle | null | undefined {
  if (restored !== undefined) return restored;
  return restoreFailed ? null : undefined;
}

export function decideUpdate(state: UpdateFlowState): UpdateDecision {
  if (state.checkFailed && !state.checkLoading && !state.installing) {
    return { kind: 'check-failed', failure: state.checkFailure };
  }
  const version = state.offeredVersion;
  if (version === null) return state.installing ? { kind: 'unchanged' } : { kind: 'no-update' };
  // An install in progress keeps its own banner, and a version whose install was started
  // (and failed) keeps its failure banner with "重新尝试" until the user acts.
  if (state.installing || state.rememberedVersion === version) return { kind: 'unchanged' };
  // Whether someone with running tasks is signed in is known only once the restore answered.
  if (state.session === undefined) return { kind: 'unchanged' };
  const activeTasks = activeTasksOf(state.session);
  if (state.session !== null && activeTasks > 0) return { kind: 'deferred', version, activeTasks };
  return { kind: 'install', version };
}

export function checkFailedBanner(failure: unknown, onRecheck: () => void): StatusBanner {
  return {
    tone: 'danger',
    title: CHECK_FAILED_TITLE,
    ...explainUpdateFailure(failure, 'check'),
    actionLabel: RECHECK_LABEL,
    onAction: onRecheck,
  };
}

export function deferredBanner(version: string, activeTasks: number): StatusBanner {
  return {
    tone: 'warning',
    title: `发现桌面端新版本 ${version}`,
    detail: `当前有 ${activeTasks} 项创作进行中。为避免打断任务，客户端会在空闲后自动开始更新。`,
  };
}

export function preparingBanner(version: string): StatusBanner {
  return {
    tone: 'warning',
    title: `发现桌面端新版本 ${version}`,
    detail: '正在准备自动下载并安装更新，完成后客户端会自动重启。',
  };
}

export function progressBanner(version: string, phase: UpdateProgress['phase']): StatusBanner {
  switch (phase) {
    case 'started':
      return { tone: 'warning', title: `正在自动更新到 ${version}`, detail: '正在下载桌面更新包...' };
    case 'progress':
      return {
        tone: 'warning',
        title: `正在自动更新到 ${version}`,
        detail: '更新包正在下载并安装，完成后客户端会自动重启。',
      };
    case 'finished':
      return { tone: 'success', title: `更新 ${version} 已准备完成`, detail: '客户端正在应用更新并自动重启。' };
  }
}

export function installFailedBanner(failure: unknown, onRetry: () => void): StatusBanner {
  return {
    tone: 'danger',
    title: INSTALL_FAILED_TITLE,
    ...explainUpdateFailure(failure, 'install'),
    actionLabel: RETRY_INSTALL_LABEL,
    onAction: onRetry,
  };
}
