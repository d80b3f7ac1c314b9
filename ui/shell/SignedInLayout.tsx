// Two columns: the sidebar and the content area with the status banner above the
// current route's screen.
import { useMemo, useRef } from 'react';
import { Outlet } from 'react-router-dom';
import { StatusBannerView, useStatusBanner } from '../common/statusBanner';
import type { SessionBundle } from '../gateway/auth';
import { useFinishNotifications } from '../results/useFinishNotifications';
import { SignedInShellContext } from './shellContext';
import { Sidebar } from './Sidebar';
import { useFreshAccountFigures } from './useFreshAccountFigures';
import { useSignedInActions } from './useShellActions';

export function SignedInLayout({ bundle }: { bundle: SessionBundle }) {
  const contentRef = useRef<HTMLElement | null>(null);
  const actions = useSignedInActions();
  const { banner } = useStatusBanner();
  useFreshAccountFigures();
  const shell = useMemo(() => ({ bundle, actions }), [bundle, actions]);
  useFinishNotifications(bundle.me.user_id, bundle.workflows);

  return (
    <SignedInShellContext.Provider value={shell}>
      <div className="app-layout">
        <Sidebar
          me={bundle.me}
          contentRef={contentRef}
          onSignOut={() => void actions.onSignOut()}
          isSigningOut={actions.isSigningOut}
        />
        <main className="content-area" ref={contentRef}>
          {banner ? <StatusBannerView banner={banner} /> : null}
          <Outlet />
        </main>
      </div>
    </SignedInShellContext.Provider>
  );
}
