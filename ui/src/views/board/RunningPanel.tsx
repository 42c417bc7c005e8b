// The live part of a tile: the running panel (spinner, status phrase, elapsed time, output tail)
// and the output box of a stopped card. Only these re-render as output streams in.
import { useLayoutEffect, useRef } from 'react';
import { elapsedText, outputTail } from './boardLogic';
import { useCardOutput, useNow, useStatusPhrase } from './hooks';

function OutputBox({ text }: { text: string }) {
  const box = useRef<HTMLPreElement>(null);
  const tail = outputTail(text);
  useLayoutEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [tail]);
  return (
    <pre ref={box} className="tile-output">
      {tail}
    </pre>
  );
}

export function StatusPhrase({ cardId }: { cardId: string }) {
  const now = useNow(1000);
  return <>{useStatusPhrase(cardId, now)}</>;
}

function LiveOutput({ cardId }: { cardId: string }) {
  const output = useCardOutput(cardId, '');
  return output === '' ? null : <OutputBox text={output} />;
}

export function RunningPanel({ cardId, startedAt }: { cardId: string; startedAt: number | undefined }) {
  const now = useNow(1000);
  return (
    <div className="tile-running">
      <div className="tile-running-status">
        <span className="spinner" aria-hidden="true" />
        <span className="tile-running-phrase">{useStatusPhrase(cardId, now)}</span>
        <span className="tile-elapsed">{elapsedText(startedAt ?? now, now)}</span>
      </div>
      <LiveOutput cardId={cardId} />
    </div>
  );
}

export function StoppedOutput({ cardId, storedLog }: { cardId: string; storedLog: string }) {
  const output = useCardOutput(cardId, storedLog);
  if (output.trim() === '') return null;
  return (
    <div className="tile-stopped-output">
      <div className="tile-section-title">Agent output</div>
      <OutputBox text={output} />
    </div>
  );
}
