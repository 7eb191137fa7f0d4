// The texts of the main chart's legends, price axis and countdown box. Pure.
import type { Bar } from './bars';

// Each digit as its bold mathematical form (U+1D7EC + d); other characters stay.
export function boldDigits(text: string): string {
  return text.replace(/[0-9]/g, (d) => String.fromCodePoint(0x1d7ec + Number(d)));
}

const NICE = [1, 2, 2.5, 5];

// True when d is 1, 2, 2.5 or 5 times a power of ten.
export function niceSpacing(d: number): boolean {
  if (!(d > 0) || !Number.isFinite(d)) return false;
  const k = Math.floor(Math.log10(d));
  let m = d / 10 ** k;
  if (m >= 9.999999) m /= 10;
  return NICE.some((c) => Math.abs(m - c) < 1e-6);
}

// The power of ten above a label spacing whose multiples are written in bold.
export function boldStep(spacing: number): number {
  return 10 ** (Math.floor(Math.log10(spacing) + 1e-9) + 1);
}

// One axis label: the price with the chart's decimals, in bold when it is a whole multiple of the
// power of ten above the spacing (none while no spacing is known).
export function axisLabel(price: number, precision: number, spacing: number): string {
  const text = price.toFixed(precision);
  if (!(spacing > 0)) return text;
  const q = price / boldStep(spacing);
  return Math.abs(q - Math.round(q)) < 1e-6 ? boldDigits(text) : text;
}

// The price axis marks: the spacing between consecutive marks is remembered while it is a nice one.
export class AxisLabels {
  spacing = 0;

  constructor(private readonly precision: () => number) {}

  format(prices: readonly number[]): string[] {
    if (prices.length >= 2) {
      const d = Math.abs((prices[1] as number) - (prices[0] as number));
      if (niceSpacing(d)) this.spacing = d;
    }
    const p = this.precision();
    return prices.map((x) => axisLabel(x, p, this.spacing));
  }
}

const DAY_MS = 86_400_000;

function two(n: number): string {
  return String(n).padStart(2, '0');
}

// Time left in a bar: "1d 03h" for daily and longer bars with a day or more left, else "3:05:09"
// while hours are left, else "59:05".
export function countdownText(leftSec: number, tfMs: number): string {
  const s = Math.max(0, Math.ceil(leftSec));
  const days = Math.floor(s / 86_400);
  const hours = Math.floor(s / 3600);
  const min = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  if (tfMs >= DAY_MS && s >= 86_400) return `${days}d ${two(Math.floor((s % 86_400) / 3600))}h`;
  if (hours > 0) return `${hours}:${two(min)}:${two(sec)}`;
  return `${two(min)}:${two(sec)}`;
}

// The seconds left to the end of the bar that holds `now`.
export function secondsLeft(barOpenMs: number, tfMs: number, now: number): number {
  return Math.ceil((barOpenMs + tfMs - now) / 1000);
}

// Dark text on a light background, white on a dark one.
export function textOn(color: string): string {
  const m = /^#?([0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return '#ffffff';
  const v = parseInt(m[1] as string, 16);
  const lum = (0.299 * ((v >> 16) & 255) + 0.587 * ((v >> 8) & 255) + 0.114 * (v & 255)) / 255;
  return lum > 0.6 ? '#131722' : '#ffffff';
}

const MINUS = '−';

function signed(v: number, text: string): string {
  return `${v < 0 ? MINUS : '+'}${text}`;
}

// The change against the previous close: "+12.50 (+0.45%)".
export function changeText(close: number, prevClose: number | undefined, precision: number): string {
  if (prevClose === undefined || !(prevClose !== 0)) return '';
  const d = close - prevClose;
  const pct = (d / prevClose) * 100;
  return `${signed(d, Math.abs(d).toFixed(precision))} (${signed(pct, Math.abs(pct).toFixed(2))}%)`;
}

// Volumes of the legend: thousands with two decimals from 1,000, two decimals under 10, else none.
export function volumeText(v: number): string {
  const a = Math.abs(v);
  if (a >= 1000) return `${(v / 1000).toFixed(2)}K`;
  if (a < 10) return v.toFixed(2);
  return v.toFixed(0);
}

// The volume row of a bar: total, taker buy, sell and delta ("—" without taker-buy volume).
export function volumeRow(bar: Pick<Bar, 'volume' | 'tb'> | undefined): { T: string; B: string; S: string; D: string } {
  if (!bar) return { T: '—', B: '—', S: '—', D: '—' };
  const T = volumeText(bar.volume);
  if (!(bar.tb > 0)) return { T, B: '—', S: '—', D: '—' };
  const sell = bar.volume - bar.tb;
  return { T, B: volumeText(bar.tb), S: volumeText(sell), D: volumeText(bar.tb - sell) };
}

// A CVD line's last value: B and M with two decimals, K with one.
export function cvdValueText(v: number): string {
  const a = Math.abs(v);
  if (a >= 1e9) return `${(v / 1e9).toFixed(2)}B`;
  if (a >= 1e6) return `${(v / 1e6).toFixed(2)}M`;
  if (a >= 1e3) return `${(v / 1e3).toFixed(1)}K`;
  return v.toFixed(0);
}

// The short form of sizes and sums in legends: "M" from a million, "K" from a thousand.
export function shortNum(v: number, decimals = 2): string {
  const a = Math.abs(v);
  if (a >= 1e6) return `${(v / 1e6).toFixed(decimals)}M`;
  if (a >= 1e3) return `${(v / 1e3).toFixed(decimals)}K`;
  return v.toFixed(decimals);
}

// The legend's value text: B, M or K with two decimals from 1e9, 1e6 and 1e4, one decimal from 100,
// else three.
export function legendNumber(v: number): string {
  const ax = Math.abs(v);
  if (ax >= 1e9) return `${(v / 1e9).toFixed(2)}B`;
  if (ax >= 1e6) return `${(v / 1e6).toFixed(2)}M`;
  if (ax >= 1e4) return `${(v / 1e3).toFixed(2)}K`;
  if (ax >= 100) return v.toFixed(1);
  return v.toFixed(3);
}
