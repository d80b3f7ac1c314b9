import { describe, expect, it } from 'vitest';
import { queryKeys } from '../common/queries';
import type { SessionBundle } from '../gateway/auth';
import { SESSION, fakeGateway, fakeNative, json } from '../gateway/test/fakeGateway';
import { createAppQueryClient } from './queryClient';
import { refreshAccountFigures } from './useFreshAccountFigures';

const me = (credits: number, active: number) => ({ user_id: SESSION.user_id, username: 'u', email: 'u@example.com', credit_balance: credits, active_tasks: active, status: 'active' });

function shownBundle(client: ReturnType<typeof createAppQueryClient>, credits: number, active: number) {
  client.setQueryData(queryKeys.bootstrapSession, { auth: SESSION, me: me(credits, active), workflows: [] } as unknown as SessionBundle);
}

describe('reloading the account figures after a task ended', () => {
  it('takes the fresh profile and ledger', async () => {
    const gateway = fakeGateway({
      'GET /api/v1/me': [json(200, me(97, 0))],
      'GET /api/v1/workflows': [json(200, [])],
      'GET /api/v1/credits/ledger': [json(200, [{ id: 1, delta: -3, task_id: 't1', created_at: '2024-03-05T06:00:00Z' }])],
    });
    fakeNative(SESSION, {});
    const client = createAppQueryClient();
    shownBundle(client, 100, 1);
    await refreshAccountFigures(client);
    expect(client.getQueryData<SessionBundle>(queryKeys.bootstrapSession)?.me).toMatchObject({ credit_balance: 97, active_tasks: 0 });
    expect(client.getQueryData<unknown[]>(queryKeys.creditLedger)).toHaveLength(1);
    expect(gateway.count('GET /api/v1/credits/ledger')).toBe(1);
  });

  it('keeps what is shown, without an error state, when the gateway cannot be reached', async () => {
    fakeGateway({ 'GET /api/v1/me': ['network-error'], 'GET /api/v1/workflows': ['network-error'], 'GET /api/v1/credits/ledger': ['network-error'] });
    fakeNative(SESSION, {});
    const client = createAppQueryClient();
    shownBundle(client, 100, 1);
    await refreshAccountFigures(client);
    const state = client.getQueryState(queryKeys.bootstrapSession);
    expect(state?.status).toBe('success');
    expect((state?.data as SessionBundle).me.active_tasks).toBe(1);
  });
});
