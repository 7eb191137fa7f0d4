// The two charts of the Past unlocks card, plain SVG built element by element: the price around the
// last unlocks and into the next one, and price, funding and the long/short ratios over 30 days.
// Every text goes in through textContent, so no coin or recipient name can become markup.
import { el } from '../kit';
import { fmtPrice } from '../overview/format';
import {
  anchorFor,
  dateTicks,
  dayLabel,
  fmtDayMonthUtc,
  FUNDING_DOWN,
  fundingBarWidth,
  gridLabel,
  gridValues,
  legendText,
  MARKET,
  MARKET_HEIGHT,
  marketEnd,
  marketWidth,
  marketX,
  PANELS,
  panelRange,
  panelValueText,
  PATH_BOX,
  pathLines,
  pathRange,
  type CoinView,
  type MarketView,
} from './past_model';

const SVG_NS = 'http://www.w3.org/2000/svg';

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attrs: Record<string, string | number>, text?: string): SVGElementTagNameMap[K] {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  if (text !== undefined) node.textContent = text;
  return node;
}

const f1 = (v: number) => v.toFixed(1);

function chartRoot(width: number, height: number, label: string): SVGSVGElement {
  return svg('svg', {
    class: 'uh-svg',
    viewBox: `0 0 ${width} ${height}`,
    width,
    height,
    role: 'img',
    'aria-label': label,
    preserveAspectRatio: 'xMinYMin meet',
  });
}

export function pathsChart(v: CoinView): HTMLElement {
  const lines = pathLines(v);
  if (!lines.some((l) => l.pts.length > 0)) {
    const text = v.symbol ? 'No price history from Binance yet.' : `${v.coin} has no Binance futures contract, so there is no price history here.`;
    return el('div', { class: 'ow-empty uh-nochart' }, text);
  }
  const B = PATH_BOX;
  const { lo, hi } = pathRange(lines);
  const x = (d: number) => B.left + ((d - B.x0) / (B.x1 - B.x0)) * (B.w - B.left - B.right);
  const y = (p: number) => B.top + ((hi - p) / (hi - lo)) * (B.h - B.top - B.bottom);
  const root = chartRoot(B.w, B.h, 'Price around past unlocks');
  root.removeAttribute('width');
  root.removeAttribute('height');
  for (const g of gridValues(lo, hi)) {
    root.append(svg('line', { class: g === 0 ? 'uh-grid zero' : 'uh-grid', x1: B.left, x2: B.w - B.right, y1: f1(y(g)), y2: f1(y(g)) }));
    root.append(svg('text', { class: 'uh-ax', x: B.left - 4, y: f1(y(g) + 3), 'text-anchor': 'end' }, gridLabel(g)));
  }
  for (const d of [-14, -7, 0, 7, 14]) {
    root.append(svg('text', { class: 'uh-ax', x: f1(x(d)), y: B.h - 8, 'text-anchor': 'middle' }, dayLabel(d)));
  }
  root.append(svg('line', { class: 'uh-unlock', x1: f1(x(0)), x2: f1(x(0)), y1: B.top, y2: B.h - B.bottom }));
  for (const l of lines) {
    if (!l.pts.length) continue;
    const attrs: Record<string, string | number> = {
      class: 'uh-line',
      fill: 'none',
      stroke: l.colour,
      'stroke-width': l.width,
      points: l.pts.map(([d, p]) => `${f1(x(d))},${f1(y(p))}`).join(' '),
    };
    if (l.dash) attrs['stroke-dasharray'] = l.dash;
    root.append(svg('polyline', attrs));
  }
  const legend = el(
    'div',
    { class: 'uh-legend' },
    ...lines.map((l) =>
      el(
        'span',
        { class: 'uh-leg' },
        el('i', { class: 'uh-swatch', style: { background: l.colour } }),
        el('b', {}, l.label),
        ` ${legendText(l)}`,
      ),
    ),
  );
  return el('div', { class: 'uh-paths' }, root, legend);
}

