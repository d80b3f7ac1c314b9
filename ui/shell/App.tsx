// The root of the user interface: one query cache, the status banner and the hash router.
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { RouterProvider, createHashRouter, type RouteObject } from 'react-router-dom';
import { installDropGuard } from '../common/dropGuard';
import { StatusBannerProvider } from '../common/statusBanner';
import '../common/styles.css';
import './shell.css';
import type { DesktopUpdateCheck } from './desktopUpdate/updateCheck';
import { createAppQueryClient } from './queryClient';
import {
  ForcedRenderFailure,
  RenderRecoveryBoundary,
  RouteRecoveryScreen,
  installAutomationRenderHook,
} from './RenderRecovery';
import { appRoutes } from './routes';
import { startOnWorkbench } from './startRoute';

export interface AppProps {
  queryClient?: QueryClient;
  desktopUpdateCheck?: DesktopUpdateCheck;
}

// Nothing dropped outside a slot card or a text box may make the web view open it.
function useIgnoreStrayDrops(): void {
  useEffect(() => installDropGuard(window), []);
}

// A failure while rendering a screen shows the recovery screen instead of an empty window.
function withRecovery(routes: RouteObject[]): RouteObject[] {
  return routes.map((route) => ({
    ...route,
    element: (
      <>
        <ForcedRenderFailure />
        {route.element}
      </>
    ),
    errorElement: <RouteRecoveryScreen />,
  }));
}

installAutomationRenderHook();

export function App(props: AppProps = {}) {
  return (
    <RenderRecoveryBoundary>
      <AppRoot {...props} />
    </RenderRecoveryBoundary>
  );
}

function AppRoot({ queryClient, desktopUpdateCheck }: AppProps) {
  const [client] = useState(() => queryClient ?? createAppQueryClient());
  const [router] = useState(() => {
    startOnWorkbench(window.location, window.history);
    return createHashRouter(withRecovery(appRoutes({ desktopUpdateCheck })));
  });
  useIgnoreStrayDrops();
  return (
    <QueryClientProvider client={client}>
      <StatusBannerProvider>
        <RouterProvider router={router} />
      </StatusBannerProvider>
    </QueryClientProvider>
  );
}
