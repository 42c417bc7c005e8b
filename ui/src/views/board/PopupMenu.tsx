// A menu anchored under a button: right-aligned to it, kept inside the window, following the
// button on resize and scroll (opening above it when the window has no room below), closed by a click outside or Escape. Rendered into the body so a
// tile's clipping and stacking never cut it.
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

  useLayoutEffect(() => {
    const place = () => {
      const button = anchor.current?.getBoundingClientRect();
      const height = menu.current?.offsetHeight ?? 0;
      if (button) setPosition(menuPosition(button, { width, height }, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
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
