// Two columns: the sidebar and the content area with the status banner above the
// current route's screen.
import { useMemo, useRef, type MouseEvent } from 'react';
import { Outlet } from 'react-router-dom';
import { StatusBannerView, useStatusBanner } from '../common/statusBanner';
import type { SessionBundle } from '../gateway/auth';
import { useFinishNotifications } from '../results/taskFinish/useFinishNotifications';
import { SignedInShellContext } from './shellContext';
import { Sidebar } from './Sidebar';
import { useFreshAccountFigures } from './useFreshAccountFigures';
import { useSignedInActions } from './useShellActions';

const CONTENT_ID = 'main-content';

export function SignedInLayout({ bundle }: { bundle: SessionBundle }) {
  const contentRef = useRef<HTMLElement | null>(null);
  const actions = useSignedInActions();
  const { banner } = useStatusBanner();
  useFreshAccountFigures();
  const shell = useMemo(() => ({ bundle, actions }), [bundle, actions]);
  useFinishNotifications(bundle.me.user_id, bundle.workflows);
  // The routes live in the address's fragment, so the link moves the focus itself
  // instead of following its own fragment.
  const skipToContent = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    contentRef.current?.focus();
  };

  return (
    <SignedInShellContext.Provider value={shell}>
      <a className="skip-link" href={`#${CONTENT_ID}`} onClick={skipToContent}>
        跳到主要内容
      </a>
      <div className="app-layout">
        <Sidebar
          me={bundle.me}
          contentRef={contentRef}
          onSignOut={() => void actions.onSignOut()}
          isSigningOut={actions.isSigningOut}
        />
        <main className="content-area" id={CONTENT_ID} ref={contentRef} tabIndex={-1}>
          {banner ? <StatusBannerView banner={banner} /> : null}
          <Outlet />
        </main>
      </div>
    </SignedInShellContext.Provider>
  );
}
