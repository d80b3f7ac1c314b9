// The desktop update flow of the shell: re-evaluates the decision whenever the session,
// the "desktop-update" entry or the install's running state changes, runs the install
// action and reports everything through the status banner.
import { useQueryClient, type UseQueryResult } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { queryKeys, reloadEntry } from '../../common/queries';
import { useStatusBanner } from '../../common/statusBanner';
import type { SessionBundle } from '../../gateway/auth';
import type { DesktopUpdate } from '../../native/updater';
import {
  NO_UPDATE_TO_INSTALL,
  checkFailedBanner,
  decideUpdate,
  deferredBanner,
  installFailedBanner,
  preparingBanner,
  progressBanner,
} from './updateDecisions';

export interface DesktopUpdateFlow {
  /** Installs the update the entry holds at that moment (ignored while an install runs). */
  install: () => Promise<void>;
  isInstalling: boolean;
}

/**
 * `session` is the restored session: a bundle, null when nobody is signed in, undefined
 * while the restore has not answered.
 */
export function useDesktopUpdateFlow(
  entry: UseQueryResult<DesktopUpdate | null>,
  session: SessionBundle | null | undefined,
): DesktopUpdateFlow {
  const client = useQueryClient();
  const { setBanner } = useStatusBanner();
  // Kept in refs so that two evaluations in a row see an install the first one started.
  const rememberedVersion = useRef<string | null>(null);
  const running = useRef(false);
  const [isInstalling, setInstalling] = useState(false);

  const install = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setInstalling(true);
    const retry = () => {
      rememberedVersion.current = null;
      void install();
    };
    try {
      const update = client.getQueryData<DesktopUpdate | null>(queryKeys.desktopUpdate) ?? null;
      if (!update) throw new Error(NO_UPDATE_TO_INSTALL);
      const { version } = update;
      rememberedVersion.current = version;
      await update.install((progress) => setBanner(progressBanner(version, progress.phase)));
    } catch (failure) {
      setBanner(installFailedBanner(failure, retry));
    } finally {
      running.current = false;
      setInstalling(false);
    }
  }, [client, setBanner]);

  const recheck = useCallback(() => {
    rememberedVersion.current = null;
    void reloadEntry(client, queryKeys.desktopUpdate);
  }, [client]);

  const offeredVersion = entry.data?.version ?? null;
  const { isError: checkFailed, error: checkFailure, isFetching: checkLoading } = entry;
  useEffect(() => {
    const decision = decideUpdate({
      offeredVersion,
      checkFailed,
      checkFailure,
      checkLoading,
      session,
      installing: running.current,
      rememberedVersion: rememberedVersion.current,
    });
    switch (decision.kind) {
      case 'check-failed':
        setBanner(checkFailedBanner(decision.failure, recheck));
        return;
      case 'no-update':
        setBanner(null);
        return;
      case 'deferred':
        setBanner(deferredBanner(decision.version, decision.activeTasks));
        return;
      case 'install':
        setBanner(preparingBanner(decision.version));
        void install();
        return;
      case 'unchanged':
        return;
    }
  }, [offeredVersion, checkFailed, checkFailure, checkLoading, session, isInstalling, install, recheck, setBanner]);

  return { install, isInstalling };
}
