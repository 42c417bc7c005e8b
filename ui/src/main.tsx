import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { DiagnosticPage } from './views/DiagnosticPage';
import './styles.css';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <DiagnosticPage />
    </StrictMode>,
  );
}
