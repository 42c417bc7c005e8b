// The terminal glyph of the terminal view: a prompt chevron and a cursor bar in a frame.
export function TerminalIcon({ size = 14 }: { size?: number }) {
  return (
    <svg className="terminal-icon" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" fill="none">
      <rect x="1.5" y="2.5" width="13" height="11" rx="2" stroke="currentColor" />
      <path d="M4.5 6l2 2-2 2" stroke="currentColor" strokeLinecap="round" strokeLinejoin="round" />
      <path d="M8 10.5h3.5" stroke="currentColor" strokeLinecap="round" />
    </svg>
  );
}
