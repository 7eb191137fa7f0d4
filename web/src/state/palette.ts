// The colour palette, its three built-in themes, and how the palette reaches the style sheet:
// each key becomes a custom property on the root element, which every style rule and the drawing
// code (through cssColor) read.

export const PALETTE_KEYS = [
  'bg',
  'bg2',
  'bg3',
  'line',
  'text',
  'dim',
  'accent',
  'up',
  'down',
  'deltaPos',
  'deltaNeg',
  'poc',
  'imbBuy',
  'imbSell',
  'cvdAll',
  'cvdPerp',
  'cvdSpot',
  'oi',
  'funding',
  'bubbleBuy',
  'bubbleSell',
  'stress',
  'tagExact',
  'tagDerived',
  'tagApprox',
  'alert',
  'sevHigh',
] as const;

export type PaletteKey = (typeof PALETTE_KEYS)[number];
export type Palette = Record<PaletteKey, string>;

// The labels the Appearance dialog shows beside each swatch.
export const PALETTE_LABELS: Record<PaletteKey, string> = {
  bg: 'Background',
  bg2: 'Panels',
  bg3: 'Controls',
  line: 'Lines / borders',
  text: 'Text',
  dim: 'Dim text',
  accent: 'Accent',
  up: 'Up candle',
  down: 'Down candle',
  deltaPos: 'Delta +',
  deltaNeg: 'Delta −',
  poc: 'POC',
  imbBuy: 'Imbalance (buy)',
  imbSell: 'Imbalance (sell)',
  cvdAll: 'CVD combined',
  cvdPerp: 'CVD perp',
  cvdSpot: 'CVD spot',
  oi: 'Open interest',
  funding: 'Funding',
  bubbleBuy: 'Bubble buy',
  bubbleSell: 'Bubble sell',
  stress: 'Stress score',
  tagExact: 'Tag EXACT',
  tagDerived: 'Tag DERIVED',
  tagApprox: 'Tag APPROX',
  alert: 'Alert state',
  sevHigh: 'Onchain alert: HIGH',
};

export const DARK: Readonly<Palette> = Object.freeze({
  bg: '#0e1116',
  bg2: '#141922',
  bg3: '#1b212c',
  line: '#262e3b',
  text: '#cfd6e4',
  dim: '#7d8799',
  accent: '#4c8dff',
  up: '#2ebd85',
  down: '#f6465d',
  deltaPos: '#2ebd85',
  deltaNeg: '#f6465d',
  poc: '#f0b90b',
  imbBuy: '#2ebd85',
  imbSell: '#f6465d',
  cvdAll: '#9aa4b8',
  cvdPerp: '#f6465d',
  cvdSpot: '#4c8dff',
  oi: '#35c0d8',
  funding: '#ff9f43',
  bubbleBuy: '#2ebd85',
  bubbleSell: '#f6465d',
  stress: '#ff9f43',
  tagExact: '#2ebd85',
  tagDerived: '#4c8dff',
  tagApprox: '#f0b90b',
  alert: '#f0b90b',
  sevHigh: '#b45cff',
});

export const WHITE: Readonly<Palette> = Object.freeze({
  bg: '#ffffff',
  bg2: '#f3f5f8',
  bg3: '#e6eaf0',
  line: '#d3d9e2',
  text: '#1b2230',
  dim: '#6a7587',
  accent: '#2962ff',
  up: '#089981',
  down: '#f23645',
  deltaPos: '#089981',
  deltaNeg: '#f23645',
  poc: '#d98f00',
  imbBuy: '#089981',
  imbSell: '#f23645',
  cvdAll: '#6a7587',
  cvdPerp: '#f23645',
  cvdSpot: '#2962ff',
  oi: '#0097a7',
  funding: '#e67e22',
  bubbleBuy: '#089981',
  bubbleSell: '#f23645',
  stress: '#e67e22',
  tagExact: '#089981',
  tagDerived: '#2962ff',
  tagApprox: '#d98f00',
  alert: '#d98f00',
  sevHigh: '#8a2be2',
});

export const PELLUM: Readonly<Palette> = Object.freeze({
  ...DARK,
  accent: '#aa00ff',
  up: '#ebebeb',
  down: '#606060',
  sevHigh: '#b45cff',
});

export type BuiltinThemeId = 'pellum' | 'dark' | 'light';
export type ThemeId = BuiltinThemeId | 'custom';

// In the order the Appearance dialog lists them.
export const THEMES: readonly { id: ThemeId; label: string; palette?: Readonly<Palette> }[] = [
  { id: 'pellum', label: 'Pellum', palette: PELLUM },
  { id: 'dark', label: 'Dark', palette: DARK },
  { id: 'light', label: 'White', palette: WHITE },
  { id: 'custom', label: 'Custom' },
];

export function themePalette(id: string): Readonly<Palette> | undefined {
  return THEMES.find((t) => t.id === id)?.palette;
}

// A fresh, editable copy of a palette.
export function copyPalette(p: Readonly<Palette>): Palette {
  return { ...p };
}

// "deltaPos" → "--delta-pos"
export function cssVarName(key: string): string {
  return '--' + key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
}

// The built-in theme whose palette equals `p` in every key but sevHigh (letter case ignored),
// first match in the order Pellum, Dark, White.
export function matchingTheme(p: Partial<Record<string, unknown>>): BuiltinThemeId | undefined {
  for (const theme of THEMES) {
    const builtin = theme.palette;
    if (!builtin) continue;
    const same = PALETTE_KEYS.every(
      (k) => k === 'sevHigh' || String(p[k] ?? '').toLowerCase() === builtin[k].toLowerCase(),
    );
    if (same) return theme.id as BuiltinThemeId;
  }
  return undefined;
}

// Values read through cssColor, dropped whenever a palette is applied.
const colorCache = new Map<string, string>();

// Any root element with a style: the document's, or a stand-in in tests.
export interface StyleRoot {
  style: { setProperty(name: string, value: string): void };
}

function documentRoot(): (StyleRoot & Element) | undefined {
  return typeof document === 'undefined' ? undefined : document.documentElement;
}

// Writes every palette key as its custom property on the root element and forgets cached colours.
export function applyPalette(p: Readonly<Palette>, root: StyleRoot | undefined = documentRoot()): void {
  colorCache.clear();
  if (!root) return;
  for (const key of PALETTE_KEYS) root.style.setProperty(cssVarName(key), p[key]);
  // Native controls (scroll bars, drop-downs, date inputs) follow a light or a dark background.
  root.style.setProperty('color-scheme', isLight(p.bg) ? 'light' : 'dark');
}

function isLight(hex: string): boolean {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!m) return false;
  const [r, g, b] = [m[1], m[2], m[3]].map((h) => parseInt(h ?? '0', 16)) as [number, number, number];
  return 0.299 * r + 0.587 * g + 0.114 * b > 150;
}

// The current value of the custom property `--{name}` (name without the dashes), cached until
// the next applyPalette; "#888" when it is not defined.
export function cssColor(name: string): string {
  const cached = colorCache.get(name);
  if (cached !== undefined) return cached;
  const root = documentRoot();
  const value = root ? getComputedStyle(root).getPropertyValue('--' + name).trim() : '';
  const color = value || '#888';
  colorCache.set(name, color);
  return color;
}
