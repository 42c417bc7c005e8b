import { StrictMode, Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { transportKind } from './bridge';
import { App } from './views/App';
import { StartupFailure } from './views/StartupFailure';
import './views/shell.css';

document.title = 'Zarn';
if (transportKind() === 'window') document.documentElement.classList.add('zarn-window');

// "?diagnostic" shows the bridge's own check page instead of the board (the transport journeys use it).
// Loaded on demand so that its styles stay out of the board's page.
const diagnostic = new URLSearchParams(window.location.search).has('diagnostic');
const DiagnosticPage = lazy(() => import('./views/DiagnosticPage').then((module) => ({ default: module.DiagnosticPage })));

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <StartupFailure>
        {diagnostic ? (
          <Suspense fallback={null}>
            <DiagnosticPage />
          </Suspense>
        ) : (
          <App />
        )}
      </StartupFailure>
    </StrictMode>,
  );
}
