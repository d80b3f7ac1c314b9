// The root of the user interface: one query cache, the status banner and the hash router.
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { RouterProvider, createHashRouter } from 'react-router-dom';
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

// A file dropped anywhere but on a slot card must not make the web view open it.
function useIgnoreStrayDrops(): void {
  useEffect(() => {
    const ignore = (event: DragEvent) => {
      if (event.dataTransfer?.types.includes('Files') || event.dataTransfer?.types.includes('text/uri-list')) {
        event.preventDefault();
      }
    };
    window.addEventListener('dragover', ignore);
    window.addEventListener('drop', ignore);
    return () => {
      window.removeEventListener('dragover', ignore);
      window.removeEventListener('drop', ignore);
    };
  }, []);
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
