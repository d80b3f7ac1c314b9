// The one query cache of the user interface, with the defaults every entry starts from.
import { QueryClient } from '@tanstack/react-query';

export const LOAD_RETRY_DELAY_MS = 1000;
export const UNUSED_ENTRY_LIFETIME_MS = 5 * 60 * 1000;

export function createAppQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        // One retry, one second after the failure.
        retry: 1,
        retryDelay: LOAD_RETRY_DELAY_MS,
        refetchOnWindowFocus: false,
        refetchOnReconnect: true,
        staleTime: 0,
        gcTime: UNUSED_ENTRY_LIFETIME_MS,
        // Intervals pause while the page reports itself hidden.
        refetchIntervalInBackground: false,
      },
      mutations: {
        // User actions are never retried.
        retry: 0,
      },
    },
  });
}
