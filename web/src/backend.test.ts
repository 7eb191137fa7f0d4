import { describe, expect, it, vi } from 'vitest';

import { logPart, makeBackendApi, makeJsLog } from './backend';
import { makeTransport, type PageInterface } from './transport';
import { MASK_ALL, MASK_PERPS, MASK_SPOTS, srcId, srcName, venueNames } from './venues';

function recordingApi() {
  const calls: Array<[string, unknown]> = [];
  const shell: PageInterface = {
    invoke: (cmd, args) => {
      calls.push([cmd, args]);
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => {}),
  };
  const api = makeBackendApi(makeTransport({ parent: undefined, __TARNWICK_SHELL__: shell }));
  return { api, calls };
}

describe('backendApi', () => {
  it('sends whole minutes of at least one', async () => {
    const { api, calls } = recordingApi();
    await api.footprint('BTCUSDT', 0.25, 1, 2, 4, MASK_ALL);
    await api.footprint('BTCUSDT', 2.6, 1, 2, 4, MASK_ALL);
    await api.cvd('BTCUSDT', 0.4, 1, 2, 'session', 0, true, MASK_PERPS);
    expect(calls.map(([, args]) => (args as { tfMin: number }).tfMin)).toEqual([1, 3, 1]);
    expect(calls[0]).toEqual(['footprint', { symbol: 'BTCUSDT', tfMin: 1, from: 1, to: 2, group: 4, mask: 65535 }]);
  });

  it('leaves other arguments as given and defaults clean to true', async () => {
    const { api, calls } = recordingApi();
    await api.oiSeries('ETHUSDT', 10);
    await api.oiSeries('ETHUSDT', 10, false);
    await api.candles('ETHUSDT', 2.6, 99);
    await api.ping();
    expect(calls).toEqual([
      ['oi_series', { symbol: 'ETHUSDT', from: 10, clean: true }],
      ['oi_series', { symbol: 'ETHUSDT', from: 10, clean: false }],
      ['candles', { symbol: 'ETHUSDT', tfMin: 2.6, before: 99 }],
      ['ping', {}],
    ]);
  });

  it('rejects with the backend error text', async () => {
    const shell: PageInterface = {
      invoke: () => Promise.reject('Command pingx not found'),
      listen: () => Promise.resolve(() => {}),
    };
    const api = makeBackendApi(makeTransport({ parent: undefined, __TARNWICK_SHELL__: shell }));
    await expect(api.invoke('pingx')).rejects.toBe('Command pingx not found');
  });
});

describe('jsLog', () => {
  it('joins parts: errors as stacks, texts unchanged, the rest as JSON', () => {
    const err = new Error('boom');
    expect(logPart(err)).toBe(err.stack);
    expect(logPart('plain text')).toBe('plain text');
    expect(logPart({ a: [1, 2] })).toBe('{"a":[1,2]}');
    expect(logPart(undefined)).toBe('undefined');
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(logPart(loop)).toBe('[object Object]');
  });

  it('sends level and message and swallows failures', async () => {
    const invoke = vi.fn().mockRejectedValue('no backend');
    const jsLog = makeJsLog({ invoke });
    jsLog('diag', { tab: 3 });
    expect(invoke).toHaveBeenCalledExactlyOnceWith('log_js', { level: 'diag', msg: '{"tab":3}' });
    const throwing = makeJsLog({
      invoke: () => {
        throw new Error('gone');
      },
    });
    expect(() => throwing('error', 'x')).not.toThrow();
  });
});

describe('venues', () => {
  it('matches the backend source ids and masks', () => {
    expect(venueNames).toHaveLength(8);
    expect(srcName(srcId(0, false))).toBe('binance:perp');
    expect(srcName(srcId(2, true))).toBe('okx:spot');
    expect(srcName(15)).toBe('kucoin:spot');
    expect(MASK_PERPS | MASK_SPOTS).toBe(MASK_ALL);
    expect(MASK_PERPS & (1 << srcId(7, false))).not.toBe(0);
  });
});
