// The "desktop-update" entry: started with the shell, never retried, fresh for five
// minutes, not reloaded on focus or by a timer. Its load is the update check: outside the
// desktop shell there is nothing to update, and an update document without a package for
// this machine means that no update is offered for it.
import { queryOptions, type Query } from '@tanstack/react-query';
import { queryKeys } from '../../common/queries';
import { failureText } from '../../gateway/errors';
import { isNativeAvailable } from '../../native/bridge';
import { checkForUpdate, type DesktopUpdate } from '../../native/updater';

export const UPDATE_FRESH_MS = 300_000;

export type DesktopUpdateCheck = () => Promise<DesktopUpdate | null>;

/**
 * The updater's complaint that the document lists no package for this machine: "None of
 * the fallback platforms `[...]` were found in the response `platforms` object", or, when
 * only one platform key was tried, "the platform `...` was not found in the response
 * `platforms` object".
 */
export function isNoPackageForPlatform(failure: unknown): boolean {
  const text = failureText(failure)?.toLowerCase();
  if (text === undefined) return false;
  if (text.includes('fallback platforms') && text.includes('platforms') && text.includes('were found')) return true;
  return text.startsWith('the platform `') && text.includes('was not found in the response `platforms` object');
}

/** The update check: none outside the desktop shell or when nothing fits this machine. */
export const checkDesktopUpdate: DesktopUpdateCheck = async () => {
  if (!isNativeAvailable()) return null;
  try {
    return await checkForUpdate();
  } catch (failure) {
    if (isNoPackageForPlatform(failure)) return null;
    throw failure;
  }
};

/** A reconnect reloads the entry only once its last outcome, success or failure, is five minutes old. */
function lastLoadIsOld<T>(query: Query<T, Error, T, readonly unknown[]>): boolean {
  const { dataUpdatedAt, errorUpdatedAt } = query.state;
  return Date.now() - Math.max(dataUpdatedAt, errorUpdatedAt) >= UPDATE_FRESH_MS;
}

export const desktopUpdateQuery = (check: DesktopUpdateCheck = checkDesktopUpdate) =>
  queryOptions({
    queryKey: queryKeys.desktopUpdate,
    queryFn: async () => (await check()) ?? null,
    retry: false,
    staleTime: UPDATE_FRESH_MS,
    refetchOnWindowFocus: false,
    refetchOnReconnect: lastLoadIsOld,
    refetchInterval: false,
    // The answer carries its install operation; nothing in it is worth sharing with the last one.
    structuralSharing: false,
  });
