import { describe, expect, it } from 'vitest';
import { anchorAt, fibPrices, hitTest, type CandleLike, type DrawCoords } from './geom';
import { DrawHistory, HISTORY_MAX } from './history';
import { candlesIn, durationText, measureLines, tpoProfile, volumeProfile } from './maths';
import { drawable, duplicateOf, newDrawing, reorder, type DrawRec } from './types';

const MIN = 60_000;

// 1-minute bars from t=0; bar i spans 100+i .. 110+i with open 102+i and close 108+i.
function candles(n: number): CandleLike[] {
  return Array.from({ length: n }, (_, i) => ({ time: (i * MIN) / 1000, open: 102 + i, high: 110 + i, low: 100 + i, close: 108 + i, volume: 10 }));
}

// 10 px per bar, 10 px per price unit, price 200 at y=0.
function coords(bars: CandleLike[] = candles(50)): DrawCoords {
  return {
    candles: bars,
    barMs: MIN,
    tick: 0.5,
    width: 500,
    height: 400,
    timeToX: (ms) => (ms / MIN) * 10,
    priceToY: (p) => (200 - p) * 10,
    xToTime: (x) => (x / 10) * MIN,
    yToPrice: (y) => 200 - y / 10,
    logicalOf: (ms) => ms / MIN,
  };
}

function rec(type: DrawRec['type'], pts: [number, number][], extra: Partial<DrawRec> = {}): DrawRec {
  const d = newDrawing(type, { t: pts[0]![0], p: pts[0]![1] });
  d.pts = pts.map(([t, p]) => ({ t, p }));
  return Object.assign(d, extra);
}

describe('magnet snap', () => {
  const c = coords();
  it.each([
    // bar 5: high 115 at y 850
    ['10 px from the high snaps to it at the bar open', 50, 860, true, { t: 5 * MIN, p: 115 }],
    ['20 px away keeps the pointer', 50, 870, true, { t: 5 * MIN, p: 113 }],
    ['magnet off keeps the pointer', 50, 860, false, { t: 5 * MIN, p: 114 }],
  ])('%s', (_, x, y, snap, want) => {
    expect(anchorAt(c, x as number, y as number, snap as boolean)).toEqual(want);
  });
});

describe('hit test', () => {
  const c = coords();
  it.each([
    ['trend near its segment', rec('trend', [[0, 150], [10 * MIN, 150]]), 50, 504, true],
    ['trend beyond its end', rec('trend', [[0, 150], [10 * MIN, 150]]), 200, 500, false],
    ['ray beyond its second point', rec('ray', [[0, 150], [10 * MIN, 150]]), 300, 500, true],
    ['extended before its first point', rec('extended', [[10 * MIN, 150], [20 * MIN, 150]]), 20, 500, true],
    ['trend extended right', rec('trend', [[0, 150], [10 * MIN, 150]], { extR: true }), 300, 500, true],
    ['hray left of its start', rec('hray', [[20 * MIN, 150]]), 100, 500, false],
    ['vline near its time', rec('vline', [[20 * MIN, 150]]), 204, 10, true],
    ['filled rect inside', rec('rect', [[0, 150], [10 * MIN, 140]]), 50, 550, true],
    ['outline rect inside away from edges', rec('rect', [[0, 150], [10 * MIN, 140]], { fill: false }), 50, 550, false],
    ['outline rect on an edge', rec('rect', [[0, 150], [10 * MIN, 140]], { fill: false }), 50, 503, true],
    // retracement 150 -> 160: level 0.5 at 155 (y 450)
    ['fib on a level', rec('fibret', [[0, 150], [10 * MIN, 160]]), 50, 452, true],
    ['fib between levels', rec('fibret', [[0, 150], [10 * MIN, 160]]), 50, 470, false],
    ['frvp at any height', rec('frvp', [[0, 150], [10 * MIN, 160]]), 50, 5, true],
    ['text near its point', rec('text', [[10 * MIN, 150]]), 135, 510, true],
    ['brush near a piece', rec('brush', [[0, 150], [5 * MIN, 150], [5 * MIN, 140]]), 52, 550, true],
  ])('%s', (_, d, x, y, hit) => {
    expect(hitTest(c, [d], null, x as number, y as number) !== null).toBe(hit);
  });

  it('finds the topmost drawing, a point only on the selected unlocked one, and skips hidden ones', () => {
    const a = rec('hline', [[0, 150]]);
    const b = rec('trend', [[0, 150], [10 * MIN, 150]]);
    expect(hitTest(c, [a, b], null, 0, 500)).toEqual({ id: b.id, kind: 'body', index: -1 });
    expect(hitTest(c, [a, b], b.id, 0, 500)).toEqual({ id: b.id, kind: 'pt', index: 0 });
    b.locked = true;
    expect(hitTest(c, [a, b], b.id, 0, 500)?.kind).toBe('body');
    b.hidden = true;
    expect(hitTest(c, [a, b], null, 0, 500)?.id).toBe(a.id);
  });

  it.each([
    ['too few points', { type: 'trend', pts: [{ t: 0, p: 150 }] }],
    ['a NaN price', { type: 'trend', pts: [{ t: 0, p: 150 }, { t: MIN, p: NaN }] }],
    ['a null time', { type: 'hline', pts: [{ t: null, p: 150 }] }],
    ['no points', { type: 'fibext', pts: null }],
    ['an unknown type', { type: 'circle', pts: [{ t: 0, p: 150 }, { t: MIN, p: 150 }] }],
  ])('a stored record with %s is skipped without throwing', (_, bad) => {
    const d = { id: 'dx', color: '#fff', ...bad };
    expect(drawable(d)).toBe(false);
    expect(() => hitTest(c, [d], 'dx', 0, 500)).not.toThrow();
    expect(hitTest(c, [d], 'dx', 0, 500)).toBeNull();
  });
});

