import { describe, expect, it } from 'vitest';
import { defaultTab, type TabRecord } from '../state';
import { closeTab, moveTab, newHomeTab, renamedTo, setTabKind, templateTab } from './tab_list';

function tabs(...kinds: (string | undefined)[]) {
  const list: TabRecord[] = kinds.map((k, i) => {
    const t = defaultTab(`S${i}USDT`);
    if (k) t.kind = k;
    return t;
  });
  return { tabs: list, active: list[0]?.id ?? '' };
}
const ids = (s: { tabs: TabRecord[] }) => s.tabs.map((t) => t.symbol);

describe('tab list', () => {
  it('never closes the last tab', () => {
    const s = tabs(undefined);
    expect(closeTab(s, s.active)).toEqual({ closed: false, activeChanged: false });
    expect(s.tabs).toHaveLength(1);
  });

  it.each([
    [0, 'S1USDT'],
    [2, 'S1USDT'],
  ])('closing the active tab at %i activates %s', (at, next) => {
    const s = tabs(undefined, undefined, undefined);
    s.active = s.tabs[at]!.id;
    expect(closeTab(s, s.active).activeChanged).toBe(true);
    expect(s.tabs.find((t) => t.id === s.active)?.symbol).toBe(next);
  });

  it.each([
    [0, 2, ['S1USDT', 'S2USDT', 'S0USDT']],
    [2, 0, ['S2USDT', 'S0USDT', 'S1USDT']],
    [1, 1, ['S0USDT', 'S1USDT', 'S2USDT']],
  ])('moving %i onto %i', (from, to, want) => {
    const s = tabs(undefined, undefined, undefined);
    moveTab(s, s.tabs[from]!.id, s.tabs[to]!.id);
    expect(ids(s)).toEqual(want);
  });

  it('a second Backtest removes the New tab and shows the existing one', () => {
    const s = tabs('backtest', 'home');
    s.active = s.tabs[1]!.id;
    const existing = s.tabs[0]!.id;
    setTabKind(s, s.active, 'backtest');
    expect(s.tabs).toHaveLength(1);
    expect(s.active).toBe(existing);
  });

  it('a chart takes its symbol as name, a tool its display name', () => {
    const s = tabs('home', 'home');
    setTabKind(s, s.tabs[0]!.id, 'chart');
    setTabKind(s, s.tabs[1]!.id, 'scanner');
    expect(s.tabs.map((t) => t.name)).toEqual(['S0USDT', 'Scanner']);
  });

  it('the template is the active chart, else the last chart, else a default BTCUSDT', () => {
    const s = tabs(undefined, 'chart', 'scanner');
    s.active = s.tabs[2]!.id;
    expect(templateTab(s).symbol).toBe('S1USDT');
    const none = tabs('scanner');
    expect(templateTab(none).symbol).toBe('BTCUSDT');
    const fresh = newHomeTab(s);
    expect([fresh.kind, fresh.name, fresh.symbol, fresh.drawings]).toEqual(['home', 'New tab', 'S1USDT', []]);
    expect(fresh.id).not.toBe(s.tabs[1]!.id);
  });

  it('renaming to blanks gives the symbol', () => {
    const t = defaultTab('ETHUSDT');
    expect(renamedTo(t, '   ')).toBe('ETHUSDT');
    expect(renamedTo(t, ' Mine ')).toBe('Mine');
  });
});
