// The live part of a tile: the running panel (pulse, spinner, status phrase, elapsed time, output
// tail) and the output box of a stopped card. Only these re-render as output streams in.
//
// The pulse and the spinner move in steps on the page's shared clock, not as endless CSS
// animations: the desktop window's WebKit draws and sends a whole frame for every step of an
// animation, sixty a second while any tile runs, which cost more than the output itself (a stepped
// CSS timing function does not lower that rate). Here a running board draws four frames a second.
// Each step changes only a class, and only colours with it: a rotation or an opacity that
// changes would make the browser rebuild its compositing layers for the whole board every step.
import { useLayoutEffect, useRef } from 'react';
import { elapsedText, outputTail, pulseLit, spinnerSide, SPINNER_STEP_MS } from './boardLogic';
import { useCardOutputTail, useNow, useStatusPhrase } from './hooks';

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

function Spinner() {
  const side = spinnerSide(useNow(SPINNER_STEP_MS));
  return <span className={`spinner ${side}`} aria-hidden="true" />;
}

function LiveOutput({ cardId }: { cardId: string }) {
  const output = useCardOutputTail(cardId, '');
  return output === '' ? null : <OutputBox text={output} />;
}

export function RunningPanel({ cardId, startedAt }: { cardId: string; startedAt: number | undefined }) {
  const now = useNow(1000);
  return (
    <div className="tile-running">
      <span className={`tile-pulse ${pulseLit(now) ? 'lit' : ''}`} aria-hidden="true" />
      <div className="tile-running-status">
        <Spinner />
        <span className="tile-running-phrase">{useStatusPhrase(cardId, now)}</span>
        <span className="tile-elapsed">{elapsedText(startedAt ?? now, now)}</span>
      </div>
      <LiveOutput cardId={cardId} />
    </div>
  );
}

export function StoppedOutput({ cardId, storedLog }: { cardId: string; storedLog: string }) {
  const output = useCardOutputTail(cardId, storedLog);
  if (output.trim() === '') return null;
  return (
    <div className="tile-stopped-output">
      <div className="tile-section-title">Agent output</div>
      <OutputBox text={output} />
    </div>
  );
}
