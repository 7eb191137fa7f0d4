import { describe, expect, it } from 'vitest';
import { clockText, statusFigures, statusParts } from './status';
import { phoneOn } from './phone_mode';
import { atLeastOne, confirmWordOk, sessionMs, sessionText } from './settings_values';
import { fmtBytes } from './settings_frame';
import { progressText } from './update_progress';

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

  it('a malformed snapshot counts nothing', () => {
    expect(statusParts(statusFigures({ streams: 'x' as never }, 'BTCUSDT'))).toEqual(['streams 0/0 live', 'rate limits ok']);
  });

  it('the clock in a zone, and in UTC for a zone that does not exist', () => {
    const t = new Date(Date.UTC(2026, 0, 5, 13, 4, 5));
    expect(clockText(t, 'Asia/Tokyo')).toBe('Mon 22:04:05 GMT+9');
    expect(clockText(t, 'Nowhere/Land')).toBe('13:04:05 UTC');
  });
});

describe('phone layout decision', () => {
  it.each([
    ['?m=1', 'off', false, true],
    ['?m=0', 'on', true, false],
    ['', 'on', false, true],
    ['', 'off', true, false],
    ['', 'auto', true, true],
    ['', 'junk', false, false],
    ['', null, true, true],
  ])('search %s, setting %s, narrow %s → %s', (search, stored, narrow, want) => {
    expect(phoneOn(search, stored, narrow)).toBe(want);
  });
});

describe('settings values', () => {
  it.each([
    ['7:30', 27_000_000],
    ['24:00', 0],
    ['7.30', 5_000],
    ['00:00', 0],
  ])('session boundary %s', (text, want) => {
    expect(sessionMs(text, 5_000)).toBe(want);
  });

  it('shows the boundary as hh:mm and saves counts of at least one', () => {
    expect(sessionText(27_000_000)).toBe('07:30');
    expect([atLeastOne(0), atLeastOne(2.6), atLeastOne(Number.NaN)]).toEqual([1, 3, 1]);
  });

  it('only DELETE confirms, blanks around it aside', () => {
    expect([confirmWordOk('delete'), confirmWordOk(' DELETE '), confirmWordOk('DELETE!'), confirmWordOk('')]).toEqual([
      false,
      true,
      false,
      false,
    ]);
  });

  it('byte sizes', () => {
    expect([fmtBytes(0), fmtBytes(297_400), fmtBytes(12_345_678), fmtBytes(2_500_000_000)]).toEqual([
      '1 KB',
      '297 KB',
      '12.3 MB',
      '2.50 GB',
    ]);
  });
});

describe('update progress', () => {
  it('percent with a length, megabytes without, installing when done', () => {
    expect(progressText({ got: 50, total: 200 })).toEqual({ text: '25%', width: 25 });
    expect(progressText({ got: 300, total: 200 })).toEqual({ text: '100%', width: 100 });
    expect(progressText({ got: 12_340_000 })).toEqual({ text: '12.3 MB' });
    expect(progressText({ done: true })).toEqual({ text: 'installing…', width: 100 });
  });
});
