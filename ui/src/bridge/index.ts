// The page's one door to the core. It picks the transport by itself (the desktop window's message
// handler when present, else the WebSocket of `zarn serve`) and offers the same API in both:
// invoke and listen for the core's commands and events, and the platform groups (store, dialog,
// opener, appWindow, notification). Components never talk to a transport directly.
import type { BridgeEvents, DoorCommandArgs, DoorCommandName, DoorCommandResult, EventName } from './commands';
import { showPicker, type PickerOptions } from './picker';
import type { EventSink, Transport, TransportKind } from './transport';
import { WebKitTransport, webkitHandler } from './webkit';
import { WebSocketTransport, bridgeUrl } from './websocket';

export type { TransportKind } from './transport';

type Listener = (payload: unknown) => void;

const listeners = new Map<string, Set<Listener>>();
const reconnectListeners = new Set<() => void>();
let transport: Transport | null = null;

const reconnected = () => {
  for (const listener of [...reconnectListeners]) listener();
};

const deliver: EventSink = (event, payload) => {
  for (const listener of [...(listeners.get(event) ?? [])]) {
    try {
      listener(payload);
    } catch (error) {
      console.error(`Zarn bridge: a listener of "${event}" failed`, error);
    }
  }
};

function currentTransport(): Transport {
  if (!transport) {
    const handler = webkitHandler();
    transport = handler
      ? new WebKitTransport(handler)
      : new WebSocketTransport(bridgeUrl(window.location, window.sessionStorage));
    transport.setEventSink(deliver);
    transport.setReconnectListener?.(reconnected);
  }
  return transport;
}

// Replaces the transport (tests use a MemoryTransport). Listeners stay registered.
export function useTransport(replacement: Transport): void {
  transport = replacement;
  replacement.setEventSink(deliver);
  replacement.setReconnectListener?.(reconnected);
}

// Calls `listener` each time the connection to the core comes back after it was lost; returns
// the function that stops it.
export function onReconnect(listener: () => void): () => void {
  currentTransport();
  reconnectListeners.add(listener);
  return () => reconnectListeners.delete(listener);
}

export function transportKind(): TransportKind {
  return currentTransport().kind;
}

// Rejects with the core's error message, a string, exactly as the core wrote it.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return currentTransport().call(cmd, args) as Promise<T>;
}

// The doors' own commands, typed by the page's table (commands.ts), which is checked against the
// core's when the page compiles.
function callDoor<K extends DoorCommandName>(
  name: K,
  ...args: DoorCommandArgs<K> extends Record<string, never> ? [] : [DoorCommandArgs<K>]
): Promise<DoorCommandResult<K>> {
  return invoke<DoorCommandResult<K>>(name, (args[0] ?? {}) as Record<string, unknown>);
}

// Returns the function that stops listening.
export function listen<E extends EventName>(event: E, handler: (payload: BridgeEvents[E]) => void): () => void {
  currentTransport();
  const set = listeners.get(event) ?? new Set<Listener>();
  listeners.set(event, set);
  const listener = handler as Listener;
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0) listeners.delete(event);
  };
}

// The terminals this page shows, each with how many views show it. The core sends a page the
// bytes of those terminals only ("pty-output"); a view that starts to show one reads its buffer.
const shownTerminals = new Map<string, number>();

function sendShownTerminals(): void {
  currentTransport().standingCall('bridge.show_terminals', { cardIds: [...shownTerminals.keys()] });
}

// Asks for the card's terminal output until the returned function is called.
export function showTerminal(cardId: string): () => void {
  shownTerminals.set(cardId, (shownTerminals.get(cardId) ?? 0) + 1);
  sendShownTerminals();
  let shown = true;
  return () => {
    if (!shown) return;
    shown = false;
    const views = (shownTerminals.get(cardId) ?? 1) - 1;
    if (views > 0) shownTerminals.set(cardId, views);
    else shownTerminals.delete(cardId);
    sendShownTerminals();
  };
}

// Sends an event through the core to every listener of every window and tab.
export function emit<E extends EventName>(event: E, payload: BridgeEvents[E] | null = null): Promise<void> {
  return callDoor('event.emit', { event, payload });
}

// A JSON key-value store file in the data directory, opened once per page and shared.
export class Store {
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private static readonly open = new Map<string, Promise<Store>>();

  private constructor(
    readonly name: string,
    private readonly autoSave: boolean,
  ) {}

  static load(name: string, options: { autoSave?: boolean } = {}): Promise<Store> {
    const existing = Store.open.get(name);
    if (existing) return existing;
    const opened = callDoor('store.load', { name }).then(
      () => new Store(name, options.autoSave ?? true),
    );
    Store.open.set(name, opened);
    opened.catch(() => Store.open.delete(name));
    return opened;
  }

  get<T = unknown>(key: string): Promise<T | null> {
    return callDoor('store.get', { name: this.name, key }) as Promise<T | null>;
  }

  async set(key: string, value: unknown): Promise<void> {
    await callDoor('store.set', { name: this.name, key, value });
    this.scheduleSave();
  }

  // The value with the store's revision at that moment (the store counts its changes).
  getRevised(key: string): Promise<{ value: unknown; revision: number }> {
    return callDoor('store.get_revised', { name: this.name, key });
  }

