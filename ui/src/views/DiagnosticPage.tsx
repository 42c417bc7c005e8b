// A plain page that shows the bridge working end to end: a command that answers, a command that
// fails with the core's own message, an event that travels through the core and back, the store,
// the picker and a notification. The board's real views replace it.
import { useEffect, useState } from 'react';
import { appWindow, dialog, emit, invoke, listen, notification, Store, transportKind } from '../bridge';
import '../styles.css';

const DIAGNOSTIC_EVENT = 'zarn-diagnostic';
const CORE_EVENTS = ['agent-output', 'agent-complete', 'pty-output'] as const;

interface Outcome {
  text: string;
  failed: boolean;
}

function describe(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

async function outcomeOf(work: () => Promise<unknown>): Promise<Outcome> {
  try {
    return { text: describe(await work()), failed: false };
  } catch (error) {
    return { text: String(error), failed: true };
  }
}

function Result({ id, outcome }: { id: string; outcome: Outcome | null }) {
  if (!outcome) return null;
  return (
    <output data-testid={id} className={outcome.failed ? 'error' : undefined}>
      {outcome.text}
    </output>
  );
}

function TitleBar() {
  return (
    <header className="title-bar" onMouseDown={(event) => event.target === event.currentTarget && void appWindow.startDragging()}>
      <span className="title">Zarn</span>
      <button type="button" aria-label="Minimise" onClick={() => void appWindow.minimize()}>
        –
      </button>
      <button type="button" aria-label="Maximise" onClick={() => void appWindow.toggleMaximize()}>
        □
      </button>
      <button type="button" aria-label="Close" onClick={() => void appWindow.close()}>
        ×
      </button>
    </header>
  );
}

export function DiagnosticPage() {
  const [demoPath, setDemoPath] = useState<Outcome | null>(null);
  const [projectPath, setProjectPath] = useState('');
  const [branch, setBranch] = useState<Outcome | null>(null);
  const [lastEvent, setLastEvent] = useState<Outcome | null>(null);
  const [coreEvent, setCoreEvent] = useState<Outcome | null>(null);
  const [stored, setStored] = useState<Outcome | null>(null);
  const [picked, setPicked] = useState<Outcome | null>(null);

  useEffect(() => {
    const stops = [
      listen(DIAGNOSTIC_EVENT, (payload) => setLastEvent({ text: describe(payload), failed: false })),
      ...CORE_EVENTS.map((name) =>
        listen(name, (payload) => setCoreEvent({ text: `${name}: ${describe(payload)}`, failed: false })),
      ),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  const countVisit = async () => {
    const store = await Store.load('zarn-diagnostic.json');
    const visits = ((await store.get<number>('visits')) ?? 0) + 1;
    await store.set('visits', visits);
    await store.save();
    return `visits: ${visits}`;
  };

  return (
    <>
      <TitleBar />
      <main>
        <p>
          Transport: <strong data-testid="transport">{transportKind()}</strong>
        </p>
        <section>
          <h2>Command</h2>
          <button type="button" onClick={async () => setDemoPath(await outcomeOf(() => invoke('get_demo_calculator_path')))}>
            Demo project path
          </button>
          <Result id="demo-path" outcome={demoPath} />
        </section>
        <section>
          <h2>Default branch</h2>
          <input aria-label="Project path" value={projectPath} onChange={(event) => setProjectPath(event.target.value)} />
          <button type="button" onClick={async () => setBranch(await outcomeOf(() => invoke('get_default_branch', { projectPath })))}>
            Default branch
          </button>
          <Result id="branch-result" outcome={branch} />
        </section>
        <section>
          <h2>Events</h2>
          <button type="button" onClick={() => void emit(DIAGNOSTIC_EVENT, { sentAt: Date.now() })}>
            Send test event
          </button>
          <Result id="last-event" outcome={lastEvent} />
          <Result id="core-event" outcome={coreEvent} />
        </section>
        <section>
          <h2>Store, picker, notification</h2>
          <button type="button" onClick={async () => setStored(await outcomeOf(countVisit))}>
            Count visit
          </button>{' '}
          <button type="button" onClick={async () => setPicked(await outcomeOf(() => dialog.open({ directory: true })))}>
            Choose folder
          </button>{' '}
          <button
            type="button"
            onClick={async () => {
              if (!(await notification.isPermissionGranted())) await notification.requestPermission();
              notification.sendNotification({ title: 'Zarn', body: 'Notifications work.' });
            }}
          >
            Notify
          </button>
          <Result id="store-result" outcome={stored} />
          <Result id="picked" outcome={picked} />
        </section>
      </main>
    </>
  );
}
