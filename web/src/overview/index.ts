// The Overview: its page for tabs of the kind "overview", its cards by type, and the two page hooks
// that open Overview tabs (a card full screen, the past unlocks of one token).
import type { TabRecord } from '../state';
import { overviewPage, newCardId, type Widgets } from './board';
import { flushCard } from './flush_card';
import { liveCard } from './live_card';
import { marketCard } from './market_card';
import { newsCard } from './news_card';
import { onchainCard } from '../onchain/board_card';
import { stores } from './page_stores';
import { cardBuilders, DEFAULT_CARDS, titleOf, type CardSettings } from './registry';
import { installStyle } from './style';
import { unlocksCard } from '../unlocks/card';
import { pastUnlocksCard } from '../unlocks/past';
import { installUnlockStyle } from '../unlocks/style';

export interface OverviewTabs {
  tabs: () => TabRecord[];
  select: (id: string) => void;
  overviewTab: (name: string, widgets: unknown, full?: boolean) => void;
}

export function registerOverview(pages: Map<string, (tab: TabRecord) => { el: HTMLElement; onShow?: () => void }>): void {
  installStyle();
  cardBuilders.set('gainers', (s, save) => marketCard('gainers', s, save));
  cardBuilders.set('losers', (s, save) => marketCard('losers', s, save));
  cardBuilders.set('funding', (s, save) => marketCard('funding', s, save));
  cardBuilders.set('live', liveCard);
  cardBuilders.set('onchain', onchainCard);
  cardBuilders.set('news', newsCard);
  cardBuilders.set('flush', () => flushCard());
  installUnlockStyle();
  cardBuilders.set('unlocks', unlocksCard);
  cardBuilders.set('unlockhist', pastUnlocksCard);
  pages.set('overview', overviewPage);
}

// A card full screen: the open full-screen Overview tab holding a card of its type, or a new one.
export function openFullWidget(frame: OverviewTabs, settings: CardSettings): void {
  const existing = frame.tabs().find((t) => {
    if (t.kind !== 'overview' || t.tool?.full !== true) return false;
    const widgets = (t.tool?.widgets ?? {}) as Widgets;
    return Object.values(widgets).some((w) => w?.type === settings.type);
  });
  if (existing) {
    frame.select(existing.id);
    return;
  }
  frame.overviewTab(titleOf(settings.type), { [newCardId()]: structuredClone(settings) }, true);
}

export function openUnlockHistory(frame: OverviewTabs, slug: string, name: string): void {
  frame.overviewTab(`${name} unlocks`, { [newCardId()]: { type: 'unlockhist', uSlug: slug } });
}

// An Overview tab's page is built the first time the tab is shown, so a restored tab in the
// background would start the on-chain watcher only when the trader looks at it. The watcher starts
// with the card's history read: that read is made at start-up for every tab that holds the card
// (a tab without cards yet gets the default ones, the card among them).
export function startOverviewFeeds(tabs: readonly TabRecord[]): void {
  const holdsOnchain = (t: TabRecord) => {
    if (t.kind !== 'overview') return false;
    const widgets = t.tool?.widgets;
    if (!widgets || typeof widgets !== 'object') return DEFAULT_CARDS.includes('onchain');
    return Object.values(widgets as Widgets).some((w) => w?.type === 'onchain');
  };
  if (tabs.some(holdsOnchain)) stores.onchainStore(() => {});
}