describe('fibonacci levels', () => {
  it('a retracement from a low to a high puts 0 at the high and 1 at the low', () => {
    const levels = fibPrices(rec('fibret', [[0, 100], [MIN, 200]]));
    expect(levels.find((l) => l.v === 0)?.price).toBe(200);
    expect(levels.find((l) => l.v === 1)?.price).toBe(100);
    expect(levels.find((l) => l.v === 0.5)?.price).toBe(150);
  });

  it('an extension projects from its third point', () => {
    const levels = fibPrices(rec('fibext', [[0, 100], [MIN, 200], [2 * MIN, 150]]));
    expect(levels.find((l) => l.v === 0)?.price).toBe(150);
    expect(levels.find((l) => l.v === 1)?.price).toBe(250);
    expect(levels.find((l) => l.v === 1.618)?.price).toBeCloseTo(311.8);
  });

  it('leaves out switched-off levels', () => {
    const d = rec('fibret', [[0, 100], [MIN, 200]]);
    d.fib!.levels[0]!.on = false;
    expect(fibPrices(d).some((l) => l.v === 0)).toBe(false);
  });
});

describe('history', () => {
  it('after 130 changes only 120 states are reachable', () => {
    const h = new DrawHistory([]);
    for (let i = 1; i <= 130; i++) h.snapshot([{ id: `d${i}` }]);
    expect(h.size).toBe(HISTORY_MAX);
    let steps = 0;
    let last: unknown[] | null = null;
    for (let s = h.undo(); s; s = h.undo()) {
      last = s;
      steps++;
    }
    expect(steps).toBe(119);
    expect(last).toEqual([{ id: 'd11' }]);
  });

  it('undo after a duplicate removes only the copy, redo brings it back, a new change drops the redo', () => {
    const a = rec('trend', [[0, 150], [MIN, 151]]);
    const list: DrawRec[] = [a];
    const h = new DrawHistory(list);
    const copy = duplicateOf(a, 3 * MIN);
    list.push(copy);
    h.snapshot(list);
    expect(copy.id).not.toBe(a.id);
    expect(copy.pts[0]!.t).toBe(3 * MIN);
    expect(a.pts[0]!.t).toBe(0);
    expect((h.undo() as DrawRec[]).map((d) => d.id)).toEqual([a.id]);
    expect((h.redo() as DrawRec[]).map((d) => d.id)).toEqual([a.id, copy.id]);
    h.undo();
    h.snapshot([]);
    expect(h.redo()).toBeNull();
  });

  it('takes no snapshot of a state that is not JSON, nor of an unchanged one', () => {
    const h = new DrawHistory([]);
    const cyclic: Record<string, unknown> = { id: 'd1' };
    cyclic['self'] = cyclic;
    expect(h.snapshot([cyclic])).toBe(false);
    expect(h.snapshot([])).toBe(false);
    expect(h.size).toBe(1);
    expect(h.undo()).toBeNull();
  });
});

describe('reorder', () => {
  it.each([
    ['front', 0, ['b', 'c', 'a']],
    ['back', 2, ['c', 'a', 'b']],
    ['forward', 2, ['a', 'b', 'c']],
    ['backward', 0, ['a', 'b', 'c']],
    ['forward', 0, ['b', 'a', 'c']],
  ] as const)('%s from %i', (how, from, want) => {
    const list = ['a', 'b', 'c'];
    reorder(list, from, how);
    expect(list).toEqual(want);
  });
});

