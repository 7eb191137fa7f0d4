import { describe, expect, it, vi } from 'vitest';

import type { AlertRule } from '../backend';
import { ALERT_TOAST_MS, AlertsController, type AlertsBackend, type AlertsDeps } from './controller';

// A backend that records calls and lets the test push "alert" events.
function fakeBackend(saveError?: string, saveReply: unknown = null) {
  const handlers = new Map<string, (p: unknown) => void>();
  const api: AlertsBackend = {
    alertsList: vi.fn().mockResolvedValue([]),
    alertLog: vi.fn().mockResolvedValue([]),
    alertSave: saveError ? vi.fn().mockRejectedValue(saveError) : vi.fn().mockResolvedValue(saveReply),
    alertDelete: vi.fn().mockResolvedValue(null),
    alertClearLog: vi.fn().mockResolvedValue(null),
    listen: (event, handler) => {
      handlers.set(event, handler);
      return Promise.resolve(() => {});
    },
  };
  return { api, emit: (event: string, payload: unknown) => handlers.get(event)?.(payload) };
}

function setup(opts: { sound?: boolean; unread?: number; saveError?: string; saveReply?: unknown } = {}) {
  const page = { unread: opts.unread ?? 0, sound: opts.sound ?? true };
  const bar = {
    onBell: null as (() => void) | null,
    badge: page.unread,
    setUnread: vi.fn((n: number) => {
      page.unread = n;
      bar.badge = n;
    }),
    render: vi.fn(),
  };
  const backend = fakeBackend(opts.saveError, opts.saveReply);
  const toasts: Array<[string, number | undefined]> = [];
  const deps: Partial<AlertsDeps> = {
    api: backend.api,
    toast: (text, ms) => toasts.push([text, ms]),
    beep: vi.fn(),
    page: () => page,
    activeTab: () => ({ symbol: 'BTCUSDT' }),
    newId: (p) => `${p}1`,
  };
  const alerts = new AlertsController(bar, () => undefined, deps);
  return { alerts, bar, page, backend, toasts, beep: deps.beep as ReturnType<typeof vi.fn> };
}

const FIRED = { id: 'al1', kind: 'price_above', msg: 'BTCUSDT crossed above 100 (now 101)', symbol: 'BTCUSDT', ts: 1 };

describe('alert events', () => {
  it('counts each alert on the bell, toasts its message for 8 s and beeps', () => {
    const { alerts, bar, backend, toasts, beep } = setup();
    alerts.attachBell();
    expect(bar.onBell).toBeTypeOf('function');
    expect(bar.render).toHaveBeenCalled();
    for (let i = 0; i < 3; i++) backend.emit('alert', FIRED);
    expect(bar.badge).toBe(3);
    expect(bar.setUnread.mock.calls.map((c) => c[0])).toEqual([1, 2, 3]);
    expect(toasts).toEqual(Array(3).fill([FIRED.msg, ALERT_TOAST_MS]));
    expect(beep).toHaveBeenCalledTimes(3);
    // Closed dialog: nothing is fetched.
    expect(backend.api.alertsList).not.toHaveBeenCalled();
  });

  it('goes on from the stored count, stays silent with the sound off and survives odd payloads', () => {
    const { alerts, bar, backend, toasts, beep } = setup({ sound: false, unread: 4 });
    alerts.attachBell();
    backend.emit('alert', null);
    backend.emit('alert', { symbol: 'ETHUSDT', msg: 5 });
    expect(bar.badge).toBe(6);
    expect(beep).not.toHaveBeenCalled();
    expect(toasts.map((t) => t[0])).toEqual(['Alert · ', 'Alert · ETHUSDT']);
  });
});

describe('saving from the editor', () => {
  const work: AlertRule = {
    id: 'al1',
    symbol: 'BTCUSDT',
    kind: 'whale',
    enabled: true,
    once: false,
    cooldown_s: 60,
    params: { notional: 1e6 },
    note: '',
    last_fired: 0,
    fired_count: 0,
  };

  it('sends the whole rule, says so and runs the callback', async () => {
    const { alerts, backend, toasts } = setup();
    const after = vi.fn();
    await expect(alerts.save(work, after)).resolves.toBe(true);
    expect(backend.api.alertSave).toHaveBeenCalledExactlyOnceWith(work);
    expect(toasts).toEqual([['Alert saved', undefined]]);
    expect(after).toHaveBeenCalledOnce();
  });

  it('says so when the rule is saved but its symbol cannot be watched', async () => {
    const { alerts, toasts } = setup({ saveReply: { alert: work, watched: false } });
    await expect(alerts.save(work)).resolves.toBe(true);
    expect(toasts).toEqual([['Alert saved, but not watched: watch list full', undefined]]);
  });

  it('shows the backend error text and skips the callback', async () => {
    const { alerts, toasts } = setup({ saveError: 'Command alert_save not found' });
    const after = vi.fn();
    await expect(alerts.save(work, after)).resolves.toBe(false);
    expect(toasts).toEqual([['Could not save alert: Command alert_save not found', undefined]]);
    expect(after).not.toHaveBeenCalled();
  });
});
