import { describe, expect, it } from 'vitest';
import type { Pane, TabRecord } from '../../state/document';
import { activeStudies, catalogue, searchCatalogue, NOTHING_MATCHES, emptyText, type CatalogueDeps, type StudyView } from './catalogue';
import { anchorStart, computeOverlay, sessionKey, vwapSeries, type OverlayInput } from './lines';
import { addIndicator, addPane, duplicate, removeIndicator, VOLUME_TWICE } from './ops';
import { indicatorLabel, newIndicator, wholeParam } from './types';
import { AxisLabels, axisLabel, boldDigits, changeText, countdownText, secondsLeft, textOn, volumeRow } from '../core/legend_text';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

// n bars of one length from a start (ms), each with volume 1 and a close that walks up.
function bars(n: number, startMs: number, stepMs: number) {
  return Array.from({ length: n }, (_, i) => {
    const c = 100 + i;
    return { time: (startMs + i * stepMs) / 1000, open: c, high: c + 1, low: c - 1, close: c, volume: 1 };
  });
}

function input(b: ReturnType<typeof bars>, stepMs: number, sessionOffsetMs = 0): OverlayInput {
  const first = b[0]?.time ?? 0;
  return { bars: b, sessionOffsetMs, logicalOf: (ms) => (ms / 1000 - first) / (stepMs / 1000) };
}

const firstDefined = (xs: number[]) => xs.findIndex((x) => Number.isFinite(x));

describe('overlay lines', () => {
  it.each([
    [2.9, 2],
    [5, 3],
    [0, 0],
  ])('a VWAP with sigma %d draws %d band pairs', (sigma, pairs) => {
    const ind = newIndicator('vwap', { p: { sigma } });
    const lines = computeOverlay(ind, input(bars(30, 0, HOUR), HOUR));
    expect(lines).toHaveLength(1 + 2 * pairs);
    // Bands 1–2 in color2, 3–4 in color3, 5–6 in color4; all VWAP lines show their last value.
    expect(lines.slice(1).map((l) => l.color)).toEqual([ind.color2, ind.color2, ind.color3, ind.color3, ind.color4, ind.color4].slice(0, 2 * pairs));
    expect(lines.every((l) => l.lastValue)).toBe(true);
  });

  it('a weekly session VWAP restarts on Monday 00:00 UTC plus the session offset', () => {
    // Four-hour bars from Saturday 3 January 1970 for two weeks; offset two hours.
    const offset = 2 * HOUR;
    const start = 2 * DAY + offset;
    const b = bars(6 * 14, start, 4 * HOUR);
    const ind = newIndicator('vwap', { p: { period: 'week', sigma: 0 } });
    const { vwap } = vwapSeries(ind, input(b, 4 * HOUR, offset));
    // Monday 5 January 02:00 UTC is bar 12: there the VWAP equals that bar's typical price again.
    const i = (2 * DAY) / (4 * HOUR);
    expect(b[i]!.time * 1000).toBe(4 * DAY + offset);
    expect(vwap[i]).toBeCloseTo(b[i]!.close);
    expect(vwap[i - 1]).not.toBeCloseTo(b[i - 1]!.close);
    expect(sessionKey('week', 4 * DAY)).toBe(sessionKey('week', 4 * DAY - 1) + 1);
  });

  it('an anchored VWAP without an anchor time starts at the last 100 bars; with one at its bar', () => {
    const b = bars(250, 0, HOUR);
    const at = (anchorTime: number) => firstDefined(vwapSeries(newIndicator('vwap', { p: { mode: 'anchored', anchorTime } }), input(b, HOUR)).vwap);
    expect(at(0)).toBe(150);
    expect(at(40 * HOUR + 1)).toBe(40);
    expect(anchorStart(0, 30, () => 0)).toBe(0);
  });

  it('month and year keys follow the UTC calendar', () => {
    expect(sessionKey('month', Date.UTC(2026, 1, 1)) - sessionKey('month', Date.UTC(2026, 0, 31, 23))).toBe(1);
    expect(sessionKey('year', Date.UTC(2026, 11, 31))).toBe(2026);
  });

  it.each([0, -5, 2.5, '20', null, Number.NaN])('a stored period of %s draws with the type default', (period) => {
    const sma = newIndicator('sma', { p: { period } as Record<string, unknown> });
    expect(wholeParam(sma, 'period', 20)).toBe(50);
    const lines = computeOverlay(sma, input(bars(60, 0, HOUR), HOUR));
    expect(firstDefined(lines[0]!.values)).toBe(49);
    const bb = computeOverlay(newIndicator('bb', { p: { period, mult: 'x' } as Record<string, unknown> }), input(bars(30, 0, HOUR), HOUR));
    expect(firstDefined(bb[1]!.values)).toBe(19);
  });

  it('Bollinger bands are dashed in color2, at least 1 px wide', () => {
    const ind = newIndicator('bb', { width: 0 });
    const [mid, up, lo] = computeOverlay(ind, input(bars(30, 0, HOUR), HOUR));
    expect([mid!.style, up!.style, lo!.style]).toEqual([0, 1, 1]);
    expect([up!.color, up!.width, up!.lastValue]).toEqual(['#5a7bb5', 1, false]);
  });
});