export function marketChart(v: MarketView, coin: string, areaWidth: number): HTMLElement {
  if (!v.symbol) return el('div', { class: 'ow-empty' }, `${coin} has no Binance futures contract.`);
  const width = marketWidth(areaWidth);
  const end = marketEnd(v);
  const x = marketX(v, end, width);
  const plot = width - MARKET.left - MARKET.right;
  const right = width - MARKET.right;
  const root = chartRoot(width, MARKET_HEIGHT + 14, 'Price, funding and long/short ratios');
  PANELS.forEach((spec, i) => {
    const top = MARKET.top + i * (MARKET.panel + MARKET.gap);
    const bottom = top + MARKET.panel;
    const pts = (v[spec.key] ?? []).filter((p) => p[0] >= v.from && Number.isFinite(p[1]));
    const r = panelRange(
      pts.map((p) => p[1]),
      spec.ref,
    );
    const y = (val: number) => bottom - ((val - r.drawLo) / (r.drawHi - r.drawLo)) * MARKET.panel;
    root.append(svg('text', { class: 'uh-plabel', x: MARKET.left, y: top - 5 }, spec.label));
    const last = pts[pts.length - 1];
    if (last) root.append(svg('text', { class: 'uh-plast', x: right, y: top - 5, 'text-anchor': 'end' }, panelValueText(spec.key, last[1], fmtPrice)));
    root.append(svg('rect', { class: 'uh-pbox', x: MARKET.left, y: top, width: plot, height: MARKET.panel }));
    root.append(svg('text', { class: 'uh-ax', x: right + 4, y: top + 8 }, panelValueText(spec.key, r.hi, fmtPrice)));
    root.append(svg('text', { class: 'uh-ax', x: right + 4, y: bottom }, panelValueText(spec.key, r.lo, fmtPrice)));
    if (spec.ref !== null) root.append(svg('line', { class: 'uh-grid zero', x1: MARKET.left, x2: right, y1: f1(y(spec.ref)), y2: f1(y(spec.ref)) }));
    if (!pts.length) {
      root.append(svg('text', { class: 'uh-ax', x: MARKET.left + plot / 2, y: top + MARKET.panel / 2 + 3, 'text-anchor': 'middle' }, 'no data'));
      return;
    }
    if (spec.key === 'funding') {
      const w = fundingBarWidth(plot, pts.length);
      const zero = y(0);
      for (const [t, val] of pts) {
        const h = Math.max(0.8, Math.abs(y(val) - zero));
        root.append(
          svg('rect', {
            class: 'uh-bar',
            x: f1(x(t) - w / 2),
            y: f1(val >= 0 ? zero - h : zero),
            width: f1(w),
            height: f1(h),
            fill: val >= 0 ? spec.colour : FUNDING_DOWN,
          }),
        );
      }
      return;
    }
    root.append(
      svg('polyline', {
        class: 'uh-line',
        fill: 'none',
        stroke: spec.colour,
        'stroke-width': 1.6,
        points: pts.map(([t, val]) => `${f1(x(t))},${f1(y(val))}`).join(' '),
      }),
    );
  });
  const first = MARKET.top;
  const lastBottom = MARKET.top + 3 * (MARKET.panel + MARKET.gap) + MARKET.panel;
  const mark = (t: number, cls: string, label: string | null) => {
    const at = x(t);
    root.append(svg('line', { class: cls, x1: f1(at), x2: f1(at), y1: first, y2: lastBottom }));
    if (label) root.append(svg('text', { class: 'uh-ax uh-ulab', x: f1(at), y: lastBottom + 12, 'text-anchor': anchorFor(at, width) }, label));
  };
  for (const t of v.unlocks) mark(t, 'uh-unlock', 'unlock');
  if (v.next !== null && v.next <= end) mark(v.next, 'uh-unlock', 'next unlock');
  if (end > v.now) mark(v.now, 'uh-now', null);
  for (const t of dateTicks(v.from, end)) {
    root.append(svg('text', { class: 'uh-ax', x: f1(x(t)), y: MARKET_HEIGHT + 10, 'text-anchor': 'middle' }, fmtDayMonthUtc(t)));
  }
  return el('div', { class: 'uh-market-chart' }, root);
}
