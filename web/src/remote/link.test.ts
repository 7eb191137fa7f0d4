import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { CallIds, makeFrameLink, makeRemoteLink, TOKEN_KEY, type RemoteLinkDeps, type SocketLike } from './link';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: string[] = [];
  closed = false;
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.closed = true;
  }
  // What the server does.
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  reply(m: unknown) {
    this.onmessage?.({ data: typeof m === 'string' ? m : JSON.stringify(m) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({});
  }
}

function rig(hash = '', stored: string | null = 'code-1') {
  const sockets: FakeSocket[] = [];
  const store = new Map<string, string>();
  if (stored !== null) store.set(TOKEN_KEY, stored);
  const loc = { protocol: 'http:', host: '10.0.0.5:8787', hash, pathname: '/', search: '?a=1' };
  const replaced: string[] = [];
  const deps: RemoteLinkDeps = {
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    location: loc,
    replaceAddress: (url) => {
      replaced.push(url);
      loc.hash = '';
    },
    storage: () => ({
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
      removeItem: (k: string) => void store.delete(k),
    }),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t),
  };
  const link = makeRemoteLink(deps, new CallIds());
  const states: string[] = [];
  link.subscribe((s) => states.push(s));
  const last = () => sockets[sockets.length - 1]!;
  return { link, sockets, store, replaced, states, last, loc };
}

