// A menu anchored under a button: right-aligned to it, kept inside the window, following the
// button wherever it moves (opening above it when the window has no room below), closed by a
// click outside or Escape. Rendered into the body so a tile's clipping and stacking never cut it.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { menuPosition } from './boardLogic';

interface PopupMenuProps {
  anchor: RefObject<HTMLElement | null>;
  width: number;
  heading: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
}

export function PopupMenu({ anchor, width, heading, onClose, children, footer }: PopupMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ left: 0, top: 0 });

  // Placed before the first paint, then once a frame while open: the button moves not only on
  // resize and scroll but whenever the board above it changes height (a notice coming or going).
  useLayoutEffect(() => {
    let frame = 0;
    const place = () => {
      const button = anchor.current?.getBoundingClientRect();
      const height = menu.current?.offsetHeight ?? 0;
      if (button) {
        const next = menuPosition(button, { width, height }, { width: window.innerWidth, height: window.innerHeight });
        setPosition((current) => (current.left === next.left && current.top === next.top ? current : next));
      }
      frame = requestAnimationFrame(place);
    };
    place();
    return () => cancelAnimationFrame(frame);
  }, [anchor, width]);

  useEffect(() => {
    const outside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !anchor.current?.contains(target)) onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('mousedown', outside);
    window.addEventListener('keydown', escape);
    return () => {
      document.removeEventListener('mousedown', outside);
      window.removeEventListener('keydown', escape);
    };
  }, [anchor, onClose]);

  return createPortal(
    <div ref={menu} className="popup-menu" role="menu" aria-label={heading} style={{ ...position, width }}>
      <div className="popup-menu-heading">{heading}</div>
      {children}
      {footer && <div className="popup-menu-footer">{footer}</div>}
    </div>,
    document.body,
  );
}
