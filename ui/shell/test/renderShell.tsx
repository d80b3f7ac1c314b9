// Renders the whole shell on a memory router, against a gateway faked at the fetch level.
import { QueryClientProvider } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import { RouterProvider, createMemoryRouter } from 'react-router-dom';
import { StatusBannerProvider } from '../../common/statusBanner';
import { json, type Reply } from '../../gateway/test/fakeGateway';
import { createAppQueryClient } from '../queryClient';
import { appRoutes } from '../routes';

export const ME = {
  user_id: 'u1',
  username: 'ann',
  email: 'ann@example.com',
  status: 'active',
  credit_balance: 40,
  active_tasks: 0,
};

/** Replies of a gateway that knows the signed-in user and has nothing else yet. */
export function signedInRoutes(extra: Record<string, Reply[]> = {}): Record<string, Reply[]> {
  return {
    'GET /api/v1/me': [json(200, ME)],
    'GET /api/v1/workflows': [json(200, [])],
    'GET /api/v1/tasks': [json(200, [])],
    'GET /api/v1/credits/ledger': [json(200, [])],
    'GET /api/v1/payments/orders': [json(200, [])],
    'GET /api/v1/packages': [json(200, [])],
    ...extra,
  };
}

export const nativeBasics = {
  get_client_version: () => '1.3.2',
  get_default_download_dir: () => '/home/ann/Downloads',
};

export function renderShell(path = '/') {
  const client = createAppQueryClient();
  // Same rules, shorter wait before the one retry.
  client.setDefaultOptions({
    ...client.getDefaultOptions(),
    queries: { ...client.getDefaultOptions().queries, retryDelay: 5 },
  });
  const router = createMemoryRouter(appRoutes(), { initialEntries: [path] });
  const view = render(
    <QueryClientProvider client={client}>
      <StatusBannerProvider>
        <RouterProvider router={router} />
      </StatusBannerProvider>
    </QueryClientProvider>,
  );
  return { client, router, ...view };
}
