import { describe, expect, it, vi } from 'vitest';
import type { Bar } from '../core/bars';
import { logicalOf } from '../core/geometry';
import { SessionCache, computeSessions, sessionLabel, stackLabels, type Session } from './sessions';
import { localToUtc, sessionMinutes, tzOffset } from './time';
import { ensureSo, type SessionDef } from '../studies/options';

// Session times must not depend on the machine's own zone.
vi.stubEnv('TZ', 'UTC');

const HOUR = 3_600_000;

// Hourly candles from `from` (ms) for `hours` hours; bar i has high 100 + i and low 50 + i.
function hourly(from: number, hours: number): Bar[] {
  return Array.from({ length: hours }, (_, i) => ({
    time: (from + i * HOUR) / 1000,
    open: 60 + i,
    high: 100 + i,
    low: 50 + i,
    close: 70 + i,
    volume: 1,
    tb: 0,
    sv: 0,
    stb: 0,
  }));
}

function sessionsOf(candles: Bar[], list: Partial<SessionDef>[], days = 2): Session[] {
  const times = candles.map((c) => c.time);
  const full = list.map((s) => ({ on: true, name: 'S', tz: 'UTC', start: '00:00', end: '08:00', color: '#fff', fill: 0.2, ...s }));
  return computeSessions(candles, HOUR, days, full, (ms) => logicalOf(times, ms, HOUR));
}

const utc = (text: string) => Date.parse(text);

describe('time zones', () => {
  it.each([
    ['America/New_York', '2026-07-01T12:00:00Z', -4],
    ['America/New_York', '2026-01-15T12:00:00Z', -5],
    ['Europe/Berlin', '2026-07-01T12:00:00Z', 2],
    ['Europe/Berlin', '2026-01-15T12:00:00Z', 1],
    ['Asia/Tokyo', '2026-07-01T12:00:00Z', 9],
    ['UTC', '2026-07-01T12:00:00Z', 0],
    ['', '2026-07-01T12:00:00Z', 0],
    ['Mars/Olympus_Mons', '2026-07-01T12:00:00Z', 0],
  ])('%s at %s is UTC%+d', (zone, at, hours) => {
    expect(tzOffset(zone, utc(at))).toBe(hours * HOUR);
  });

  it('takes the offset valid at the result on the day the clock goes forward', () => {
    // New York moves from 02:00 EST to 03:00 EDT on 8 March 2026: 03:30 local is 07:30 UTC.
    expect(localToUtc('America/New_York', 2026, 3, 8, 3 * 60 + 30)).toBe(utc('2026-03-08T07:30:00Z'));
    expect(localToUtc('America/New_York', 2026, 3, 8, 60)).toBe(utc('2026-03-08T06:00:00Z'));
    expect(localToUtc('America/New_York', 2026, 11, 1, 12 * 60)).toBe(utc('2026-11-01T17:00:00Z'));
  });

  it.each([
    ['9', 540],
    ['0930', 570],
    ['09:30', 570],
    [' 9:05 ', 545],
    ['24', 1440],
    ['30', 1440],
    ['9:5', 0],
    ['nine', 0],
    ['', 0],
    [undefined, 0],
  ])('the time text %j is %i minutes after midnight', (text, minutes) => {
    expect(sessionMinutes(text)).toBe(minutes);
  });
});

