import { describe, expect, it } from 'vitest';
import { defaultTab } from '../../state/document';
import { cvdHosts, maskError, moveLine, newCvdLine, paneCvds, removeLine } from './cvd_lines';
import { cvdLineMenu } from './cvd_menu';

const title = (p: { kind: string }) => p.kind;

describe('CVD line hosts', () => {
  it('a CVD pane gets spot (own scale), perp and all from the tab’s lines', () => {
    const ws = defaultTab();
    const pane = ws.panes.find((p) => p.kind === 'cvd')!;
    const lines = paneCvds(pane, ws);
    expect(lines.map((l) => [l.role, l.mask, l.ownScale])).toEqual([
      ['spot', 43690, true],
      ['perp', 21845, false],
      ['all', 65535, false],
    ]);
    expect(paneCvds(pane, ws)).toBe(lines);
  });

  it('moving the only line of a CVD pane elsewhere removes that pane; the line gets its own scale', () => {
    const ws = defaultTab();
    const pane = ws.panes.find((p) => p.kind === 'cvd')!;
    const delta = ws.panes.find((p) => p.kind === 'delta')!;
    pane.o = { cvds: [paneCvds(pane, ws)[1]!] };
    const line = ((pane.o as Record<string, unknown>).cvds as { id: string; ownScale: boolean }[])[0]!;
    const change = moveLine(ws, cvdHosts(ws, title, 'main'), line.id, delta.id);
    expect(change).toEqual({ touched: [delta.id], emptiedPane: pane.id });
    expect((delta.o as { guests: unknown[] }).guests).toEqual([line]);
    expect(line.ownScale).toBe(true);
    expect(moveLine(ws, cvdHosts(ws, title, 'main'), line.id, 'new')).not.toBeNull();
  });

  it('a new pane is not offered for the only line of a CVD pane', () => {
    const ws = defaultTab();
    const pane = ws.panes.find((p) => p.kind === 'cvd')!;
    pane.o = { cvds: [paneCvds(pane, ws)[0]!] };
    const id = ((pane.o as Record<string, unknown>).cvds as { id: string }[])[0]!.id;
    expect(moveLine(ws, cvdHosts(ws, title, 'main'), id, 'new')).toBeNull();
    expect(removeLine(ws, cvdHosts(ws, title, 'main'), id)).toEqual({ touched: [], emptiedPane: pane.id });
  });

  it('labels several CVD panes by number', () => {
    const ws = defaultTab();
    ws.panes.push({ id: 'p2', kind: 'cvd', h: 120 });
    expect(cvdHosts(ws, title, 'BTCUSDT · 5m').map((h) => h.label)).toEqual(['BTCUSDT · 5m', 'CVD 1', 'delta', 'CVD 2']);
  });

  it.each([
    [0, 'Keep at least one market'],
    [65536, 'Keep at least one market'],
    [Number.NaN, 'Keep at least one market'],
    [1, null],
  ])('mask %s: %s', (mask, want) => {
    expect(maskError(mask)).toBe(want);
  });
});

describe('the CVD line menu', () => {
  const labels = (items: ReturnType<typeof cvdLineMenu>) => items.map((i) => [i.label, (i.sub ?? []).map((s) => s.label)]);

  it('a line of the main chart moves to the panes or a new one and pins to the price scale', () => {
    const ws = defaultTab();
    const line = newCvdLine('perp');
    ws.mainCvds = [line];
    const moved: string[] = [];
    const items = cvdLineMenu(cvdHosts(ws, title, 'main'), line, { move: (to) => moved.push(to), pin: () => {} });
    expect(labels(items)).toEqual([
      ['Move to', ['CVD', 'delta', 'New pane']],
      ['Pin to scale', ['✓ Price scale', 'Own scale (fitted separately)']],
    ]);
    items[0]!.sub![2]!.fn!();
    expect(moved).toEqual(['new']);
  });

  it('the only line of a CVD pane is not offered a new pane; its own scale is marked', () => {
    const ws = defaultTab();
    const pane = ws.panes.find((p) => p.kind === 'cvd')!;
    pane.o = { cvds: [paneCvds(pane, ws)[0]!] };
    const line = paneCvds(pane, ws)[0]!;
    const items = cvdLineMenu(cvdHosts(ws, title, 'BTCUSDT · 5m'), line, { move: () => {}, pin: () => {} });
    expect(labels(items)).toEqual([
      ['Move to', ['BTCUSDT · 5m', 'delta']],
      ['Pin to scale', ['Pane scale', '✓ Own scale (fitted separately)']],
    ]);
  });
});
