import { StrictMode } from 'react';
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
  createRoot(container).render(
    <StrictMode>
      <App queryClient={queryClient} />
    </StrictMode>,
  );
}