describe('legend and axis texts', () => {
  it('label spacing 25 bolds 100 and 200, not 125 or 150', () => {
    const labels = new AxisLabels(() => 0);
    const out = labels.format([100, 125, 150, 175, 200]);
    expect(labels.spacing).toBe(25);
    expect(out).toEqual([boldDigits('100'), '125', '150', '175', boldDigits('200')]);
    expect(boldDigits('1.5')).toBe('\u{1D7ED}.\u{1D7F1}');
  });

  it('remembers the last nice spacing through an odd one', () => {
    const labels = new AxisLabels(() => 2);
    labels.format([10, 12]);
    labels.format([3, 6]);
    expect(labels.spacing).toBe(2);
    expect(axisLabel(87_300, 1, 50)).toBe(boldDigits('87300.0'));
    expect(axisLabel(87_250, 1, 50)).toBe('87250.0');
  });

  it.each([
    [DAY + 3 * HOUR, DAY, '1d 03h'],
    [(59 * 60 + 5) * 1000, HOUR, '59:05'],
    [(3 * 3600 + 5 * 60 + 9) * 1000, DAY, '3:05:09'],
    [(25 * 3600) * 1000, 4 * HOUR, '25:00:00'],
    [4000, 60_000, '00:04'],
  ])('%d ms left on a %d ms bar reads %s', (leftMs, tfMs, want) => {
    expect(countdownText(leftMs / 1000, tfMs)).toBe(want);
  });

  it('the countdown counts whole seconds up to the bar end', () => {
    expect(secondsLeft(0, 60_000, 59_000.5)).toBe(1);
    expect(textOn('#2ebd85')).toBe('#ffffff');
    expect(textOn('#f0f0a0')).toBe('#131722');
  });

  it('the volume row shows dashes without taker-buy volume', () => {
    expect(volumeRow({ volume: 1234.5, tb: 0 })).toEqual({ T: '1.23K', B: '—', S: '—', D: '—' });
    expect(volumeRow({ volume: 20, tb: 5 })).toEqual({ T: '20', B: '5.00', S: '15', D: '-10' });
  });

  it('the change carries its sign', () => {
    expect(changeText(99, 100, 2)).toBe('−1.00 (−1.00%)');
    expect(changeText(101, 100, 1)).toBe('+1.0 (+1.00%)');
  });

  it('an indicator is named by its type and up to three numbers, an anchored VWAP with its start', () => {
    expect(indicatorLabel(newIndicator('macd'), 'UTC')).toBe('MACD 12 26 9');
    expect(indicatorLabel(newIndicator('vwap', { p: { mode: 'anchored', anchorTime: Date.UTC(2026, 11, 15, 14, 5) } }), 'UTC')).toBe('VWAP 3 from 15 Dec 14:05');
  });
});

// A chart view that records what it was asked to do.
function fakeView(ws: Partial<TabRecord> = {}) {
  const calls: string[] = [];
  const tab = { indicators: [], panes: [], ...ws } as unknown as TabRecord;
  const view: StudyView & { calls: string[] } = {
    ws: tab,
    destroyed: false,
    calls,
    addPaneInst: (cfg: Pane) => calls.push(`add ${cfg.kind} ${cfg.h}`),
    removePane: (id: string) => {
      calls.push(`remove ${id}`);
      tab.panes = tab.panes.filter((p) => p.id !== id);
    },
    rebuildIndicators: () => calls.push('indicators'),
    buildVolume: () => calls.push('volume'),
    rebuildIndPane: () => {},
    selectIndicator: () => {},
    redrawOverlay: () => calls.push('overlay'),
    resetBubbles: () => calls.push('bubbles'),
    rebuildPaneOfKind: (k: string) => calls.push(`rebuild ${k}`),
  };
  const toasts: string[] = [];
  const deps: CatalogueDeps = {
    save: () => calls.push('save'),
    toast: (t) => toasts.push(t),
    refreshTopbar: () => {},
    setPanel: () => {},
    panelOpen: () => false,
    pickAnchor: (done) => done(Date.UTC(2026, 0, 1)),
    studySettings: () => {},
  };
  return { view, deps, toasts, tab };
}

