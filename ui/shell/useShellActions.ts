// The actions more than one screen needs: signing in (and registering, resetting the
// password, requesting a code), signing out, choosing the download folder, and the
// billing actions handed to the account page. Each runs its chain of reloads one after
// the other, waiting for every step.
import { useMutation, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import {
  forgotPassword,
  login,
  register,
  sendOtp,
  signOut,
  type SessionBundle,
} from '../gateway/auth';
import { buyPackage } from '../account/payments';
import { useStatusBanner } from '../common/statusBanner';
import { redeemCoupon, type PaymentOrder } from '../gateway/billing';
import { userFacingMessage } from '../gateway/errors';
import { invoke } from '../native/bridge';
import {
  creditLedgerQuery,
  paymentOrdersQuery,
  queryKeys,
  reloadEntry,
} from '../common/queries';

type AccountRequest =
  | { kind: 'login'; account: string; password: string }
  | { kind: 'register'; username: string; email: string; password: string; otpCode: string }
  | { kind: 'reset'; email: string; otpCode: string; newPassword: string };

interface OtpRequest {
  email: string;
  purpose: string;
}

function currentBundle(client: QueryClient): SessionBundle | null {
  return client.getQueryData<SessionBundle | null>(queryKeys.bootstrapSession) ?? null;
}

export function reloadSession(client: QueryClient): Promise<void> {
  return reloadEntry(client, queryKeys.bootstrapSession);
}

/** Reloads the ledger; without a session there is nothing to load. */
export async function reloadLedger(client: QueryClient): Promise<void> {
  if (!currentBundle(client)) return;
  await reloadEntry(client, queryKeys.creditLedger, () =>
    client.fetchQuery({ ...creditLedgerQuery(), staleTime: 0 }),
  );
}

export async function reloadOrders(client: QueryClient): Promise<void> {
  const bundle = currentBundle(client);
  if (!bundle) return;
  const userId = bundle.me.user_id;
  await reloadEntry(client, queryKeys.paymentOrders(userId), () =>
    client.fetchQuery({ ...paymentOrdersQuery(userId), staleTime: 0 }),
  );
}

/** After a sign-in, registration or password reset: session, then ledger, then orders. */
export async function reloadAfterSignIn(client: QueryClient): Promise<void> {
  await reloadSession(client);
  await reloadLedger(client);
  await reloadOrders(client);
}

/** After sign-out: session (now none), then the ledger, which is emptied for the next user. */
export async function reloadAfterSignOut(client: QueryClient): Promise<void> {
  await reloadSession(client);
  if (currentBundle(client)) {
    await reloadLedger(client);
    return;
  }
  // Nobody is signed in: the previous user's ledger and task list must not show up for
  // whoever signs in next before their own lists arrive.
  await client.resetQueries({ queryKey: queryKeys.creditLedger, exact: true });
  client.removeQueries({ queryKey: queryKeys.tasks, exact: true });
}

async function runAccountRequest(request: AccountRequest): Promise<void> {
  switch (request.kind) {
    case 'login':
      await login(request.account, request.password);
      return;
    case 'register':
      await register(request.username, request.email, request.password, request.otpCode);
      return;
    case 'reset':
      await forgotPassword(request.email, request.otpCode, request.newPassword);
      return;
  }
}

export interface SignInActions {
  onLogin: (account: string, password: string) => void;
  onRegister: (username: string, email: string, password: string, otpCode: string) => void;
  onResetPassword: (email: string, otpCode: string, newPassword: string) => void;
  /** Resolves true when the code was sent. */
  onSendOtp: (email: string, purpose: string) => Promise<boolean>;
  isSubmitting: boolean;
  errorMessage: string | null;
}

export function useSignInActions(): SignInActions {
  const client = useQueryClient();
  const account = useMutation({
    mutationFn: async (request: AccountRequest) => {
      await runAccountRequest(request);
      await reloadAfterSignIn(client);
    },
  });
  const otp = useMutation({ mutationFn: (request: OtpRequest) => sendOtp(request.email, request.purpose) });

  const { mutate: mutateAccount } = account;
  const { mutateAsync: mutateOtp } = otp;
  const onLogin = useCallback(
    (accountName: string, password: string) => mutateAccount({ kind: 'login', account: accountName, password }),
    [mutateAccount],
  );
  const onRegister = useCallback(
    (username: string, email: string, password: string, otpCode: string) =>
      mutateAccount({ kind: 'register', username, email, password, otpCode }),
    [mutateAccount],
  );
  const onResetPassword = useCallback(
    (email: string, otpCode: string, newPassword: string) =>
      mutateAccount({ kind: 'reset', email, otpCode, newPassword }),
    [mutateAccount],
  );
  const onSendOtp = useCallback(
    (email: string, purpose: string) =>
      mutateOtp({ email, purpose }).then(
        () => true,
        () => false,
      ),
    [mutateOtp],
  );

  const errorMessage = account.error
    ? userFacingMessage(account.error)
    : otp.error
      ? userFacingMessage(otp.error)
      : null;

  return {
    onLogin,
    onRegister,
    onResetPassword,
    onSendOtp,
    isSubmitting: account.isPending || otp.isPending,
    errorMessage,
  };
}

export interface SignedInActions {
  onSignOut: () => Promise<void>;
  isSigningOut: boolean;
  onChooseDownloadDir: () => Promise<void>;
  isChoosingDownloadDir: boolean;
  onCreatePaymentOrder: (packageId: string | number, channel: string) => Promise<PaymentOrder>;
  onRedeemCoupon: (code: string) => Promise<unknown>;
  onRefreshOverview: () => Promise<void>;
  onRefreshLog: () => Promise<void>;
}

export function useSignedInActions(): SignedInActions {
  const client = useQueryClient();

  const signOutAction = useMutation({
    mutationFn: async () => {
      await signOut();
      await reloadAfterSignOut(client);
    },
  });

  const chooseDir = useMutation({
    mutationFn: async () => {
      const chosen = await invoke<string | null>('choose_default_download_dir');
      // A cancelled dialog changes nothing.
      if (chosen !== null && chosen !== undefined) {
        await reloadEntry(client, queryKeys.defaultDownloadDir);
      }
    },
  });

  const { mutateAsync: runSignOut } = signOutAction;
  const { mutateAsync: runChooseDir } = chooseDir;

  const onSignOut = useCallback(() => runSignOut().catch(() => undefined), [runSignOut]);
  const onChooseDownloadDir = useCallback(() => runChooseDir().catch(() => undefined), [runChooseDir]);

  const { setBanner } = useStatusBanner();
  const onCreatePaymentOrder = useCallback(
    (packageId: string | number, channel: string) =>
      buyPackage(packageId, channel, {
        reloadSession: () => reloadSession(client),
        reloadLedger: () => reloadLedger(client),
        reloadOrders: () => reloadOrders(client),
        setBanner,
      }),
    [client, setBanner],
  );

  const onRedeemCoupon = useCallback(
    async (code: string) => {
      const answer = await redeemCoupon(code);
      for (let round = 0; round < 2; round += 1) {
        await reloadSession(client);
        await reloadLedger(client);
      }
      return answer;
    },
    [client],
  );

  const onRefreshOverview = useCallback(() => reloadSession(client), [client]);

  const onRefreshLog = useCallback(async () => {
    await reloadOrders(client);
    await reloadLedger(client);
    await reloadSession(client);
  }, [client]);

  return useMemo(
    () => ({
      onSignOut,
      isSigningOut: signOutAction.isPending,
      onChooseDownloadDir,
      isChoosingDownloadDir: chooseDir.isPending,
      onCreatePaymentOrder,
      onRedeemCoupon,
      onRefreshOverview,
      onRefreshLog,
    }),
    [
      onSignOut,
      signOutAction.isPending,
      onChooseDownloadDir,
      chooseDir.isPending,
      onCreatePaymentOrder,
      onRedeemCoupon,
      onRefreshOverview,
      onRefreshLog,
    ],
  );
}
