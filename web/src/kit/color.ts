// Colour texts: six-digit hex (#rrggbb) or "rgba(r, g, b, a)". The empty text means "use the
// theme colour" where a caller allows it.

const FALLBACK = '#888888';

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

function hex2(n: number): string {
  return Math.round(Math.min(255, Math.max(0, n)))
    .toString(16)
    .padStart(2, '0');
}

// rgb(...) or rgba(...), with commas or the blank-and-slash form.
const RGB =
  /^rgba?\(\s*(-?[\d.]+)(?:\s*,\s*|\s+)(-?[\d.]+)(?:\s*,\s*|\s+)(-?[\d.]+)(?:(?:\s*,\s*|\s*\/\s*)(-?[\d.]+)(%?))?\s*\)$/i;

function readRgb(text: string): { hex: string; a: number } | undefined {
  const m = RGB.exec(text.trim());
  if (!m) return undefined;
  const [r, g, b] = [m[1], m[2], m[3]].map(Number) as [number, number, number];
  if (![r, g, b].every(Number.isFinite)) return undefined;
  let a = 1;
  if (m[4] !== undefined) {
    const n = Number(m[4]);
    a = Number.isFinite(n) ? (m[5] ? n / 100 : n) : 1;
  }
  return { hex: '#' + hex2(r) + hex2(g) + hex2(b), a: clamp01(a) };
}

// Six-digit hex of any colour text: #rrggbb unchanged, #rgb doubled, rgb()/rgba() converted;
// anything else #888888.
export function toHex(text: string): string {
  const t = text.trim();
  if (/^#[0-9a-f]{6}$/i.test(t)) return t;
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(t);
  if (short) return '#' + short[1]!.repeat(2) + short[2]!.repeat(2) + short[3]!.repeat(2);
  return readRgb(t)?.hex ?? FALLBACK;
}

// The hex colour and the opacity (0 to 1) of a colour text.
export function parseColor(text: string): { hex: string; a: number } {
  const t = (text ?? '').trim();
  if (!t) return { hex: FALLBACK, a: 1 };
  const long = /^(#[0-9a-f]{6})([0-9a-f]{2})$/i.exec(t);
  if (long) return { hex: long[1]!, a: parseInt(long[2]!, 16) / 255 };
  return readRgb(t) ?? { hex: toHex(t), a: 1 };
}

function rgbOf(hex: string): [number, number, number] {
  const h = toHex(hex).slice(1);
  return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
}

// The colour value of a hex colour at an opacity: the hex itself when opaque, else
// "rgba(r, g, b, a)" with the opacity rounded to two decimals.
export function withAlpha(hex: string, opacity: number): string {
  const a = Math.round(clamp01(Number.isFinite(opacity) ? opacity : 1) * 100) / 100;
  if (a >= 1) return toHex(hex);
  const [r, g, b] = rgbOf(hex);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

// "rgba(r,g,b,a)" for drawing code: the colour at `factor` times its own opacity (3 decimals).
export function rgba(text: string, factor: number): string {
  const { hex, a } = parseColor(text);
  const [r, g, b] = rgbOf(hex);
  const alpha = Math.round(clamp01(factor * a) * 1000) / 1000;
  return `rgba(${r},${g},${b},${alpha})`;
}