describe('adding and removing', () => {
  it('an RSI gets a 110 px pane of its own, removed with it', () => {
    const { view, deps, tab } = fakeView();
    const rsi = addIndicator(view, deps, 'rsi');
    expect(tab.panes).toEqual([{ id: expect.stringMatching(/^p/), kind: 'ind', h: 110, indId: rsi.id }]);
    expect(view.calls).toContain('add ind 110');
    removeIndicator(view, deps, rsi.id);
    expect(tab.panes).toEqual([]);
    expect(tab.indicators).toEqual([]);
  });

  it('a Volume MA puts a 90 px volume pane first; a second volume pane is refused', () => {
    const { view, deps, toasts, tab } = fakeView({ panes: [{ id: 'pc', kind: 'cvd', h: 120 }] });
    addIndicator(view, deps, 'volma');
    expect(tab.panes.map((p) => [p.kind, p.h])).toEqual([
      ['volume', 90],
      ['cvd', 120],
    ]);
    expect(addPane(view, deps, 'volume')).toBe(false);
    expect(toasts).toEqual([VOLUME_TWICE]);
    expect(tab.panes).toHaveLength(2);
  });

  it('a duplicate has a new id and the same parameters, in its own object', () => {
    const { view, deps, tab } = fakeView();
    const bb = addIndicator(view, deps, 'bb', { p: { period: 33 } });
    const copy = duplicate(view, deps, bb);
    expect(copy.id).not.toBe(bb.id);
    expect(copy.p).toEqual(bb.p);
    expect(copy.p).not.toBe(bb.p);
    expect(tab.indicators).toHaveLength(2);
  });

  it('the anchored VWAP entry adds a VWAP at the picked bar', () => {
    const { view, deps, tab } = fakeView();
    catalogue(view, deps).find((e) => e.name === 'VWAP (anchored to a bar)')!.add();
    expect(tab.indicators[0]!.p).toEqual({ mode: 'anchored', period: 'day', sigma: 3, anchorTime: Date.UTC(2026, 0, 1) });
  });

  it('divergence markers add a delta pane when there is none', () => {
    const { view, deps, tab } = fakeView();
    catalogue(view, deps).find((e) => e.name === 'Delta-divergence markers')!.add();
    expect(tab.diverge).toBe(true);
    expect(tab.panes.map((p) => p.kind)).toEqual(['delta']);
  });
});

describe('catalogue', () => {
  const { view, deps } = fakeView();
  const entries = catalogue(view, deps);

  it('holds the entries in their order and groups', () => {
    const names = entries.map((e) => e.name);
    expect(names.slice(0, 6)).toEqual(['SMA / MA', 'EMA', 'WMA', 'Bollinger Bands', 'VWAP (session, ±σ bands)', 'VWAP (anchored to a bar)']);
    expect([...new Set(entries.map((e) => e.group))]).toEqual(['Overlays', 'Oscillators', 'Panes', 'Order flow', 'Panels']);
    expect(entries.find((e) => e.name === 'Volume')!.group).toBe('Panes');
  });

  it.each([
    ['killzone', ['Sessions (Tokyo / London / New York)']],
    ['  VWAP ', ['VWAP (session, ±σ bands)', 'VWAP (anchored to a bar)']],
    ['tape', []],
    ['xyz', []],
  ])('searching %j finds %j', (text, want) => {
    expect(searchCatalogue(entries, text, null).map((e) => e.name)).toEqual(want);
  });

  it('favourites show only the starred names', () => {
    expect(searchCatalogue(entries, '', ['EMA', 'Tape (time & sales)']).map((e) => e.name)).toEqual(['EMA']);
    expect(emptyText(false)).toBe(NOTHING_MATCHES);
  });

  it('an entry of a pane that is on adds another one and counts the panes of its kind', () => {
    const { view: v, deps: d, tab } = fakeView({ panes: [{ id: 'pc', kind: 'cvd', h: 120 }] });
    const cvd = catalogue(v, d).find((e) => e.name.startsWith('CVD'))!;
    expect([cvd.on?.(), cvd.count?.()]).toEqual([true, 1]);
    cvd.add();
    expect(tab.panes.map((p) => p.kind)).toEqual(['cvd', 'cvd']);
    expect(cvd.count?.()).toBe(2);
  });

  it('the active studies are those with their flag on, with a value for most', () => {
    const ws = { sessions: true, vpAuto: true, liqHeat: false } as unknown as TabRecord;
    const list = activeStudies(entries, ws, new Map([['sessions', 'Tokyo'], ['vp', 'x']]));
    expect(list.map((s) => [s.key, s.name, s.val])).toEqual([
      ['vp', 'Volume profile (sessions / visible range)', ''],
      ['sessions', 'Sessions (Tokyo / London / New York)', 'Tokyo'],
    ]);
  });
});
