// The page's connection when it is not in the desktop window: over a WebSocket to the remote-access
// server (a phone's or another computer's browser, "remote" mode), or through window messages to
// the page that frames it ("framed" mode). Both give the page the same interface as the native
// shell: invoke a command, listen to events.
import type { Args, PageInterface, Unlisten } from '../transport';
import { localStore } from '../kit/storage';

export type LinkState = 'connecting' | 'online' | 'offline' | 'auth';

export const TOKEN_KEY = 'tw:token';
export const CALL_TIMEOUT_MS = 90_000;
export const FIRST_DELAY_MS = 500;
export const MAX_DELAY_MS = 5000;
export const LOST = 'connection lost';
export const REFUSED = 'access code not accepted';

// Call ids: one counter for both transports, the first id is 1.
export class CallIds {
  private n = 0;
  next(): number {
    this.n += 1;
    return this.n;
  }
}
const sharedIds = new CallIds();

type Listener = (payload: unknown) => void;

class Listeners {
  private readonly byName = new Map<string, Set<Listener>>();
  // True when this is the first listener of the name.
  add(name: string, fn: Listener): boolean {
    let set = this.byName.get(name);
    const first = !set;
    if (!set) {
      set = new Set();
      this.byName.set(name, set);
    }
    set.add(fn);
    return first;
  }
  remove(name: string, fn: Listener): void {
    this.byName.get(name)?.delete(fn);
  }
  fire(name: string, payload: unknown): void {
    for (const fn of [...(this.byName.get(name) ?? [])]) {
      try {
        fn(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }
}

interface Pending {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
  timer?: ReturnType<typeof setTimeout>;
}

function settle(p: Pending, m: { ok?: unknown; value?: unknown; error?: unknown }): void {
  if (m.ok === true) p.resolve(m.value);
  else p.reject(m.error);
}

// What a WebSocket of the browser offers the link.
export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
  close(): void;
  onopen: ((e: unknown) => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onclose: ((e: unknown) => void) | null;
}

export interface RemoteLinkDeps {
  openSocket(url: string): SocketLike;
  location: { readonly protocol: string; readonly host: string; readonly hash: string; readonly pathname: string; readonly search: string };
  // Replaces the address without a history entry.
  replaceAddress(url: string): void;
  storage(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  setTimeout(fn: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimeout(t: ReturnType<typeof setTimeout>): void;
}

export interface RemoteLink extends PageInterface {
  readonly state: LinkState;
  readonly everOnline: boolean;
  // The page's most recent sign-in was refused since it loaded.
  readonly refused: boolean;
  connect(): void;
  setAccessCode(text: string): void;
  subscribe(fn: (s: LinkState) => void): () => void;
  // The browser came back online, or the page became visible: reconnect when offline.
  wake(): void;
}

export function makeRemoteLink(deps: RemoteLinkDeps, ids: CallIds = sharedIds): RemoteLink {
  let state: LinkState = 'connecting';
  let everOnline = false;
  let refused = false;
  const subscribers = new Set<(s: LinkState) => void>();
  const pending = new Map<number, Pending>();
  const listeners = new Listeners();
  let queue: { id: number; text: string }[] = [];
  let socket: SocketLike | undefined;
  let delay = FIRST_DELAY_MS;
  let reconnect: ReturnType<typeof setTimeout> | undefined;

  const setState = (next: LinkState, notify = true) => {
    if (next === state) return;
    state = next;
    if (next === 'online') everOnline = true;
    if (!notify) return;
    for (const fn of [...subscribers]) fn(next);
  };

  const readCode = (): string => {
    try {
      return deps.storage()?.getItem(TOKEN_KEY) ?? '';
    } catch {
      return '';
    }
  };
  const writeCode = (code: string | null) => {
    try {
      const s = deps.storage();
      if (code === null) s?.removeItem(TOKEN_KEY);
      else s?.setItem(TOKEN_KEY, code);
    } catch {
      // storage refused: the code lives only as long as this connection
    }
  };

  // A call that has been answered, rejected or timed out leaves the queue too, so nothing it asked
  // for runs later behind the caller's back (a retried bt_step must not step twice).
  const forget = (id: number) => {
    const p = pending.get(id);
    if (p?.timer !== undefined) deps.clearTimeout(p.timer);
    pending.delete(id);
    queue = queue.filter((q) => q.id !== id);
  };
  const rejectAll = (reason: string) => {
    const all = [...pending.entries()];
    for (const [id] of all) forget(id);
    for (const [, p] of all) p.reject(reason);
  };

  const onMessage = (ws: SocketLike, data: unknown) => {
    let m: Record<string, unknown>;
    try {
      m = JSON.parse(String(data)) as Record<string, unknown>;
    } catch {
      return;
    }
    if (!m || typeof m !== 'object') return;
    if ('auth' in m) {
      if (m.auth === 'ok') {
        delay = FIRST_DELAY_MS;
        refused = false;
        setState('online');
        const out = queue;
        queue = [];
        for (const q of out) ws.send(q.text);
      } else {
        writeCode(null);
        refused = true;
        ws.onclose = null;  // no reconnect until a code is entered
        rejectAll(REFUSED);
        setState('auth');
      }
      return;
    }
    if (typeof m.ev === 'string' && m.ev) {
      listeners.fire(m.ev, m.payload);
      return;
    }
    if ('id' in m && typeof m.id === 'number') {
      const p = pending.get(m.id);
      if (!p) return;
      forget(m.id);
      settle(p, m);
    }
  };

  const onClosed = () => {
    rejectAll(LOST);
    setState('offline');
    reconnect = deps.setTimeout(() => {
      reconnect = undefined;
      connect();
    }, delay);
    delay = Math.min(delay * 2, MAX_DELAY_MS);
  };

  function connect(): void {
    const loc = deps.location;
    if (loc.hash.startsWith('#t=')) {
      const raw = loc.hash.slice(3);
      let code = raw;
      try {
        code = decodeURIComponent(raw);
      } catch {
        code = raw;  // "#t=%zz": the text as it stands
      }
      writeCode(code);
      deps.replaceAddress(loc.pathname + loc.search);
    }
    if (!readCode()) {
      setState('auth');
      return;
    }
    if (reconnect !== undefined) {
      deps.clearTimeout(reconnect);
      reconnect = undefined;
    }
    if (socket) {
      const old = socket;
      socket = undefined;
      try {
        old.close();
      } catch {
        // gone already
      }
    }
    setState('connecting');
    const url = `${loc.protocol === 'https:' ? 'wss://' : 'ws://'}${loc.host}/ws`;
    let ws: SocketLike;
    try {
      ws = deps.openSocket(url);
    } catch {
      onClosed();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (socket === ws) ws.send(JSON.stringify({ auth: readCode() }));
    };
    ws.onmessage = (e) => {
      if (socket === ws) onMessage(ws, e.data);
    };
    ws.onclose = () => {
      if (socket === ws) onClosed();
    };
  }

  return {
    get state() {
      return state;
    },
    get everOnline() {
      return everOnline;
    },
    get refused() {
      return refused;
    },
    connect,
    setAccessCode(text: string) {
      writeCode(text.trim());
      setState('connecting', false);
      connect();
    },
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    wake() {
      if (state === 'offline') connect();
    },
    invoke(cmd: string, args?: Args): Promise<unknown> {
      const id = ids.next();
      const text = JSON.stringify({ id, cmd, args: args ?? {} });
      return new Promise((resolve, reject) => {
        const p: Pending = { resolve, reject };
        p.timer = deps.setTimeout(() => {
          if (pending.get(id) !== p) return;
          forget(id);
          reject(new Error(`timeout waiting for the computer (${cmd})`));
        }, CALL_TIMEOUT_MS);
        pending.set(id, p);
        if (socket && socket.readyState === 1 && state === 'online') socket.send(text);
        else queue.push({ id, text });
      });
    },
    listen(event: string, fn: Listener): Promise<Unlisten> {
      listeners.add(event, fn);
      return Promise.resolve(() => listeners.remove(event, fn));
    },
  };
}

// The window a framed page talks to.
export interface FrameWindow {
  readonly parent: { postMessage(message: unknown, targetOrigin: string): void } | null;
  addEventListener(type: 'message', fn: (e: { source: unknown; data: unknown }) => void): void;
}

export function makeFrameLink(win: FrameWindow, ids: CallIds = sharedIds): PageInterface {
  const pending = new Map<number, Pending>();
  const listeners = new Listeners();
  win.addEventListener('message', (e) => {
    if (e.source !== win.parent || !e.data || typeof e.data !== 'object') return;
    const d = e.data as Record<string, unknown>;
    if (d.tw === 'result' && typeof d.id === 'number') {
      const p = pending.get(d.id);
      if (!p) return;
      pending.delete(d.id);
      settle(p, d);
    } else if (d.tw === 'event' && typeof d.ev === 'string') {
      listeners.fire(d.ev, d.payload);
    }
  });
  const post = (message: unknown) => win.parent?.postMessage(message, '*');
  return {
    invoke(cmd: string, args?: Args): Promise<unknown> {
      const id = ids.next();
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        post({ tw: 'invoke', id, cmd, args: args ?? {} });
      });
    },
    listen(event: string, fn: Listener): Promise<Unlisten> {
      if (listeners.add(event, fn)) post({ tw: 'listen', ev: event });
      return Promise.resolve(() => listeners.remove(event, fn));
    },
  };
}

// The browser's own parts of a remote link.
export function browserLinkDeps(win: Window): RemoteLinkDeps {
  return {
    openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    location: win.location,
    replaceAddress: (url) => win.history.replaceState(win.history.state, '', url),
    storage: () => localStore(),
    setTimeout: (fn, ms) => win.setTimeout(fn, ms) as unknown as ReturnType<typeof setTimeout>,
    clearTimeout: (t) => win.clearTimeout(t as unknown as number),
  };
}

// Remote mode's triggers of connecting, besides the first at load and a new code.
export function wireLinkTriggers(win: Window, link: RemoteLink): void {
  win.addEventListener('hashchange', () => {
    if (win.location.hash.startsWith('#t=')) link.connect();
  });
  win.addEventListener('online', () => link.wake());
  win.document.addEventListener('visibilitychange', () => {
    if (win.document.visibilityState === 'visible') link.wake();
  });
}
