// Remote mode's start: the connection bar goes in before the page loads its state, so the loading's
// command calls wait in the queue until the page is online.
import { backendApi, wholeMinutes } from '../backend';
import { hooks } from '../frame/hooks';
import { activeTab, appState } from '../state';
import type { RemoteLink } from './link';
import { installLinkBar } from './linkbar';

function number(v: unknown, fallback: number): number {
  const n = typeof v === 'function' ? (v as () => unknown)() : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : fallback;
}

export function installRemoteBar(link: RemoteLink): void {
  installLinkBar(link, {
    chartView: () => {
      const view = hooks.getView?.();
      if (!view) return undefined;
      const tab = activeTab(appState.s);
      return { symbol: tab.symbol, tf_min: wholeMinutes(tab.tfMin), group: number(view.groupTicks, 1), mask: tab.mask };
    },
    setView: (view) => backendApi.setView(view),
    watchlist: () => backendApi.watchlist(),
    refresh: (list) => {
      hooks.refreshWatchlist?.(list);
      const view = hooks.getView?.() as { fetchFootprint?: (force: boolean) => unknown } | undefined;
      view?.fetchFootprint?.(true);
    },
  });
}
