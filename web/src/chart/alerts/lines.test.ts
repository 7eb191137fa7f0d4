import { describe, expect, it } from 'vitest';
import { alertLabel, chipText, draggedCopy, drawAlerts, hitAlert, placeAlertLabel, readAlerts, type AlertHit, type ChartAlert } from './lines';
import { ensureSo } from '../studies/options';

const rule = (over: Partial<ChartAlert> = {}): ChartAlert => ({
  id: 'a1',
  symbol: 'BTCUSDT',
  kind: 'price_above',
  params: { price: 70000 },
  enabled: true,
  note: '',
  once: true,
  cooldown_s: 60,
  last_fired: 0,
  fired_count: 0,
  ...over,
});

// A 2-D context that keeps the texts written and measures six pixels a character.
function fakeCtx(): { ctx: CanvasRenderingContext2D; texts: string[] } {
  const texts: string[] = [];
  const ctx = new Proxy(
    {},
    {
      get: (_t, name) => {
        if (name === 'measureText') return (t: string) => ({ width: t.length * 6 });
        if (name === 'fillText') return (t: string) => texts.push(t);
        return () => {};
      },
      set: () => true,
    },
  ) as CanvasRenderingContext2D;
  return { ctx, texts };
}

describe('price alerts on the chart', () => {
  it('keeps the alerts of the symbol that can be read', () => {
    const got = readAlerts([rule(), rule({ id: 'b', symbol: 'ETHUSDT' }), { kind: 'price_above' }, null, rule({ id: 'c', params: 'x' as never })], 'BTCUSDT');
    expect(got.map((a) => a.id)).toEqual(['a1', 'c']);
    expect(got[1]?.params).toEqual({});
  });

  it.each([
    [rule(), true, '▲ Alert above 70000.00'],
    [rule({ kind: 'price_below', note: 'range low' }), false, '▼ Alert below 70000.00 · range low'],
    [rule({ enabled: false, note: 'x' }), true, '▲ Alert above 70000.00 · x · fired'],
  ])('labels %j', (a, above, text) => {
    expect(alertLabel(a, 70000, above, 2)).toBe(text);
  });

  it('names the other kinds by their parameters, or by the kind itself', () => {
    expect(chipText(rule({ kind: 'funding_above', params: { rate: 0.05 } }))).toBe('Alert · funding ≥ 0.05%/8h');
    expect(chipText(rule({ kind: 'new_kind', params: {} }))).toBe('Alert · new_kind');
  });

  it('saves a dragged alert on the side of the last price it now lies on, re-armed', () => {
    const fired = rule({ enabled: false });
    const copy = draggedCopy(fired, 68000.123, 69000, 2) as ChartAlert;
    expect([copy.kind, copy.params.price, copy.enabled, copy.id, copy.once]).toEqual(['price_below', 68000.12, true, 'a1', true]);
    expect(fired.params.price).toBe(70000);
    expect(draggedCopy(rule({ kind: 'price_below' }), 71000, 69000, 2)?.kind).toBe('price_above');
  });

  it.each([
    ['the same price', 70000.001],
    ['no price', undefined],
    ['an unreadable price', NaN],
    ['a price of 0', 0.001],
    ['a negative price', -5],
  ])('saves nothing for %s', (_what, price) => {
    expect(draggedCopy(rule(), price, 69000, 2)).toBeNull();
  });

  it('hits a delete box with the touch slack, then the nearest line within the tolerance', () => {
    const hits: AlertHit[] = [
      { kind: 'line', id: 'a', y: 100 },
      { kind: 'del', id: 'a', y: 100, box: { x: 150, y: 91, w: 20, h: 18 } },
      { kind: 'line', id: 'b', y: 110 },
    ];
    const plot = { width: 400, height: 300 };
    expect(hitAlert(hits, 160, 95, 6, plot)?.kind).toBe('del');
    expect(hitAlert(hits, 175, 95, 6, plot)?.kind).toBe('line');
    expect(hitAlert(hits, 175, 95, 14, plot)?.kind).toBe('del');
    expect(hitAlert(hits, 50, 107, 6, plot)?.id).toBe('b');
    expect(hitAlert(hits, 50, 120, 6, plot)).toBeNull();
    expect(hitAlert(hits, 50, 120, 14, plot)?.id).toBe('b');
    expect(hitAlert(hits, 450, 100, 14, plot)).toBeNull();
  });

  it('draws the lines near the plot, the dragged price, and at most six chips of enabled alerts', () => {
    const so = ensureSo({});
    const geo = { width: 400, height: 300, scaleWidth: 60, precision: 1, lastPrice: 100, y: (p: number) => 300 - p };
    const others = Array.from({ length: 8 }, (_, i) => rule({ id: `o${i}`, kind: 'whale', params: { notional: i }, enabled: i !== 0 }));
    const alerts = [rule({ id: 'up', params: { price: 150 } }), rule({ id: 'far', params: { price: 330 } }), rule({ id: 'drag', kind: 'price_above', params: { price: 120 } }), ...others];
    const { ctx, texts } = fakeCtx();
    const hits = drawAlerts(ctx, geo, alerts, so, { alert: '#f0b90b', dim: '#7d8799', bg: '#000' }, { id: 'drag', price: 80 });
    expect(hits.filter((h) => h.kind === 'line').map((h) => [h.id, h.y])).toEqual([
      ['up', 150],
      ['drag', 220],
    ]);
    expect(texts).toContain('▼ Alert below 80.0');
    expect(texts).toContain('▼ 80.0');
    expect(texts.filter((t) => t.startsWith('Alert · '))).toEqual(['o1', 'o2', 'o3', 'o4', 'o5', 'o6'].map((_, i) => `Alert · print ≥ $${i + 1}`));
    const del = hits.find((h) => h.kind === 'del' && h.id === 'up');
    expect(del?.box).toEqual({ x: 8 + ('▲ Alert above 150.0'.length * 6 + 26) - 20, y: 141, w: 20, h: 18 });
  });

  describe('a label clear of the legend', () => {
    const plot = { width: 400, height: 300 };
    const priceRow = { x: 0, y: 0, w: 400, h: 16 };
    const shortRow = { x: 8, y: 0, w: 200, h: 16 };
    it.each([
      ['stays at the left on its line when nothing covers it', [], 100, { x: 8, y: 91 }],
      ['goes to the right edge beside a short legend row', [shortRow], 10, { x: 292, y: 1 }],
      ['goes below the legend rows that span the plot', [priceRow, { x: 8, y: 17, w: 120, h: 16 }], 10, { x: 8, y: 35 }],
      ['goes below the legend when a chip takes the right edge', [shortRow, { x: 292, y: 8, w: 100, h: 18 }], 10, { x: 8, y: 18 }],
      ['stays at home when nothing below the legend is free', [priceRow, { x: 0, y: 17, w: 400, h: 283 }], 10, { x: 8, y: 1 }],
    ])('%s', (_, covered, y, want) => {
      expect(placeAlertLabel(100, y, plot, covered)).toEqual({ ...want, w: 100, h: 18 });
    });

    it('moves the delete box with the label', () => {
      const so = ensureSo({});
      const geo = { width: 400, height: 300, scaleWidth: 60, precision: 1, lastPrice: 100, y: (p: number) => 300 - p, covered: [shortRow] };
      const hits = drawAlerts(fakeCtx().ctx, geo, [rule({ id: 'top', params: { price: 290 } })], so, { alert: '#f0b90b', dim: '#7d8799', bg: '#000' }, null);
      expect(hits.find((h) => h.kind === 'del')?.box).toEqual({ x: 400 - 8 - 20, y: 1, w: 20, h: 18 });
    });
  });

  it('leaves out a label that would cover footprint numbers, keeping its line and scale tag', () => {
    const so = ensureSo({});
    // Cell numbers in a band from y 80 to 120 at the left.
    const textCovered = (b: { x: number; y: number; w: number; h: number }) => b.x < 300 && b.y < 120 && b.y + b.h > 80;
    const geo = { width: 400, height: 300, scaleWidth: 60, precision: 1, lastPrice: 150, y: (p: number) => 300 - p, textCovered };
    const { ctx, texts } = fakeCtx();
    const hits = drawAlerts(ctx, geo, [rule({ id: 'in', params: { price: 200 } }), rule({ id: 'out', params: { price: 100 } })], so, { alert: '#f0b90b', dim: '#7d8799', bg: '#000' }, null);
    expect(hits.filter((h) => h.kind === 'line').map((h) => h.id)).toEqual(['in', 'out']);
    expect(hits.filter((h) => h.kind === 'del').map((h) => h.id)).toEqual(['out']);
    expect(texts).toContain('▲ 200.0');
    expect(texts.some((t) => t.includes('Alert above 200.0'))).toBe(false);
    expect(texts.some((t) => t.includes('100.0') && t.includes('Alert'))).toBe(true);
  });
});
