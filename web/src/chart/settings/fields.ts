// The fields and notes of the study settings dialogs, by catalogue name, and which section a field
// goes to.
import type { Field } from './form';

export const BOOK_NOTE =
  'Live Binance USDT-M perp depth (public stream, no key). Only a rolling window (≤30 min) is kept in memory, bucketed by price; it starts recording when the study is added. Resting orders can be pulled or spoofed — this is not traded volume.';
export const LIQS_NOTE =
  'Binance forceOrder stream: the exchange sends at most one liquidation per symbol per second, so totals are a sample, not every event. Events are recorded from app start (kept 3 days).';
export const LIQ_HEAT_NOTE =
  'ESTIMATE only. There is no free feed of real resting liquidation levels on CEXes. Each increase in Binance open interest is assumed to open positions at that bar\'s typical price, split 50/50 long/short across the chosen leverage buckets (weights 15/30/30/15/10%); a level disappears when price trades through it, and shrinks when OI falls. Other services model leverage differently, so their heatmaps will not match this one.';
export const BAR_STATS_NOTE =
  'Per-bar numbers come from the tick buffer (all selected venues); outside it only the exchange kline totals (buy/sell/delta) are shown.';

export const COLOURS_RESET = 'Colours reset to the theme';

const SHARED_BOOK: Field[] = [
  { key: 'obRange', label: 'Book range ± % of price (shared)', type: 'number', min: 0.5, max: 10, step: 0.5 },
  { key: 'obBucket', label: 'Price bucket, ticks (0 = auto, shared)', type: 'number', min: 0 },
];

export type StudyEffect = 'book' | 'liqs' | 'liqHeat' | 'barStats';

export interface StudyDialogDef {
  fields: Field[];
  note?: string;
  effect: StudyEffect;
}

export const STUDY_DIALOGS: Readonly<Record<string, StudyDialogDef>> = {
  'Order Book Heatmap': {
    effect: 'book',
    note: BOOK_NOTE,
    fields: [
      { key: 'heatWindow', label: 'Window (minutes, max 30)', type: 'number', min: 1, max: 30 },
      {
        key: 'heatRamp',
        label: 'Colour ramp',
        type: 'select',
        options: [
          ['hue', 'Bid / ask hues'],
          ['thermal', 'Thermal'],
        ],
      },
      { key: 'heatBid', label: 'Bid hue', type: 'color', theme: '#2ebd85' },
      { key: 'heatAsk', label: 'Ask hue', type: 'color', theme: '#f6465d' },
      { key: 'heatOpacity', label: 'Opacity', type: 'number', min: 0.1, max: 1, step: 0.05 },
      ...SHARED_BOOK,
    ],
  },
  'OB Depth': {
    effect: 'book',
    note: BOOK_NOTE,
    fields: [
      {
        key: 'depthMode',
        label: 'Display',
        type: 'select',
        options: [
          ['ladder', 'Ladder (top N levels)'],
          ['curve', 'Cumulative curve'],
        ],
      },
      { key: 'depthLevels', label: 'Levels per side (ladder)', type: 'number', min: 3, max: 30 },
      { key: 'depthGroup', label: 'Group levels ×', type: 'number', min: 1, max: 50 },
      { key: 'depthWidth', label: 'Width (px)', type: 'number', min: 80, max: 400 },
      ...SHARED_BOOK,
    ],
  },
  'OB Profile': {
    effect: 'book',
    note: BOOK_NOTE,
    fields: [
      { key: 'profWidth', label: 'Max width (px)', type: 'number', min: 40, max: 500 },
      { key: 'profBid', label: 'Bid colour', type: 'color', theme: '#2ebd85' },
      { key: 'profAsk', label: 'Ask colour', type: 'color', theme: '#f6465d' },
      { key: 'profOpacity', label: 'Opacity', type: 'number', min: 0.1, max: 1, step: 0.05 },
      ...SHARED_BOOK,
    ],
  },
  'Liquidations (sampled)': {
    effect: 'liqs',
    note: LIQS_NOTE,
    fields: [
      { key: 'liqMin', label: 'Minimum notional (USD)', type: 'number', min: 1000, step: 5000 },
      { key: 'liqScale', label: 'Marker size ×', type: 'number', min: 0.3, max: 4, step: 0.1 },
      { key: 'liqLong', label: 'Long liquidated colour', type: 'color', theme: '#f6465d' },
      { key: 'liqShort', label: 'Short liquidated colour', type: 'color', theme: '#2ebd85' },
      { key: 'liqFeed', label: 'Show scrolling feed', type: 'bool' },
      { key: 'liqHours', label: 'History (hours, max 72)', type: 'number', min: 1, max: 72 },
    ],
  },
  'Liquidation Heatmap (estimate)': {
    effect: 'liqHeat',
    note: LIQ_HEAT_NOTE,
    fields: [
      { key: 'lev5', label: '5× bucket', type: 'bool' },
      { key: 'lev10', label: '10× bucket', type: 'bool' },
      { key: 'lev25', label: '25× bucket', type: 'bool' },
      { key: 'lev50', label: '50× bucket', type: 'bool' },
      { key: 'lev100', label: '100× bucket', type: 'bool' },
      { key: 'lhMmr', label: 'Maintenance margin %', type: 'number', min: 0, max: 5, step: 0.1 },
      { key: 'lhDays', label: 'OI lookback (days)', type: 'number', min: 1, max: 30 },
      { key: 'lhOpacity', label: 'Opacity', type: 'number', min: 0.1, max: 1, step: 0.05 },
      { key: 'lhLong', label: 'Long liq levels colour', type: 'color', theme: '#ff7a45' },
      { key: 'lhShort', label: 'Short liq levels colour', type: 'color', theme: '#36cfc9' },
    ],
  },
  'Bar Stats': {
    effect: 'barStats',
    note: BAR_STATS_NOTE,
    fields: [
      { key: 'bsOhlc', label: 'OHLC', type: 'bool' },
      { key: 'bsVol', label: 'Total volume', type: 'bool' },
      { key: 'bsBuySell', label: 'Buy / sell volume', type: 'bool' },
      { key: 'bsDelta', label: 'Delta', type: 'bool' },
      { key: 'bsCount', label: 'Trade count', type: 'bool' },
      { key: 'bsAvg', label: 'Average trade size', type: 'bool' },
      { key: 'bsMax', label: 'Largest trade', type: 'bool' },
    ],
  },
};

const STYLE_WORDS = /colou?r|opacity|width|font|alpha|intensity/i;

export function isStyleField(f: Field): boolean {
  return f.type === 'color' || STYLE_WORDS.test(f.label);
}

export const LINE_STYLES: readonly (readonly [string, string])[] = [
  ['dashed', 'Dashed'],
  ['dotted', 'Dotted'],
  ['solid', 'Solid'],
];

export const ALERTS_CHART_NOTE =
  'Price alerts are draggable: drag a line to move it (the alert is re-armed at the new price) or click / tap × to delete it. Create one with the + next to the cursor price, from the Alert button, or by right-clicking the chart (desktop).';
