// A button with a floating list of OpenCode models. The list is placed in the viewport next to
// the button (below, or above when there is more room there) and follows it on resize and scroll.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { MODEL_ROW_HEIGHT, modelListHeight, modelListOpensAbove } from './settingsText';

const DEFAULT_LABEL = 'Default (OpenCode picks)';

interface PickerProps {
  models: string[];
  value: string;
  onChange: (model: string) => void;
}

export function OpenCodeModelPicker({ models, value, onChange }: PickerProps) {
  const [open, setOpen] = useState(false);
  const [style, setStyle] = useState<CSSProperties>({});
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const height = modelListHeight(models.length);

  const place = useCallback(() => {
    const box = button.current?.getBoundingClientRect();
    if (!box) return;
    const above = modelListOpensAbove(window.innerHeight - box.bottom, box.top, height);
    setStyle({
      position: 'fixed',
      left: box.left,
      width: box.width,
      maxHeight: height,
      top: above ? box.top - height - 4 : box.bottom + 4,
    });
  }, [height]);

  useLayoutEffect(() => {
    if (open) place();
  }, [open, place]);

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!list.current?.contains(target) && !button.current?.contains(target)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.stopPropagation();
        setOpen(false);
      }
    };
    window.addEventListener('pointerdown', onPress, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [open, place]);

  const choose = (model: string) => {
    onChange(model);
    setOpen(false);
  };

  return (
    <>
      <button ref={button} type="button" className="model-button" aria-haspopup="listbox" aria-expanded={open} onClick={() => setOpen(!open)}>
        {value ? <span className="mono">{value}</span> : <span className="muted">{DEFAULT_LABEL}</span>}
        <span className="chevron">▾</span>
      </button>
      {open &&
        createPortal(
          <ul ref={list} className="model-list" role="listbox" style={style}>
            {['', ...models].map((model) => (
              <li
                key={model || 'default'}
                role="option"
                aria-selected={model === value}
                style={{ height: MODEL_ROW_HEIGHT }}
                className={model ? 'mono' : ''}
                onPointerDown={(event) => {
                  event.preventDefault();
                  choose(model);
                }}
              >
                <span className="tick">{model === value ? '✓' : ''}</span>
                {model || DEFAULT_LABEL}
              </li>
            ))}
          </ul>,
          document.body,
        )}
    </>
  );
}
