// The root of the user interface: one query cache, the status banner and the hash router.
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { RouterProvider, createHashRouter } from 'react-router-dom';
import { installDropGuard } from '../common/dropGuard';
import { StatusBannerProvider } from '../common/statusBanner';
import '../common/styles.css';
import './shell.css';
import type { DesktopUpdateCheck } from './desktopUpdate';
import { createAppQueryClient } from './queryClient';
import { appRoutes } from './routes';

export interface AppProps {
  queryClient?: QueryClient;
  desktopUpdateCheck?: DesktopUpdateCheck;
}

// Nothing dropped outside a slot card or a text box may make the web view open it.
function useIgnoreStrayDrops(): void {
  useEffect(() => installDropGuard(window), []);
}

export function App({ queryClient, desktopUpdateCheck }: AppProps = {}) {
  const [client] = useState(() => queryClient ?? createAppQueryClient());
  const [router] = useState(() => createHashRouter(appRoutes({ desktopUpdateCheck })));
  useIgnoreStrayDrops();
  return (
    <QueryClientProvider client={client}>
      <StatusBannerProvider>
        <RouterProvider router={router} />
      </StatusBannerProvider>
    </QueryClientProvider>
  );
}
