// The page of a "home" tab: what a New tab can become. Only kinds whose pages exist are offered.
import { brandMark, el, icon } from '../kit';

export interface Choice {
  kind: string;
  name: string;
  description: string;
  icon: string;
}

export const ALL_CHOICES: readonly Choice[] = [
  {
    kind: 'chart',
    name: 'Chart',
    description: 'Order-flow chart: footprint, CVD, delta, open interest, heatmaps, drawings and alerts.',
    icon: 'chart',
  },
  {
    kind: 'scanner',
    name: 'Scanner',
    description: 'Sweep every Binance perpetual for crowded funding, divergence and volume spikes.',
    icon: 'search',
  },
  {
    kind: 'analysis',
    name: 'Analysis',
    description: 'Deep-dive any ticker: positioning, funding, OI, valuation and a plain-English read-out.',
    icon: 'func',
  },
  {
    kind: 'overview',
    name: 'Overview',
    description:
      'Your market dashboard: top movers, funding extremes and a live feed of extreme moves, in a layout you arrange.',
    icon: 'grid',
  },
  {
    kind: 'analyzer',
    name: 'Analyzer',
    description:
      'Find every big fast move of the last days and see what came before it: footprint, CVD, OI, onchain alerts, unlocks.',
    icon: 'bars',
  },
  {
    kind: 'backtest',
    name: 'Backtest',
    description: 'Replay a past moment candle by candle, plan and trade it blind, then review your stats.',
    icon: 'undo',
  },
];

export function chooserPage(offered: (kind: string) => boolean, choose: (kind: string) => void): HTMLElement {
  const cards = ALL_CHOICES.filter((c) => offered(c.kind)).map((c) =>
    el(
      'div',
      {
        class: 'choice',
        tabindex: 0,
        role: 'button',
        'data-kind': c.kind,
        onClick: () => choose(c.kind),
        onKeydown: (e: KeyboardEvent) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            choose(c.kind);
          }
        },
      },
      icon(c.icon, 26),
      el('div', { class: 'choice-name' }, c.name),
      el('div', { class: 'choice-desc' }, c.description),
    ),
  );
  return el(
    'div',
    { class: 'chooser' },
    brandMark(40),
    el('h1', null, 'New tab'),
    el('p', { class: 'dim' }, 'What do you want to open?'),
    el('div', { class: 'choice-grid' }, cards),
  );
}
