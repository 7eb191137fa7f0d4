// The volume profiles and TPO letters of the overlay's pass. A session (or the visible range) that
// lies inside the trade buffer is drawn from the backend's exact profile of the tab's venue scope
// and row size; one that starts before the buffer keeps the estimate from the candles, and its POC
// label says so.
import { withAlpha } from '../../kit';
import { cssColor } from '../../state';
import type { Bar } from '../core/bars';
import type { FlatCanvas } from '../core/kept_drawing';
import { stepPx } from '../core/price_map';
import { MONO, RectBatch, num, visibleIndexes } from './canvas';
import { KeptBySpan } from './kept_by_span';
import { ExactAnswer, exactRowLow, readProfile, readTpoSessions, type ExactProfile, type ExactTpo, type ProfileApi } from './exact_profiles';
import { profileRowTicks, sessionsOf, tpoProfile, volumeProfile, type ProfileRow, type Session, type TpoProfile, TPO_LETTERS } from './profile';

const TPO_HUES = [0, 30, 55, 95, 140, 170, 195, 220, 250, 280, 310, 335];
// The letters' colours, hsl(hue, 55 %, 52 %), drawn at the value-area opacity.
const TPO_COLORS = TPO_HUES.map((h) => `hsl(${h}, 55%, 52%)`);
// The exact profiles of the live session are asked again this often.
const EXACT_REFRESH_MS = 5000;
export const ESTIMATE_NOTE = 'candle est.';

// What the profiles read of the chart view.
export interface ProfileSource {
  readonly symbol: string;
  readonly ws: {
    mode: string;
    mask: number;
    vpMode?: unknown;
    vpVa?: unknown;
    vpWidth?: unknown;
    vpPlacement?: unknown;
    vpSplit?: unknown;
    vpRowMult?: unknown;
    so?: unknown;
  };
  readonly candles: readonly Bar[];
  readonly tfMs: number;
  readonly tick: number;
  readonly precision: number;
  readonly sessionOffsetMs: number;
  readonly bufferStart: number;
  readonly api?: Partial<ProfileApi> | undefined;
  visibleRange(): { from: number; to: number } | null;
  timeToX(ms: number): number | null;
  now(): number;
}

// One pass's canvas and price scale.
export interface ProfilePass {
  ctx: FlatCanvas;
  y: (price: number) => number;
  anchor: number;
  plot: { width: number; height: number };
}

// A profile ready to draw: its rows, the lowest price of a row, the row height in price.
interface Drawn {
  rows: ProfileRow[];
  poc: number;
  vah: number;
  val: number;
  low: (g: number) => number;
  rs: number;
  estimate: boolean;
}

export class ProfileLayer {
  private readonly exactVp: ExactAnswer<ExactProfile[]>;
  private readonly exactTpo: ExactAnswer<ExactTpo[]>;
  // The candle estimates of the last pass by span start: working one out walks every bar over
  // every row, and a redraw over the same bars asks for the same again.
  private vpKept = new KeptBySpan<Drawn | null>();
  private tpoKept = new KeptBySpan<TpoProfile | null>();

  constructor(
    private readonly src: ProfileSource,
    redraw: () => void,
  ) {
    this.exactVp = new ExactAnswer(redraw);
    this.exactTpo = new ExactAnswer(redraw);
  }

