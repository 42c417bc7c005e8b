import { transportKind } from '../../bridge';
import { Dialog } from './Dialog';
import { cheatsheetRows } from './shortcuts';

export function Cheatsheet({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Keyboard Shortcuts" description="Work the board without leaving the keyboard." onClose={onClose}>
      <ul className="cheatsheet">
        {cheatsheetRows(transportKind()).map((row) => (
          <li key={row.description}>
            <span>{row.description}</span>
            <span className="keycaps">
              {row.keys.map((key) => (
                <kbd key={key}>{key}</kbd>
              ))}
            </span>
          </li>
        ))}
      </ul>
    </Dialog>
  );
}
