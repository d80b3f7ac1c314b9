// The route table. Signed out, the gate shows the sign-in screen instead of any route;
// signed in, redirects replace the current location instead of adding a history step.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { lazy, Suspense, useCallback, type ComponentType, type ReactNode } from 'react';
import { Navigate, useNavigate, type RouteObject } from 'react-router-dom';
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
import type { StartAgainTarget } from '../results/startAgain';
import { finishNotificationsQuery, setFinishNotifications } from '../results/taskFinish/finishSwitch';
import { WorkbenchScreen } from '../studio/WorkbenchScreen';
import type { DesktopUpdateCheck } from './desktopUpdate/updateCheck';
import { SessionGate } from './SessionGate';
import { useSignedInShell } from './shellContext';

// The screens not shown at start load on their first visit, which keeps the start-up's script
// to the workbench and the shell.
function lazyScreen<Module, Props extends object>(
  load: () => Promise<Module>,
  pick: (module: Module) => ComponentType<Props>,
) {
  let loaded: ComponentType<Props> | null = null;
  const preload = () => load().then((module) => (loaded = pick(module)));
  // Once its script is in, the screen is handed over as a thenable that answers at once, so
  // React renders it in the same pass instead of suspending for a turn (a turn in which the
  // queries of the layout around it would settle and the screen's own would ask again).
  const ready = (component: ComponentType<Props>) =>
    ({ then: (resolve: (value: { default: ComponentType<Props> }) => void) => resolve({ default: component }) }) as unknown as Promise<{
      default: ComponentType<Props>;
    }>;
  const Screen = lazy(() => (loaded ? ready(loaded) : preload().then((component) => ({ default: component }))));
  return { Screen, preload };
}

const toolPage = lazyScreen(() => import('../studio/ToolPage'), (module) => module.ToolPage);
const progressLog = lazyScreen(() => import('../results/ProgressLogScreen'), (module) => module.ProgressLogScreen);
const results = lazyScreen(() => import('../results/ResultsScreen'), (module) => module.ResultsScreen);
const account = lazyScreen(() => import('../account/AccountScreen'), (module) => module.AccountScreen);
const ToolPage = toolPage.Screen;
const ProgressLogScreen = progressLog.Screen;
const ResultsScreen = results.Screen;
const AccountScreen = account.Screen;

/** Loads the screens not shown at start, so that a first visit renders them at once. */
export function preloadScreens(): Promise<unknown> {
  return Promise.all([toolPage.preload(), progressLog.preload(), results.preload(), account.preload()]);
}

function Loaded({ children }: { children: ReactNode }) {
  return <Suspense fallback={null}>{children}</Suspense>;
}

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
        { path: 'workflows/:workflowSlug', element: <Loaded><ToolRoute /></Loaded> },
        { path: 'tasks', element: <Loaded><ProgressLogRoute /></Loaded> },
        { path: 'results', element: <Loaded><ResultsRoute /></Loaded> },
        { path: 'account', element: <Loaded><AccountRoute /></Loaded> },
        { path: '*', element: toWorkbench },
      ],
    },
  ];
}