describe('measure', () => {
  const base = { tick: 0.5, decimals: 2, barMs: MIN, candles: candles(2000) };
  it.each([
    [0, 90, 100, 110, ['+10.00 (+10.00%) +20', '90 bars, 1h 30m', 'Vol 910']],
    [0, 1440, 100, 100, ['0.00 (0.00%) 0', '1440 bars, 1d', 'Vol 14.41K']],
    [5, 5, 100, 90, ['\u221210.00 (\u221210.00%) \u221220', '0 bars, 0m', 'Vol 10']],
  ])('from bar %i to %i', (l1, l2, p1, p2, want) => {
    expect(measureLines({ ...base, l1, l2, p1, p2 })).toEqual(want);
  });

  it.each([
    [0, '0m'],
    [90 * MIN, '1h 30m'],
    [1440 * MIN, '1d'],
    [(1440 + 60) * MIN, '1d 1h'],
    [(1440 + 5) * MIN, '1d 5m'],
  ])('duration %i', (ms, want) => expect(durationText(ms)).toBe(want));
});

describe('range profiles', () => {
  it('an empty range has no profile', () => {
    const bars = candlesIn(candles(10), MIN, 100 * MIN, 120 * MIN);
    expect(bars).toEqual([]);
    expect(volumeProfile(bars, 0.5, 40, 70)).toBeNull();
    expect(tpoProfile(bars, 0.5, MIN)).toBeNull();
  });

  it('takes the candles overlapping the range in either direction', () => {
    expect(candlesIn(candles(10), MIN, 5.5 * MIN, 2 * MIN).map((b) => b.time * 1000)).toEqual([2 * MIN, 3 * MIN, 4 * MIN, 5 * MIN]);
  });

  it('spreads volume by range share, splits by taker buys, and keeps the total', () => {
    const bars: CandleLike[] = [
      { time: 0, open: 100, high: 104, low: 100, close: 104, volume: 40, tb: 30 },
      { time: 60, open: 101, high: 101.5, low: 101, close: 101, volume: 10 },
    ];
    const vp = volumeProfile(bars, 1, 4, 70)!;
    expect(vp.size).toBe(1);
    const total = vp.rows.reduce((s, r) => s + r.total, 0);
    expect(total).toBeCloseTo(50);
    const row101 = vp.rows.find((r) => r.r === 101)!;
    expect(row101.total).toBeCloseTo(20);
    expect(row101.buy).toBeCloseTo(7.5 + 5);
    expect(vp.poc).toBe(101);
    expect(vp.vaLo).toBeLessThanOrEqual(101);
    expect(vp.vaHi).toBeGreaterThanOrEqual(101);
  });

  it.each([
    ['zero tick', 0, 40],
    ['negative tick', -1, 40],
    ['rows below the minimum', 0, 1],
    ['rows above the maximum', 0, 5000],
  ])('rows stay within 6..200 with a %s', (_, tick, rows) => {
    const bars: CandleLike[] = [{ time: 0, open: 1, high: 1000, low: 1, close: 2, volume: 5 }];
    const vp = volumeProfile(bars, tick, rows, 70)!;
    expect(vp.rows.length).toBeGreaterThanOrEqual(6);
    expect(vp.rows.length).toBeLessThanOrEqual(201);
  });

  it('a TPO longer than 52 periods marks only the first 52', () => {
    const bars = Array.from({ length: 60 }, (_, i) => ({ time: (i * 1_800_000) / 1000, open: 100, high: 101, low: 100, close: 100, volume: 1 }));
    const tpo = tpoProfile(bars, 0.5, MIN)!;
    const widest = Math.max(...tpo.rows.map((r) => r.letters.length));
    expect(widest).toBe(52);
    expect(tpo.rows[0]!.letters.startsWith('ABC')).toBe(true);
    expect(tpo.rows[0]!.letters.endsWith('z')).toBe(true);
  });

  it('the TPO value area grows from the row with the most letters', () => {
    const bars = [
      { time: 0, open: 100, high: 109, low: 100, close: 100, volume: 1 },
      { time: 1800, open: 100, high: 104, low: 103, close: 100, volume: 1 },
      { time: 3600, open: 100, high: 104, low: 104, close: 100, volume: 1 },
    ];
    const tpo = tpoProfile(bars, 1, MIN)!;
    expect(tpo.size).toBe(1);
    expect(tpo.poc).toBe(104);
    expect(tpo.vaLo).toBeLessThanOrEqual(103);
  });
});