describe('remote link', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('takes the code from the fragment, drops the fragment and signs in on open', () => {
    const r = rig('#t=ab%20c', null);
    r.link.connect();
    expect(r.store.get(TOKEN_KEY)).toBe('ab c');
    expect(r.replaced).toEqual(['/?a=1']);
    expect(r.last().url).toBe('ws://10.0.0.5:8787/ws');
    r.last().open();
    expect(r.last().sent).toEqual([JSON.stringify({ auth: 'ab c' })]);
    r.last().reply({ auth: 'ok' });
    expect(r.link.state).toBe('online');
    expect(r.states).toEqual(['online']);
  });

  it('keeps a fragment that does not decode as it stands', () => {
    const r = rig('#t=%zz', null);
    r.link.connect();
    expect(r.store.get(TOKEN_KEY)).toBe('%zz');
  });

  it('asks for a code when none is stored, without opening a socket', () => {
    const r = rig('', null);
    r.link.connect();
    expect(r.link.state).toBe('auth');
    expect(r.sockets).toEqual([]);
  });

  it('queues calls until "ok" and sends them in order after it', async () => {
    const r = rig();
    r.link.connect();
    const a = r.link.invoke('ping');
    const b = r.link.invoke('watchlist', { x: 1 });
    r.last().open();
    expect(r.last().sent).toHaveLength(1);
    r.last().reply({ auth: 'ok' });
    expect(r.last().sent.slice(1)).toEqual([
      JSON.stringify({ id: 1, cmd: 'ping', args: {} }),
      JSON.stringify({ id: 2, cmd: 'watchlist', args: { x: 1 } }),
    ]);
    r.last().reply({ id: 2, ok: true, value: ['BTCUSDT'] });
    r.last().reply({ error: 'nope', id: 1, ok: false });
    r.last().reply({ id: 99, ok: true, value: 1 });
    r.last().reply('not json');
    await expect(b).resolves.toEqual(['BTCUSDT']);
    await expect(a).rejects.toBe('nope');
  });

  it('never sends a call that was rejected meanwhile', async () => {
    const r = rig();
    r.link.connect();
    const step = r.link.invoke('bt_step', { n: 1 });
    vi.advanceTimersByTime(90_000);
    await expect(step).rejects.toThrow('timeout waiting for the computer (bt_step)');
    r.last().open();
    r.last().reply({ auth: 'ok' });
    expect(r.last().sent).toEqual([JSON.stringify({ auth: 'code-1' })]);

    const plan = r.link.invoke('bt_place_plan');
    expect(JSON.parse(r.last().sent[1]!)).toEqual({ id: 2, cmd: 'bt_place_plan', args: {} });
    r.last().reply({ id: 1, ok: true, value: 'late' });  // the timed-out call's answer finds nobody
    r.last().drop();
    await expect(plan).rejects.toBe('connection lost');
  });

  it('rejects pending calls with "connection lost" and retries after 500 ms doubling to 5 s', async () => {
    const r = rig();
    r.link.connect();
    r.last().open();
    r.last().reply({ auth: 'ok' });
    const pending = r.link.invoke('alert_save');
    r.last().drop();
    await expect(pending).rejects.toBe('connection lost');
    expect(r.link.state).toBe('offline');
    const later = r.link.invoke('alert_save');
    const delays: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = r.sockets.length;
      let waited = 0;
      while (r.sockets.length === before) {
        vi.advanceTimersByTime(100);
        waited += 100;
      }
      delays.push(waited);
      r.last().drop();
    }
    expect(delays).toEqual([500, 1000, 2000, 4000, 5000, 5000]);
    await expect(later).rejects.toBe('connection lost');
    vi.advanceTimersByTime(5000);
    r.last().open();
    r.last().reply({ auth: 'ok' });
    expect(r.last().sent).toEqual([JSON.stringify({ auth: 'code-1' })]);  // nothing rejected goes out
    r.last().drop();
    const first = r.sockets.length;
    vi.advanceTimersByTime(500);  // "ok" reset the delay
    expect(r.sockets.length).toBe(first + 1);
  });

  it('a refused code is forgotten, pending calls fail at once and nothing reconnects', async () => {
    const r = rig();
    r.link.connect();
    const call = r.link.invoke('ping');
    r.last().open();
    r.last().reply({ auth: 'bad' });
    await expect(call).rejects.toBe('access code not accepted');
    expect(r.link.state).toBe('auth');
    expect(r.link.refused).toBe(true);
    expect(r.store.has(TOKEN_KEY)).toBe(false);
    r.last().drop();
    vi.advanceTimersByTime(20_000);
    expect(r.sockets).toHaveLength(1);
    r.link.setAccessCode('  new-code ');
    expect(r.store.get(TOKEN_KEY)).toBe('new-code');
    expect(r.sockets).toHaveLength(2);
    expect(r.states).toEqual(['auth']);  // the typed code's try comes without notice
  });

  it('delivers events to their listeners only', async () => {
    const r = rig();
    r.link.connect();
    r.last().open();
    r.last().reply({ auth: 'ok' });
    const got: unknown[] = [];
    const off = await r.link.listen('flow', (p) => got.push(p));
    r.last().reply({ ev: 'flow', payload: { n: 1 } });
    r.last().reply({ ev: 'health', payload: {} });
    off();
    r.last().reply({ ev: 'flow', payload: { n: 2 } });
    expect(got).toEqual([{ n: 1 }]);
  });

  it('ignores the close of a socket it replaced', () => {
    const r = rig();
    r.link.connect();
    const old = r.last();
    r.link.connect();
    expect(old.closed).toBe(true);
    old.drop();
    expect(r.link.state).toBe('connecting');
  });
});

describe('frame link', () => {
  it('posts calls to the parent and accepts answers from the parent only', async () => {
    const posted: unknown[] = [];
    const parent = { postMessage: (m: unknown, origin: string) => posted.push([m, origin]) };
    let handler: (e: { source: unknown; data: unknown }) => void = () => {};
    const link = makeFrameLink({ parent, addEventListener: (_t, fn) => (handler = fn) }, new CallIds());
    const call = link.invoke('ping');
    expect(posted).toEqual([[{ tw: 'invoke', id: 1, cmd: 'ping', args: {} }, '*']]);
    handler({ source: {}, data: { tw: 'result', id: 1, ok: true, value: 'forged' } });
    handler({ source: parent, data: null });
    handler({ source: parent, data: { tw: 'result', id: 1, ok: true, value: 'pong' } });
    await expect(call).resolves.toBe('pong');
    const got: unknown[] = [];
    await link.listen('flow', (p) => got.push(p));
    await link.listen('flow', () => {});
    expect(posted.slice(1)).toEqual([[{ tw: 'listen', ev: 'flow' }, '*']]);
    handler({ source: {}, data: { tw: 'event', ev: 'flow', payload: 1 } });
    handler({ source: parent, data: { tw: 'event', ev: 'flow', payload: 2 } });
    expect(got).toEqual([2]);
  });
});
