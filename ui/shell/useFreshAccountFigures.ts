// Keeps credits, the sidebar gauge and the active-task count no older than one task list
// poll: when a task ends, the signed-in user's data and the ledger load again.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { queryKeys } from '../common/queries';
import { bootstrapSession } from '../gateway/auth';
import { watchTaskFinishes } from '../results/taskFinish/finishSignal';
import { reloadAfterSignOut, reloadLedger } from './useShellActions';

/**
 * Loads the signed-in user's data afresh. A failure keeps what is shown: a figure one poll
 * old is better than taking the whole window to the connection-failure screen.
 */
async function refreshSignedInData(client: QueryClient): Promise<void> {
  try {
    const bundle = await bootstrapSession();
    if (bundle === null) {
      // The gateway no longer accepts the session: as after a sign-out.
      await reloadAfterSignOut(client);
      return;
    }
    // Still the same person? A sign-out or another sign-in meanwhile has the last word.
    const shown = client.getQueryData<Awaited<ReturnType<typeof bootstrapSession>>>(queryKeys.bootstrapSession);
    if (shown && shown.me.user_id === bundle.me.user_id) client.setQueryData(queryKeys.bootstrapSession, bundle);
  } catch {
    // the next finish, or any screen's own reload, tries again
  }
}

export function refreshAccountFigures(client: QueryClient): Promise<unknown> {
  return Promise.all([
    refreshSignedInData(client),
    reloadLedger(client).catch(() => undefined),
    client.invalidateQueries({ queryKey: [queryKeys.accountTasks(null)[0]] }),
  ]);
}

export function useFreshAccountFigures(): void {
  const client = useQueryClient();
  useEffect(() => watchTaskFinishes(client, () => void refreshAccountFigures(client)), [client]);
}