  drawProfiles(pass: ProfilePass): void {
    const s = this.src;
    const { ctx, plot } = pass;
    const rows = this.rowTicks(pass);
    const rs = rows * s.tick;
    if (!(rs > 0)) return;
    const va = num(s.ws.vpVa, 70);
    const maxW = num(s.ws.vpWidth, 160);
    const left = s.ws.vpPlacement === 'left';
    const split = s.ws.vpSplit !== false;
    const so = this.so();
    const up = color('up', so.vpUp);
    const down = color('down', so.vpDown);
    const line = color('accent', so.vpLine);
    const visible = s.ws.vpMode === 'visible';
    const parts: { bars: readonly Bar[]; start: number; end: number; x0: number; x1: number; w: number }[] = [];
    if (visible) {
      const idx = visibleIndexes(this.src);
      if (!idx) return;
      const bars = s.candles.slice(idx[0], idx[1] + 1);
      parts.push({ bars, start: (bars[0] as Bar).time * 1000, end: (bars[bars.length - 1] as Bar).time * 1000 + s.tfMs, x0: 0, x1: plot.width, w: maxW });
    } else {
      for (const sess of this.sessionsInView()) {
        const a = s.timeToX(sess.start);
        const b = s.timeToX(sess.end);
        if (a === null || b === null || b < 0 || a > plot.width) continue;
        parts.push({ bars: sess.bars, start: sess.start, end: sess.end, x0: a, x1: b, w: Math.max(30, Math.min(maxW, 0.6 * (b - a))) });
      }
    }
    const exact = this.exactProfiles(parts, rows, va, visible);
    const styles = {
      downIn: withAlpha(down, 0.5),
      downOut: withAlpha(down, 0.22),
      upIn: withAlpha(up, 0.5),
      upOut: withAlpha(up, 0.22),
      lineIn: withAlpha(line, 0.5),
      lineOut: withAlpha(line, 0.22),
    };
    ctx.font = `10px ${MONO}`;
    this.vpKept.pass();
    for (const part of parts) {
      const p = exact.get(part.start) ?? this.vpKept.get(part.start, part.bars, [rs, va], () => estimateVp(part.bars, rs, va));
      if (!p) continue;
      const edge = visible ? (left ? 0 : plot.width) : left ? Math.max(0, part.x0) : Math.min(plot.width, part.x1);
      const dir = left ? 1 : -1;
      const maxTotal = Math.max(...p.rows.map((r) => r.bid + r.ask));
      if (!(maxTotal > 0)) continue;
      // The rows' rectangles gathered per style and each list filled with its style set once
      // (a style is parsed when set); no two of them overlap, so the order does not show.
      const fills = new Map<string, number[]>();
      const put = (style: string, x: number, y: number, w: number, h: number) => {
        let list = fills.get(style);
        if (!list) fills.set(style, (list = []));
        list.push(x, y, w, h);
      };
      for (const r of p.rows) {
        const yTop = pass.y(p.low(r.g) + p.rs);
        const yBot = pass.y(p.low(r.g));
        if (!(yBot >= 0) || !(yTop <= plot.height)) continue;
        const h = Math.max(1, Math.abs(yBot - yTop) - 1);
        const len = ((r.bid + r.ask) / maxTotal) * part.w;
        const inVa = r.g >= p.val && r.g <= p.vah;
        if (split) {
          const bidLen = len * (r.bid / (r.bid + r.ask || 1));
          put(inVa ? styles.downIn : styles.downOut, dir > 0 ? edge : edge - bidLen, yTop, bidLen, h);
          put(inVa ? styles.upIn : styles.upOut, dir > 0 ? edge + bidLen : edge - len, yTop, len - bidLen, h);
        } else {
          put(inVa ? styles.lineIn : styles.lineOut, dir > 0 ? edge : edge - len, yTop, len, h);
        }
      }
      for (const [style, list] of fills) {
        ctx.fillStyle = style;
        for (let i = 0; i < list.length; i += 4) ctx.fillRect(list[i] as number, list[i + 1] as number, list[i + 2] as number, list[i + 3] as number);
      }
      const from = visible ? 0 : Math.max(0, part.x0);
      const to = visible ? plot.width : Math.min(plot.width, part.x1);
      this.level(pass, from, to, p.low(p.vah) + p.rs, 'VAH', line, 1, [4, 3]);
      this.level(pass, from, to, p.low(p.val), 'VAL', line, 1, [4, 3]);
      this.level(pass, from, to, p.low(p.poc) + p.rs / 2, 'POC', '#f6465d', 1.5, [], p.estimate ? ESTIMATE_NOTE : '');
    }
  }

