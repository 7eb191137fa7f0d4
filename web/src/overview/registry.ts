// The card registry of the Overview board: the nine card types in their order with title, icon and
// "Open" text, the default cards of a new Overview, and the builders that cards register by type.
// A registry type whose builder is not in this build shows its title bar over an empty body.

export type CardSettings = Record<string, unknown> & { type?: string };
export type Save = () => void;
export interface Card {
  el: HTMLElement;
  destroy: () => void;
}
export type CardBuilder = (settings: CardSettings, save: Save) => Card;

export interface CardType {
  type: string;
  title: string;
  icon: string;
  open: string;
  wide?: boolean;
}

export const CARD_TYPES: readonly CardType[] = [
  { type: 'onchain', title: 'Onchain alerts', icon: 'layers', open: 'All onchain alerts' },
  { type: 'gainers', title: 'Top gainers · 24h', icon: 'up', open: 'All gainers' },
  { type: 'losers', title: 'Top losers · 24h', icon: 'up', open: 'All losers' },
  { type: 'funding', title: 'Funding extremes', icon: 'func', open: 'All funding' },
  { type: 'news', title: 'News', icon: 'list', open: 'All news' },
  { type: 'unlocks', title: 'Token unlocks', icon: 'unlock', open: 'All unlocks', wide: true },
  { type: 'unlockhist', title: 'Past unlocks', icon: 'search', open: 'Open past unlocks', wide: true },
  { type: 'live', title: 'Live feed', icon: 'bell', open: 'Open live feed' },
  { type: 'flush', title: 'Flush bounce', icon: 'warn', open: 'Open flush bounce' },
];

export const DEFAULT_CARDS: readonly string[] = ['onchain', 'news', 'live', 'gainers', 'losers', 'funding', 'unlocks'];

export function cardType(type: unknown): CardType | undefined {
  return CARD_TYPES.find((t) => t.type === type);
}

export function titleOf(type: unknown): string {
  return cardType(type)?.title ?? String(type);
}

export const cardBuilders = new Map<string, CardBuilder>();

// The card of a registry type: its builder's, or an empty body while its feed is not in this build.
export function buildCard(settings: CardSettings, save: Save): Card {
  const builder = cardBuilders.get(String(settings.type));
  if (builder) return builder(settings, save);
  return { el: document.createElement('div'), destroy: () => {} };
}
