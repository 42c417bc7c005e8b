// A modal dialog over the window. Escape and a click outside close it unless it is locked open.
import { useEffect, useId, type ReactNode } from 'react';

interface DialogProps {
  title: string;
  description?: string;
  onClose?: () => void;
  className?: string;
  children: ReactNode;
}

export function Dialog({ title, description, onClose, className, children }: DialogProps) {
  const titleId = useId();
  useEffect(() => {
    if (!onClose) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div className="dialog-overlay" onMouseDown={(event) => event.target === event.currentTarget && onClose?.()}>
      <div className={`dialog ${className ?? ''}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="dialog-header">
          <h2 id={titleId}>{title}</h2>
          {description && <p className="dialog-description">{description}</p>}
          {onClose && (
            <button type="button" className="icon-button dialog-close" aria-label="Close" onClick={onClose}>
              ×
            </button>
          )}
        </header>
        {children}
      </div>
    </div>
  );
}
