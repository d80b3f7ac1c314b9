// The "完成通知" switch, kept by the host in the preferences file. The account page shows
// and changes it; the finish watch reads it to decide whether to keep polling while hidden.
import { queryOptions, type QueryClient } from '@tanstack/react-query';
import { invoke } from '../../native/bridge';

export const finishNotificationsKey = ['finish-notifications'] as const;

export const finishNotificationsQuery = () =>
  queryOptions({
    queryKey: finishNotificationsKey,
    queryFn: () => invoke<boolean>('get_finish_notifications'),
    staleTime: Infinity,
  });

/** Stores the switch; the cache shows the new value once the host has kept it. */
export async function setFinishNotifications(client: QueryClient, enabled: boolean): Promise<void> {
  await invoke('set_finish_notifications', { enabled });
  client.setQueryData(finishNotificationsKey, enabled);
}