  drawTpo(pass: ProfilePass): void {
    const s = this.src;
    const { ctx, plot } = pass;
    const rows = this.rowTicks(pass);
    const rs = rows * s.tick;
    if (!(rs > 0)) return;
    const pocColor = cssColor('poc');
    const sessions = this.sessionsInView();
    const exact = this.exactTpos(sessions, rows);
    this.tpoKept.pass();
    for (const sess of sessions) {
      const a = s.timeToX(sess.start);
      const b = s.timeToX(sess.end);
      if (a === null || b === null || b < 0 || a > plot.width) continue;
      const found = exact.get(sess.start);
      const p: TpoProfile | null = found ? found.tpo : this.tpoKept.get(sess.start, sess.bars, [rs, s.tfMs], () => tpoProfile(sess.bars, rs, s.tfMs));
      if (!p) continue;
      const low = found ? (g: number) => exactRowLow(g, found.group, s.tick) : (g: number) => g * rs;
      const height = found ? found.group * s.tick : rs;
      const sessW = b - a;
      const most = Math.max(...p.rows.map((r) => r.periods.length));
      const rowH = stepPx(pass.y, pass.anchor, height);
      let w = Math.max(2, Math.min(rowH || 10, 16, (0.95 * sessW) / Math.max(1, most)));
      if (w > 5) w -= 1;
      const boxH = Math.max(1, (rowH || 10) - (rowH > 5 ? 1 : 0));
      const letters = w >= 7 && boxH >= 8;
      const boxes = new RectBatch();
      const pocBoxes: [number, number][] = [];
      const glyphs: [string, number, number][] = [];
      for (const r of p.rows) {
        const yTop = pass.y(low(r.g) + height);
        // Only the rows inside the plot are walked.
        if (!(yTop <= plot.height) || yTop + boxH < 0) continue;
        const inVa = r.g >= p.vaLo && r.g <= p.vaHi;
        for (let k = 0; k < r.periods.length; k++) {
          const n = r.periods[k] as number;
          const x = a + k * (w + (w > 4 ? 1 : 0));
          if (x > plot.width) break;
          boxes.add(TPO_COLORS[n % 12] as string, inVa ? 0.85 : 0.5, x, yTop, w, boxH);
          if (r.g === p.poc) pocBoxes.push([x, yTop]);
          if (letters) glyphs.push([TPO_LETTERS[n] ?? '', x + w / 2, yTop + boxH / 2]);
        }
      }
      boxes.fill(ctx);
      ctx.strokeStyle = pocColor;
      ctx.lineWidth = 1.2;
      for (const [x, y] of pocBoxes) ctx.strokeRect(x, y, w, boxH);
      if (glyphs.length) {
        ctx.fillStyle = '#0c0f14';
        ctx.font = `600 ${Math.max(1, Math.min(w, boxH) - 1)}px ${MONO}`;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        for (const [t, x, y] of glyphs) ctx.fillText(t, x, y);
      }
      const right = Math.min(plot.width, b);
      const hi = Math.max(...sess.bars.map((x) => x.high));
      const lo = Math.min(...sess.bars.map((x) => x.low));
      const named = sessW > 90;
      this.tpoLine(pass, a, right, low(p.vaHi) + height, 'VAH', 'rgba(200,205,215,.8)', 1, [], named);
      this.tpoLine(pass, a, right, low(p.vaLo), 'VAL', 'rgba(200,205,215,.8)', 1, [], named);
      this.tpoLine(pass, a, right, low(p.poc) + height / 2, found ? 'POC' : `POC · ${ESTIMATE_NOTE}`, '#ffffff', 1.6, [], named);
      this.tpoLine(pass, a, right, (hi + lo) / 2, 'Mid', 'rgba(246,70,93,.7)', 1, [4, 3], named);
    }
  }

  // ---- exact data ----

  private api(): Partial<ProfileApi> {
    return this.src.api ?? {};
  }

  // Whether a span lies inside the trade buffer.
  private inBuffer(start: number): boolean {
    const b = this.src.bufferStart;
    return b > 0 && start >= b;
  }

  private refreshKey(): number {
    return Math.floor(this.src.now() / EXACT_REFRESH_MS);
  }

  // The exact profiles of the parts inside the buffer, by their start.
  private exactProfiles(parts: readonly { start: number; end: number }[], group: number, va: number, visible: boolean): Map<number, Drawn> {
    const out = new Map<number, Drawn>();
    const s = this.src;
    const api = this.api();
    const inside = parts.filter((p) => this.inBuffer(p.start));
    const first = inside[0];
    const last = inside[inside.length - 1];
    if (!first || !last) return out;
    const key = `${s.symbol}|${visible}|${first.start}|${last.end}|${group}|${s.ws.mask}|${va}|${this.refreshKey()}`;
    const load = visible
      ? api.profile && (() => (api.profile as ProfileApi['profile'])(s.symbol, first.start, last.end, group, s.ws.mask, va).then((r) => listOf([(r as { profile?: unknown })?.profile], first.start)))
      : api.sessionProfiles &&
        (() => (api.sessionProfiles as ProfileApi['sessionProfiles'])(s.symbol, first.start, last.end, 0, group, s.ws.mask, va).then((r) => listOf((r as { profiles?: unknown })?.profiles)));
    if (!load) return out;
    const answer = this.exactVp.get(key, group, load);
    if (!answer) return out;
    for (const p of answer.value) {
      if (!inside.some((x) => x.start === p.start)) continue;
      out.set(p.start, { ...p, low: (g) => exactRowLow(g, answer.group, s.tick), rs: answer.group * s.tick, estimate: false });
    }
    return out;
  }

