import { describe, expect, it } from 'vitest';
import { clockText, statusFigures, statusParts } from './status';

describe('status bar', () => {
  it('counts only the symbol’s rows; unsupported streams are not counted', () => {
    const f = statusFigures(
      {
        streams: [
          { src: 'binance:perp', symbol: 'BTCUSDT', state: 'unsupported' },
          { src: 'okx:perp', symbol: 'BTCUSDT', state: 'unsupported' },
          { src: 'bybit:perp', symbol: 'ETHUSDT', state: 'live' },
        ],
        throttled: [],
      },
      'BTCUSDT',
    );
    expect(statusParts(f)).toEqual(['streams 0/0 live', 'rate limits ok']);
  });

  it('a stale stream is counted and listed with its note; throttled venues are named', () => {
    const f = statusFigures(
      {
        streams: [
          { src: 'gate:perp', symbol: 'BTCUSDT', state: 'stale', note: 'down 50 s' },
          { src: 'htx:perp', symbol: 'BTCUSDT', state: 'live' },
        ],
        throttled: [
          { exchange: 'gate', throttled: true },
          { exchange: 'okx', throttled: true },
          { exchange: 'htx', throttled: false },
        ],
      },
      'BTCUSDT',
    );
    expect(statusParts(f)).toEqual(['streams 1/2 live', 'throttled: gate, okx', '1 stale stream(s)']);
    expect(f.staleText).toBe('gate:perp: down 50 s');
  });

  it('a stale row with a numeric source id is named by venue and market', () => {
    const f = statusFigures({ streams: [{ src: 11, symbol: 'BTCUSDT', state: 'stale', note: 'no trades' }] }, 'BTCUSDT');
    expect(f.staleText).toBe('mexc:spot: no trades');
  });

  it('a stuck trade writer is shown with the trades waiting; a busy but moving one is not', () => {
    const stuck = statusFigures({ streams: [], writer: { queue_depth: 5200, stuck_since: 1_765_000_000_000 } }, 'BTCUSDT');
    expect(statusParts(stuck)).toEqual(['streams 0/0 live', 'rate limits ok', 'database busy: 5200 trades waiting']);
    const moving = statusFigures({ streams: [], writer: { queue_depth: 30, stuck_since: null } }, 'BTCUSDT');
    expect(statusParts(moving)).toEqual(['streams 0/0 live', 'rate limits ok']);
  });

  it('a malformed snapshot counts nothing', () => {
    expect(statusParts(statusFigures({ streams: 'x' as never }, 'BTCUSDT'))).toEqual(['streams 0/0 live', 'rate limits ok']);
  });

  it('the clock in a zone, and in UTC for a zone that does not exist', () => {
    const t = new Date(Date.UTC(2026, 0, 5, 13, 4, 5));
    expect(clockText(t, 'Asia/Tokyo')).toBe('Mon 22:04:05 GMT+9');
    expect(clockText(t, 'Nowhere/Land')).toBe('13:04:05 UTC');
  });
});
