import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './native/events';
import { App } from './shell/App';

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