  private exactTpos(sessions: readonly Session[], group: number): Map<number, { tpo: TpoProfile; group: number }> {
    const out = new Map<number, { tpo: TpoProfile; group: number }>();
    const s = this.src;
    const tpo = this.api().tpo;
    const inside = sessions.filter((x) => this.inBuffer(x.start));
    const first = inside[0];
    const last = inside[inside.length - 1];
    if (!first || !last || !tpo) return out;
    const period = Math.max(s.tfMs, 1_800_000);
    const key = `${s.symbol}|${first.start}|${last.end}|${group}|${s.ws.mask}|${period}|${this.refreshKey()}`;
    const answer = this.exactTpo.get(key, group, () => tpo(s.symbol, first.start, last.end, group, s.ws.mask, period).then(readTpoSessions));
    if (!answer) return out;
    for (const x of answer.value) if (inside.some((y) => y.start === x.start)) out.set(x.start, { tpo: x.tpo, group: answer.group });
    return out;
  }

  // ---- helpers ----

  private rowTicks(pass: ProfilePass): number {
    const s = this.src;
    const target = s.ws.mode === 'tpo' ? 11 : 5;
    return profileRowTicks(stepPx(pass.y, pass.anchor, s.tick), num(s.ws.vpRowMult, 1), target);
  }

  private sessionsInView(): Session[] {
    const idx = visibleIndexes(this.src, 1);
    if (!idx) return [];
    return sessionsOf(this.src.candles.slice(idx[0], idx[1] + 1), this.src.sessionOffsetMs, this.src.tfMs);
  }

  private so(): Record<string, unknown> {
    const so = this.src.ws.so;
    return typeof so === 'object' && so !== null ? (so as Record<string, unknown>) : {};
  }

  // A horizontal line at a price from x0 to x1; answers its y (NaN when off the scale).
  private hline(pass: ProfilePass, x0: number, x1: number, price: number, stroke: string, width: number, dash: number[]): number {
    const y = pass.y(price);
    if (!Number.isFinite(y)) return NaN;
    const ctx = pass.ctx;
    ctx.strokeStyle = stroke;
    ctx.lineWidth = width;
    ctx.setLineDash(dash);
    ctx.beginPath();
    ctx.moveTo(x0, y);
    ctx.lineTo(x1, y);
    ctx.stroke();
    ctx.setLineDash([]);
    return y;
  }

  // A profile level: the line and "{name} {price}" (and a note) at its right end.
  private level(pass: ProfilePass, x0: number, x1: number, price: number, name: string, stroke: string, width: number, dash: number[], note = ''): void {
    const y = this.hline(pass, x0, x1, price, stroke, width, dash);
    if (!Number.isFinite(y)) return;
    const ctx = pass.ctx;
    ctx.fillStyle = stroke;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'alphabetic';
    ctx.fillText(`${name} ${price.toFixed(this.src.precision)}${note ? ` · ${note}` : ''}`, x1 - 4, y - 4);
  }

  private tpoLine(pass: ProfilePass, x0: number, x1: number, price: number, name: string, stroke: string, width: number, dash: number[], named: boolean): void {
    const y = this.hline(pass, x0, x1, price, stroke, width, dash);
    if (!named || !Number.isFinite(y)) return;
    const ctx = pass.ctx;
    ctx.fillStyle = stroke;
    ctx.font = `10px ${MONO}`;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
    ctx.fillText(name, x0 + 3, y - 6);
  }
}

function color(key: string, override?: unknown): string {
  return typeof override === 'string' && override ? override : cssColor(key);
}

function estimateVp(bars: readonly Bar[], rs: number, va: number): Drawn | null {
  const p = volumeProfile(bars, rs, va);
  return p ? { ...p, low: (g) => g * rs, rs, estimate: true } : null;
}

// The profiles of a reply; a profile without its own start takes `start`.
function listOf(raw: unknown, start?: number): ExactProfile[] {
  if (!Array.isArray(raw)) return [];
  const out: ExactProfile[] = [];
  for (const r of raw) {
    const p = readProfile(r);
    if (p) out.push(start !== undefined ? { ...p, start } : p);
  }
  return out;
}
