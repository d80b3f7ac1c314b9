// Chooses between the boot screen, the sign-in screen and the signed-in layout, starts
// the shell's own loads and keeps the window title.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import {
  accountTasksQuery,
  bootstrapSessionQuery,
  clientVersionQuery,
  creditLedgerQuery,
  creditPackagesQuery,
  defaultDownloadDirQuery,
  paymentOrdersQuery,
  queryKeys,
  reloadEntry,
} from '../common/queries';
import { useStatusBanner } from '../common/statusBanner';
import { userFacingMessage } from '../gateway/errors';
import { BootScreen } from './BootScreen';
import { checkDesktopUpdate, desktopUpdateQuery, type DesktopUpdateCheck } from './desktopUpdate/updateCheck';
import { useDesktopUpdateFlow } from './desktopUpdate/useDesktopUpdateFlow';
import { SignedInLayout } from './SignedInLayout';
import { SignInScreen } from './SignInScreen';
import { sessionForUpdate } from './desktopUpdate/updateDecisions';
import { useSignInActions } from './useShellActions';
import { windowTitle } from './windowTitle';

export interface SessionGateProps {
  desktopUpdateCheck?: DesktopUpdateCheck;
}

export function SessionGate({ desktopUpdateCheck = checkDesktopUpdate }: SessionGateProps) {
  const client = useQueryClient();
  // The restore starts with the cache (startFirstLoads); one that has already answered is
  // not run again because this screen appeared after it.
  const bootstrap = useQuery({ ...bootstrapSessionQuery(), refetchOnMount: false });
  const version = useQuery(clientVersionQuery());
  useQuery(defaultDownloadDirQuery());
  useQuery(creditPackagesQuery());
  const desktopUpdate = useQuery(desktopUpdateQuery(desktopUpdateCheck));
  useDesktopUpdateFlow(desktopUpdate, sessionForUpdate(bootstrap.data, bootstrap.isError));

  const bundle = bootstrap.data ?? null;
  const signedIn = bundle !== null;
  const userId = bundle?.me.user_id ?? null;
  useQuery({ ...creditLedgerQuery(), enabled: signedIn });
  useQuery({ ...paymentOrdersQuery(userId), enabled: signedIn });
  useQuery({ ...accountTasksQuery(userId), enabled: signedIn });

  const versionText = typeof version.data === 'string' ? version.data : null;
  useEffect(() => {
    document.title = windowTitle(versionText);
  }, [versionText]);

  const signIn = useSignInActions();
  const { banner } = useStatusBanner();

  if (bootstrap.isPending || version.isPending) {
    return <BootScreen heading="正在准备创作空间" detail="正在同步你的账号会话与本地设置。" banner={banner} />;
  }
  if (bootstrap.isError) {
    // Stays up while the reload runs; only its outcome replaces it.
    return (
      <BootScreen
        heading="暂时无法连接创作服务"
        detail={userFacingMessage(bootstrap.error)}
        banner={banner}
        actionLabel="重新连接"
        actionDisabled={bootstrap.isFetching}
        onAction={() => void reloadEntry(client, queryKeys.bootstrapSession)}
      />
    );
  }
  if (bundle) return <SignedInLayout bundle={bundle} />;
  return (
    <SignInScreen
      defaultMode="register"
      onLogin={signIn.onLogin}
      onRegister={signIn.onRegister}
      onResetPassword={signIn.onResetPassword}
      onSendOtp={signIn.onSendOtp}
      isSubmitting={signIn.isSubmitting}
      errorMessage={signIn.errorMessage}
    />
  );
}
