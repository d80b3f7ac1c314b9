// The window opens on the entry document without a route. The index route sends that address
// to the workbench, but only from an effect after the first render: the first frame would show
// the sidebar beside an empty content area, and the workbench only a frame later. Making the
// same replacement before the router reads the address lets the first frame show it whole.
const START_ROUTE = '#/workbench';

/** Replaces an address without a route by the workbench's, adding no history step. */
export function startOnWorkbench(location: Pick<Location, 'hash'>, history: Pick<History, 'state' | 'replaceState'>): void {
  if (location.hash !== '' && location.hash !== '#' && location.hash !== '#/') return;
  history.replaceState(history.state, '', START_ROUTE);
}