  // Sets the key only while the store is still at `baseRevision`; every other page hears of the
  // change ("store-changed") with `writer` as its writer.
  async setOnRevision(
    key: string,
    value: unknown,
    writer: string,
    baseRevision: number,
  ): Promise<{ written: boolean; revision: number }> {
    const answer = await callDoor('store.set', {
      name: this.name,
      key,
      value,
      writer,
      baseRevision,
    });
    if (answer.written) this.scheduleSave();
    return answer;
  }

  async delete(key: string): Promise<void> {
    await callDoor('store.delete', { name: this.name, key });
    this.scheduleSave();
  }

  save(): Promise<void> {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    return callDoor('store.save', { name: this.name });
  }

  // Coalesces a burst of changes into one write of the file.
  private scheduleSave(): void {
    if (!this.autoSave || this.saveTimer !== null) return;
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      this.save().catch((error: unknown) => console.error('Zarn store: save failed', error));
    }, 100);
  }
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = 'info' | 'warning' | 'error';

function inWindow(): boolean {
  return currentTransport().kind === 'window';
}

// Native GTK dialogs in the window; in a browser, the page's own picker over the core's folder
// listing. Every dialog answers null when cancelled.
export const dialog = {
  async open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
    if (inWindow()) return callDoor('dialog.open', { ...options });
    const pickerOptions: PickerOptions = {
      mode: options.directory ? 'folder' : 'file',
      multiple: options.multiple ?? false,
      title: options.title ?? (options.directory ? 'Choose a folder' : 'Choose a file'),
      startPath: options.defaultPath ?? '',
      extensions: (options.filters ?? []).flatMap((filter) => filter.extensions),
    };
    const chosen = await showPicker(pickerOptions, (path) => callDoor('dialog.list_folder', { path }));
    if (chosen === null) return null;
    return options.multiple ? chosen : (chosen[0] ?? null);
  },

  async save(options: SaveDialogOptions = {}): Promise<string | null> {
    if (inWindow()) return callDoor('dialog.save', { ...options });
    const chosen = await showPicker(
      {
        mode: 'save',
        multiple: false,
        title: options.title ?? 'Save as',
        startPath: options.defaultPath ?? '',
        extensions: (options.filters ?? []).flatMap((filter) => filter.extensions),
      },
      (path) => callDoor('dialog.list_folder', { path }),
    );
    return chosen?.[0] ?? null;
  },

  async message(text: string, options: { title?: string; kind?: MessageKind } = {}): Promise<void> {
    if (inWindow()) {
      await callDoor('dialog.message', { message: text, title: options.title ?? 'Zarn', kind: options.kind ?? 'info' });
      return;
    }
    window.alert(options.title ? `${options.title}\n\n${text}` : text);
  },
};

export const opener = {
  // A browser opens addresses itself; the window hands them to the desktop.
  async openUrl(url: string): Promise<void> {
    if (inWindow()) {
      await callDoor('opener.open_url', { url });
      return;
    }
    window.open(url, '_blank', 'noopener,noreferrer');
  },
  async revealItemInDir(path: string): Promise<void> {
    await callDoor('opener.reveal', { path });
  },
};

// The window's own controls; in a browser tab there is no window to move or resize, so these do
// nothing and the queries answer for the tab.
export const appWindow = {
  async startDragging(): Promise<void> {
    if (inWindow()) await callDoor('window.start_dragging');
  },
  async minimize(): Promise<void> {
    if (inWindow()) await callDoor('window.minimize');
  },
  async toggleMaximize(): Promise<void> {
    if (inWindow()) await callDoor('window.toggle_maximize');
  },
  async close(): Promise<void> {
    if (inWindow()) await callDoor('window.close');
  },
  async isMaximized(): Promise<boolean> {
    return inWindow() ? callDoor('window.is_maximized') : false;
  },
  async isFocused(): Promise<boolean> {
    return inWindow() ? callDoor('window.is_focused') : document.hasFocus();
  },
  // Un-minimised, shown and raised with the focus; a tab can only ask for the focus.
  async showAndFocus(): Promise<void> {
    if (inWindow()) await callDoor('window.show_and_focus');
    else window.focus();
  },
};

const notificationClickListeners = new Set<() => void>();

// The standard Notification API: the window delivers it over the desktop notification service,
// a browser does the same.
export const notification = {
  async isPermissionGranted(): Promise<boolean> {
    return typeof Notification !== 'undefined' && Notification.permission === 'granted';
  },
  async requestPermission(): Promise<NotificationPermission> {
    if (typeof Notification === 'undefined') return 'denied';
    return Notification.requestPermission();
  },
  sendNotification(options: { title: string; body?: string }): void {
    if (typeof Notification === 'undefined') return;
    const shown = new Notification(options.title, options.body === undefined ? {} : { body: options.body });
    shown.onclick = () => {
      for (const listener of [...notificationClickListeners]) listener();
    };
  },
  // Called on a click on any notification this page showed; returns the function that stops it.
  onClick(listener: () => void): () => void {
    notificationClickListeners.add(listener);
    return () => notificationClickListeners.delete(listener);
  },
};
