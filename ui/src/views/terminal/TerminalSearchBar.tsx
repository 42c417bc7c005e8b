// The search bar over the terminal: incremental, case-insensitive search of the card's output.
// Return finds the next match, Shift-Return the previous one; Escape and the close button hide
// the bar and give the keyboard back to the terminal.
import { useState } from 'react';
import type { CardTerminal } from './cardTerminal';

export function TerminalSearchBar({ terminal, onClose }: { terminal: CardTerminal | null; onClose: () => void }) {
  const [text, setText] = useState('');
  return (
    <div className="terminal-search" role="search">
      <input
        autoFocus
        type="text"
        aria-label="Search output"
        placeholder="Search output…"
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          terminal?.findNext(event.target.value, true);
        }}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            if (event.shiftKey) terminal?.findPrevious(text);
            else terminal?.findNext(text);
          } else if (event.key === 'Escape') {
            event.preventDefault();
            onClose();
          }
        }}
      />
      <button type="button" className="button small" onClick={() => terminal?.findPrevious(text)}>
        Prev
      </button>
      <button type="button" className="button small" onClick={() => terminal?.findNext(text)}>
        Next
      </button>
      <button type="button" className="icon-button" aria-label="Close search" title="Close search" onClick={onClose}>
        ×
      </button>
    </div>
  );
}
