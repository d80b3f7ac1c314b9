import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { startFirstLoads } from './common/queries';
import './native/events';
import { App } from './shell/App';
import { createAppQueryClient } from './shell/queryClient';
import { takeStartData } from './shell/startData';

const queryClient = createAppQueryClient();
startFirstLoads(queryClient, takeStartData());

const container = document.getElementById('root');
if (container) {
  const root = createRoot(container);
  // The first screen is rendered while this script runs, not in a task after it: the web
  // view's first frame after the document then already holds it, and its loads start at once.
  flushSync(() => {
    root.render(
      <StrictMode>
        <App queryClient={queryClient} />
      </StrictMode>,
    );
  });
}
