// The six dock widgets beside the chart, created once when the page starts and registered with
// the dock. The frame feeds them through the returned handle: the symbol after each chart load,
// every "flow" event, every health snapshot and every tab switch.
import type { DockLayout } from '../frame/dock';
import { hooks } from '../frame/hooks';
import { DomLadder } from './dom';
import { OnchainPanel } from '../onchain/panel';
import { SignalsList } from './signals_list';
import { MarketData } from './stats';
import { ensureDockStyles } from './style';
import { Tape } from './tape';
import { Watchlist } from './watchlist';
import type { Snapshot } from './watch_model';

export interface DockWidgets {
  watch: Watchlist;
  tape: Tape;
  dom: DomLadder;
  stats: MarketData;
  signals: SignalsList;
  onchain: OnchainPanel;
  // After a chart tab's first load: its symbol, the tick size of its add_symbol reply and the
  // chart's price decimals.
  chartLoaded(symbol: string, tick: number, decimals: number): void;
  onFlow(payload: unknown): void;
  onHealth(snap: unknown): void;
  onTabSwitch(): void;
}

export function installDockWidgets(dock: DockLayout, switchSymbol: (symbol: string) => void): DockWidgets {
  ensureDockStyles();
  const watch = new Watchlist(switchSymbol);
  const tape = new Tape();
  const dom = new DomLadder();
  const stats = new MarketData();
  const signals = new SignalsList();
  const onchain = new OnchainPanel();
  dock.register({ id: 'watch', title: 'Watchlist', icon: 'star', el: watch.el });
  dock.register({ id: 'tape', title: 'Tape', icon: 'tape', el: tape.el, onShow: () => (tape.dirty = true) });
  dock.register({ id: 'dom', title: 'DOM', icon: 'list', el: dom.el });
  dock.register({ id: 'stats', title: 'Market data', icon: 'chart', el: stats.el, onShow: () => stats.show() });
  dock.register({ id: 'signals', title: 'Footprint signals', icon: 'ctype_fp', el: signals.el, onShow: () => signals.render() });
  dock.register({ id: 'onchain', title: 'Onchain', icon: 'layers', el: onchain.el, onShow: () => onchain.show() });
  hooks.refreshWatchlist = () => watch.refresh();
  hooks.domSetLast = (price: number) => dom.setLast(price);
  return {
    watch,
    tape,
    dom,
    stats,
    signals,
    onchain,
    chartLoaded(symbol, tick, decimals) {
      void tape.setSymbol(symbol, decimals);
      dom.setSymbol(symbol, tick, decimals);
      stats.setSymbol(symbol);
      onchain.setSymbol(symbol);
      watch.refresh();
    },
    onFlow: (payload) => tape.onFlow(payload),
    onHealth(snap) {
      if (typeof snap === 'object' && snap !== null) watch.setSnap(snap as Snapshot);
    },
    onTabSwitch: () => watch.render(),
  };
}
