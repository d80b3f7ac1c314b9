// The route table. Signed out, the gate shows the sign-in screen instead of any route;
// signed in, redirects replace the current location instead of adding a history step.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { Navigate, useNavigate, type RouteObject } from 'react-router-dom';
import { AccountScreen } from '../account/AccountScreen';
import {
  accountTasksQuery,
  creditLedgerQuery,
  creditPackagesQuery,
  defaultDownloadDirQuery,
  paymentOrdersQuery,
} from '../common/queries';
import { prefillState } from '../common/tools/toolPrefill';
import { normalizeOrderStatus, type CreditPackage, type LedgerEntry, type PaymentOrder } from '../gateway/billing';
import type { TaskRecord } from '../gateway/tasks';
import { ProgressLogScreen } from '../results/ProgressLogScreen';
import { ResultsScreen } from '../results/ResultsScreen';
import type { StartAgainTarget } from '../results/startAgain';
import { finishNotificationsQuery, setFinishNotifications } from '../results/taskFinish/finishSwitch';
import { ToolPage } from '../studio/ToolPage';
import { WorkbenchScreen } from '../studio/WorkbenchScreen';
import type { DesktopUpdateCheck } from './desktopUpdate/updateCheck';
import { SessionGate } from './SessionGate';
import { useSignedInShell } from './shellContext';

const NO_ORDERS: PaymentOrder[] = [];
const NO_LEDGER: LedgerEntry[] = [];
const NO_TASKS: TaskRecord[] = [];
const NO_PACKAGES: CreditPackage[] = [];

function WorkbenchRoute() {
  const { bundle } = useSignedInShell();
  return <WorkbenchScreen workflows={bundle.workflows} />;
}

function ToolRoute() {
  const { bundle, actions } = useSignedInShell();
  return <ToolPage workflows={bundle.workflows} onRefreshOverview={actions.onRefreshOverview} />;
}

function ProgressLogRoute() {
  const { bundle, actions } = useSignedInShell();
  const orders = useQuery({
    ...paymentOrdersQuery(bundle.me.user_id),
    select: (list: PaymentOrder[]) => list.map((order) => normalizeOrderStatus(order)),
  });
  const ledger = useQuery(creditLedgerQuery());
  return (
    <ProgressLogScreen
      orders={orders.data ?? NO_ORDERS}
      ledger={ledger.data ?? NO_LEDGER}
      isRefreshing={orders.isFetching || ledger.isFetching}
      onRefresh={actions.onRefreshLog}
    />
  );
}

function ResultsRoute() {
  const { bundle } = useSignedInShell();
  const navigate = useNavigate();
  const startAgain = useCallback(
    ({ path, prefill }: StartAgainTarget) => navigate(path, prefill ? { state: prefillState(prefill) } : undefined),
    [navigate],
  );
  return <ResultsScreen workflows={bundle.workflows} onStartAgain={startAgain} />;
}

function AccountRoute() {
  const { bundle, actions } = useSignedInShell();
  const downloadDir = useQuery(defaultDownloadDirQuery());
  const tasks = useQuery(accountTasksQuery(bundle.me.user_id));
  const packages = useQuery(creditPackagesQuery());
  const ledger = useQuery(creditLedgerQuery());
  const client = useQueryClient();
  const finishNotifications = useQuery(finishNotificationsQuery());
  return (
    <AccountScreen
      me={bundle.me}
      downloadDir={downloadDir.data ?? null}
      finishNotifications={finishNotifications.data ?? null}
      onSetFinishNotifications={(enabled) => setFinishNotifications(client, enabled)}
      tasks={tasks.data ?? NO_TASKS}
      packages={packages.data ?? NO_PACKAGES}
      ledger={ledger.data ?? NO_LEDGER}
      isChoosingDownloadDir={actions.isChoosingDownloadDir}
      onChooseDownloadDir={actions.onChooseDownloadDir}
      onSignOut={actions.onSignOut}
      onCreatePaymentOrder={actions.onCreatePaymentOrder}
      onRedeemCoupon={actions.onRedeemCoupon}
    />
  );
}

const toWorkbench = <Navigate to="/workbench" replace />;

export function appRoutes(options: { desktopUpdateCheck?: DesktopUpdateCheck } = {}): RouteObject[] {
  return [
    {
      path: '/',
      element: <SessionGate desktopUpdateCheck={options.desktopUpdateCheck} />,
      children: [
        { index: true, element: toWorkbench },
        { path: 'activate', element: toWorkbench },
        { path: 'workbench', element: <WorkbenchRoute /> },
        { path: 'workflows/:workflowSlug', element: <ToolRoute /> },
        { path: 'tasks', element: <ProgressLogRoute /> },
        { path: 'results', element: <ResultsRoute /> },
        { path: 'account', element: <AccountRoute /> },
        { path: '*', element: toWorkbench },
      ],
    },
  ];
}
