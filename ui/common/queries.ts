// Keys and loaders of the query-cache entries that more than one screen reads. The shell
// owns the cache itself; features import these so that every screen names an entry the
// same way.
import type { QueryClient, QueryKey } from '@tanstack/react-query';
import { queryOptions } from '@tanstack/react-query';
import { bootstrapSession, type SessionBundle } from '../gateway/auth';
import type { OversizeFile } from '../gateway/core';
import { listCreditLedger, listCreditPackages, listPaymentOrders } from '../gateway/billing';
import { tasksReloadOverrideMs } from '../gateway/config';
import { createTaskListPoll, downloadTaskPreview, listTasks } from '../gateway/tasks';
import { invoke } from '../native/bridge';

export type UserKey = string | number | boolean | null;

export const queryKeys = {
  bootstrapSession: ['bootstrap-session'] as const,
  clientVersion: ['client-version'] as const,
  defaultDownloadDir: ['default-download-dir'] as const,
  creditPackages: ['credit-packages'] as const,
  creditLedger: ['credit-ledger'] as const,
  paymentOrders: (userId: UserKey) => ['payment-orders', userId] as const,
  accountTasks: (userId: UserKey) => ['account-tasks', userId] as const,
  desktopUpdate: ['desktop-update'] as const,
  tasks: ['tasks'] as const,
  artifactPreview: (taskId: string) => ['artifact-preview', taskId] as const,
};

/** How often the sidebar and the gallery reload the task list. */
export const TASKS_RELOAD_INTERVAL_MS = 5000;

export const bootstrapSessionQuery = () =>
  queryOptions<SessionBundle | null>({ queryKey: queryKeys.bootstrapSession, queryFn: () => bootstrapSession() });

export const clientVersionQuery = () =>
  queryOptions({
    queryKey: queryKeys.clientVersion,
    queryFn: () => invoke<string>('get_client_version'),
    staleTime: Infinity,
  });

export const defaultDownloadDirQuery = () =>
  queryOptions({
    queryKey: queryKeys.defaultDownloadDir,
    queryFn: () => invoke<string | null>('get_default_download_dir'),
    staleTime: Infinity,
  });

export const creditPackagesQuery = () =>
  queryOptions({ queryKey: queryKeys.creditPackages, queryFn: () => listCreditPackages() });

export const creditLedgerQuery = () =>
  queryOptions({ queryKey: queryKeys.creditLedger, queryFn: () => listCreditLedger() });

export const paymentOrdersQuery = (userId: UserKey) =>
  queryOptions({ queryKey: queryKeys.paymentOrders(userId), queryFn: () => listPaymentOrders() });

export const accountTasksQuery = (userId: UserKey) =>
  queryOptions({ queryKey: queryKeys.accountTasks(userId), queryFn: () => listTasks() });

// Polled every few seconds and usually unchanged: an identical answer costs no parse.
const pollTaskList = createTaskListPoll();

/** The shared task list behind the sidebar badges and the gallery, reloaded every 5 s while shown. */
export const tasksQuery = () =>
  queryOptions({
    queryKey: queryKeys.tasks,
    queryFn: () => pollTaskList(),
    refetchInterval: tasksReloadOverrideMs() ?? TASKS_RELOAD_INTERVAL_MS,
    refetchIntervalInBackground: false,
    // The poll keeps every unchanged task as the same object itself. The cache's own sharing
    // compares the lists by position, so one task added at the top would turn every task into
    // a copy and render every card again.
    structuralSharing: false,
  });

export const artifactPreviewQuery = (taskId: string) =>
  queryOptions({
    queryKey: queryKeys.artifactPreview(taskId),
    queryFn: ({ signal }): Promise<Blob | OversizeFile> => downloadTaskPreview(taskId, signal),
  });

/**
 * Starts the loads the first screen waits for (the session restore and the client version)
 * as soon as the cache exists, before anything renders: a restore started from the boot
 * screen's effects would wait for that screen to be rendered and drawn first. The screens
 * that show them find the loads under way.
 */
export function startFirstLoads(client: QueryClient, known: { version: string | null; session: SessionBundle | null }): void {
  // What the host handed over with the document is not asked for again.
  if (known.session) client.setQueryData(queryKeys.bootstrapSession, known.session);
  else void client.prefetchQuery(bootstrapSessionQuery());
  if (known.version !== null) client.setQueryData(queryKeys.clientVersion, known.version);
  else void client.prefetchQuery(clientVersionQuery());
}

/** Marks the shared task list stale; whoever shows it reloads it at once. */
export function markTasksStale(client: QueryClient): Promise<void> {
  return client.invalidateQueries({ queryKey: queryKeys.tasks, exact: true });
}

/**
 * Reloads one entry on purpose and waits for the outcome (which is never thrown). An
 * entry that a screen shows is refetched, cancelling a load in flight; an entry that no
 * screen shows at the moment is loaded through `fallback` when one is given.
 */
export async function reloadEntry(
  client: QueryClient,
  queryKey: QueryKey,
  fallback?: () => Promise<unknown>,
): Promise<void> {
  const query = client.getQueryCache().find({ queryKey, exact: true });
  if (query && !query.isDisabled()) {
    await client.refetchQueries({ queryKey, exact: true });
    return;
  }
  if (fallback) await fallback().catch(() => undefined);
}
