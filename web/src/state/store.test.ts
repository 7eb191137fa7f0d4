import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DARK } from './palette';
import { makeStateStore, type StateStoreDeps } from './store';

class MemoryStorage {
  items = new Map<string, string>();
  fail = false;
  getItem(k: string) {
    return this.items.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.fail) throw new Error('QuotaExceededError');
    this.items.set(k, v);
  }
}

function setup(remote = false, kv: Record<string, string> = {}) {
  const backend = new Map(Object.entries(kv));
  const local = new MemoryStorage();
  const warnings: unknown[][] = [];
  const writes: [string, string][] = [];
  let backendDown = false;
  const deps: StateStoreDeps = {
    kvGet: async (key) => {
      if (backendDown) throw 'connection lost';
      return backend.get(key) ?? null;
    },
    kvSet: async (key, value) => {
      writes.push([key, value]);
      if (backendDown) throw 'connection lost';
      backend.set(key, value);
      return null;
    },
    storage: () => local,
    remote,
    warn: (...data) => warnings.push(data),
  };
  return { store: makeStateStore(deps), backend, local, warnings, writes, down: () => (backendDown = true) };
}

const doc = (extra: Record<string, unknown> = {}) =>
  JSON.stringify({ v: 1, tzMigrated: true, overviewGiven: true, tabs: [{ id: 'tab1', symbol: 'ETHUSDT' }], active: 'tab1', ...extra });

describe('page state store', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('saves 400 ms after the last change, to the backend and to local storage', () => {
    const { store, backend, local, writes } = setup();
    store.appState.s.sound = false;
    store.saveState();
    vi.advanceTimersByTime(300);
    store.saveState();
    vi.advanceTimersByTime(399);
    expect(writes).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(writes).toHaveLength(1);
    expect(writes[0]![0]).toBe('ui:state');
    expect(JSON.parse(backend.get('ui:state')!).sound).toBe(false);
    expect(local.items.get('ui:state')).toBe(backend.get('ui:state'));
  });

  it('saves at once on request and drops the pending save', () => {
    const { store, writes, local } = setup();
    store.saveState();
    store.saveStateNow();
    expect(writes).toHaveLength(1);
    expect(local.items.has('ui:state')).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(writes).toHaveLength(1);
  });

  it('failing stores lose nothing in memory and raise nothing', async () => {
    const { store, local, down } = setup();
    down();
    local.fail = true;
    store.appState.s.unread = 4;
    expect(() => store.saveStateNow()).not.toThrow();
    store.saveState();
    vi.advanceTimersByTime(400);
    await vi.runAllTimersAsync();
    expect(store.appState.s.unread).toBe(4);
  });

  it('a backend write that fails is reported once until one succeeds again', async () => {
    const failures: string[] = [];
    let full = true;
    const store = makeStateStore({
      kvGet: async () => null,
      kvSet: async () => {
        if (full) throw 'not saved: database or disk is full';
        return null;
      },
      storage: () => null,
      remote: false,
      warn: () => {},
      saveFailed: (e) => failures.push(e),
    });
    store.saveStateNow();
    store.saveStateNow();
    await vi.runAllTimersAsync();
    expect(failures).toEqual(['not saved: database or disk is full']);
    full = false;
    store.saveStateNow();
    await vi.runAllTimersAsync();
    full = true;
    store.saveStateNow();
    await vi.runAllTimersAsync();
    expect(failures).toHaveLength(2);
  });

  it('loads the backend copy first, then local storage', async () => {
    const fromBackend = setup(false, { 'ui:state': doc({ theme: 'light' }) });
    fromBackend.local.items.set('ui:state', doc({ theme: 'pellum' }));
    await fromBackend.store.loadState();
    expect(fromBackend.store.appState.s.theme).toBe('light');
    expect(fromBackend.store.appState.s.tabs[0]!.symbol).toBe('ETHUSDT');

    const fromLocal = setup();
    fromLocal.down();
    fromLocal.local.items.set('ui:state', doc({ theme: 'pellum' }));
    await fromLocal.store.loadState();
    expect(fromLocal.store.appState.s.theme).toBe('pellum');
  });

  it("a remote page keeps its own key and starts from the desktop's document", async () => {
    const { store, backend } = setup(true, { 'ui:state': doc({ theme: 'light' }) });
    expect(store.storageKey).toBe('ui:state:remote');
    await store.loadState();
    expect(store.appState.s.theme).toBe('light');
    store.appState.s.theme = 'dark';
    store.saveStateNow();
    expect(JSON.parse(backend.get('ui:state')!).theme).toBe('light');
    expect(JSON.parse(backend.get('ui:state:remote')!).theme).toBe('dark');
  });

  it('a document that does not parse is ignored with a warning; one of another version silently', async () => {
    const broken = setup(false, { 'ui:state': '{"v":1,' });
    await broken.store.loadState();
    expect(broken.warnings.map((w) => w[0])).toEqual(['bad saved state']);
    expect(broken.store.appState.s.palette).toEqual(DARK);

    const newer = setup(false, { 'ui:state': doc({ v: 2, theme: 'light' }) });
    await newer.store.loadState();
    expect(newer.store.appState.s.theme).toBe('dark');
    expect(newer.warnings).toEqual([]);
  });

  it('a migration that changed the document schedules a save', async () => {
    const { store, backend } = setup(false, {
      'ui:state': JSON.stringify({ v: 1, tz: 'UTC', tabs: [{ id: 'tab1' }], active: 'tab1' }),
    });
    await store.loadState();
    expect(store.appState.s.tz).toBe('local');
    vi.advanceTimersByTime(400);
    expect(JSON.parse(backend.get('ui:state')!)).toMatchObject({ tz: 'local', tzMigrated: true });
  });

  // Layouts written by hand or through kv_set from outside: each malformed one is dropped for the
  // default layout, everything else of the document stays, and one warning is written.
  it('a malformed stored layout falls back to the default and keeps the rest of the document', async () => {
    const good = { v: 2, root: { t: 'tabs', tabs: ['chart'], active: 'chart', w: 1 }, floats: [] };
    const tabs = [
      { id: 't1', symbol: 'BTCUSDT', dock: { v: 2, root: { t: 'box', tabs: ['chart'] }, floats: [] } },
      { id: 't2', symbol: 'ETHUSDT', dock: { v: 2, root: { t: 'split', dir: 'row', w: 1, children: 'chart' }, floats: [] } },
      { id: 't3', symbol: 'SOLUSDT', dock: { ...good, floats: { id: 'dom' } } },
      { id: 't4', symbol: 'XRPUSDT', dock: good },
      { id: 't5', symbol: 'ADAUSDT', dock: { v: 1, root: 'old' } },
    ];
    const { store, warnings, backend } = setup(false, { 'ui:state': doc({ tabs, active: 't3', sound: false }) });
    await store.loadState();
    const s = store.appState.s;
    expect(s.tabs.map((t) => t.symbol)).toEqual(['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'ADAUSDT']);
    expect(s.tabs.map((t) => t.dock === undefined)).toEqual([true, true, true, false, false]);
    expect(s.active).toBe('t3');
    expect(s.sound).toBe(false);
    expect(warnings).toEqual([['saved state: 3 tab layout(s) malformed, the default layout is used']]);
    vi.advanceTimersByTime(400);
    const saved = JSON.parse(backend.get('ui:state')!);
    expect(saved.tabs.filter((t: { dock?: unknown }) => t.dock !== undefined)).toHaveLength(2);
  });
});