describe('computed sessions', () => {
  it('New York 08:00–17:00 starts at 12:00 UTC in July and at 13:00 UTC in January', () => {
    for (const [day, hour] of [
      ['2026-07-15', 12],
      ['2026-01-15', 13],
    ] as const) {
      const candles = hourly(utc(`${day}T00:00:00Z`), 48);
      const got = sessionsOf(candles, [{ tz: 'America/New_York', start: '08:00', end: '17:00' }]);
      const first = got[0] as Session;
      expect(new Date(first.start).toISOString()).toBe(`${day}T${String(hour).padStart(2, '0')}:00:00.000Z`);
      expect(first.end - first.start).toBe(9 * HOUR);
      expect(first.bars).toBe(9);
    }
  });

  it('follows central European summer time for Europe/Berlin', () => {
    const summer = sessionsOf(hourly(utc('2026-07-15T00:00:00Z'), 24), [{ tz: 'Europe/Berlin', start: '09:00', end: '10:00' }]);
    const winter = sessionsOf(hourly(utc('2026-01-15T00:00:00Z'), 24), [{ tz: 'Europe/Berlin', start: '09:00', end: '10:00' }]);
    expect(summer.map((s) => new Date(s.start).getUTCHours())).toContain(7);
    expect(winter.map((s) => new Date(s.start).getUTCHours())).toContain(8);
  });

  it('runs a session from 22:00 to 06:00 into the next local day', () => {
    const candles = hourly(utc('2026-07-15T00:00:00Z'), 48);
    const got = sessionsOf(candles, [{ start: '22:00', end: '06:00' }]);
    const s = got.find((x) => x.start === utc('2026-07-15T22:00:00Z')) as Session;
    expect(s.end).toBe(utc('2026-07-16T06:00:00Z'));
    // Bars 22 .. 29 of the chart.
    expect([s.bars, s.high, s.low, s.avg]).toEqual([8, 129, 72, 70 + 25.5]);
  });

  it('leaves out entries that are off and draws unreadable zones and times as UTC from midnight', () => {
    const candles = hourly(utc('2026-07-15T00:00:00Z'), 24);
    expect(sessionsOf(candles, [{ on: false }])).toEqual([]);
    const odd = sessionsOf(candles, [{ tz: 'Not/AZone', start: 'later', end: '02:00' }]);
    expect(odd.map((s) => s.start)).toContain(utc('2026-07-15T00:00:00Z'));
    expect(() => computeSessions(candles, HOUR, 1, [null, 7, { on: true, tz: 5, start: {}, end: [] }], () => 0)).not.toThrow();
  });

  it('is computed again only when its inputs change', () => {
    const candles = hourly(utc('2026-07-15T00:00:00Z'), 24);
    const so = ensureSo({});
    const cache = new SessionCache();
    const times = candles.map((c) => c.time);
    const logical = (ms: number) => logicalOf(times, ms, HOUR);
    const a = cache.get(candles, HOUR, so, logical);
    expect(cache.get(candles, HOUR, so, logical)).toBe(a);
    (so.sessList[0] as SessionDef).start = '10:00';
    expect(cache.get(candles, HOUR, so, logical)).not.toBe(a);
  });
});

describe('session labels', () => {
  const s: Session = { start: 0, end: 1, high: 51000, low: 50000, avg: 50500, bars: 3, def: { on: true, name: 'NY', tz: 'UTC', start: '', end: '', color: '#fff', fill: 0.2 } };
  // Six pixels a character.
  const measure = (t: string) => t.length * 6;

  it.each([
    [500, ['Range: 1000.00 (2.00%)', 'Avg: 50500.00', 'NY']],
    [131, ['1000.00', 'NY']],
    [41, ['NY']],
    [11, []],
  ])('with %i px of room shows %j', (room, lines) => {
    expect(sessionLabel(s, 2, room, measure)).toEqual(lines);
  });

  // Font 11: lines 14 px apart, a label's box from its baseline − 11 down by lines × 14.
  const a = { x: 10, y: 100, w: 100, lines: 3 };
  it.each([
    ['a later label over an earlier one moves below it', [a, { x: 50, y: 100, w: 80, lines: 2 }], true, [100, 144]],
    ['above the boxes it moves above it', [a, { x: 50, y: 100, w: 80, lines: 2 }], false, [100, 70]],
    ['labels side by side keep their places', [a, { x: 110, y: 100, w: 80, lines: 2 }], true, [100, 100]],
    ['a label clear of the others below keeps its place', [a, { x: 50, y: 160, w: 80, lines: 1 }], true, [100, 160]],
    ['a third label passes both before it', [a, { x: 50, y: 100, w: 80, lines: 2 }, { x: 20, y: 110, w: 40, lines: 1 }], true, [100, 144, 174]],
  ])('%s', (_, spots, below, baselines) => {
    expect(stackLabels(spots, 11, below)).toEqual(baselines);
  });
});
