// The brand: the mark (a candle knocked out of a rounded tile, with a four-pointed star cut into
// its corner), the word "tarnwick" in the wordmark font, and the two side by side.
import { el } from './el';

const SVG_NS = 'http://www.w3.org/2000/svg';
export const STAR_COLOR = '#4C8DFF';

let maskCounter = 0;

function svgNode(tag: string, attrs: Record<string, string | number>): SVGElement {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

// A four-pointed star with slightly full sides, centred at (cx, cy) with points at radius r.
export function starPath(cx: number, cy: number, r: number): string {
  const k = r * 0.16;
  return (
    `M${cx} ${cy - r}Q${cx + k} ${cy - k} ${cx + r} ${cy}` +
    `Q${cx + k} ${cy + k} ${cx} ${cy + r}` +
    `Q${cx - k} ${cy + k} ${cx - r} ${cy}` +
    `Q${cx - k} ${cy - k} ${cx} ${cy - r}Z`
  );
}

export function brandMark(size: number): SVGSVGElement {
  const id = `tw-cut-${maskCounter++}`;
  const svg = svgNode('svg', {
    class: 'tw-mark',
    width: size,
    height: size,
    viewBox: '0 0 32 32',
    'aria-hidden': 'true',
  }) as SVGSVGElement;
  const mask = svgNode('mask', { id, maskUnits: 'userSpaceOnUse', x: 0, y: 0, width: 32, height: 32 });
  mask.append(
    svgNode('rect', { x: 0, y: 0, width: 32, height: 32, fill: '#fff' }),
    // The candle: wick and body.
    svgNode('rect', { x: 13, y: 8.5, width: 2.4, height: 16, rx: 1.2, fill: '#000' }),
    svgNode('rect', { x: 9.8, y: 12, width: 8.8, height: 9, rx: 1.6, fill: '#000' }),
    // Room around the star.
    svgNode('path', { d: starPath(25.5, 6.5, 8.6), fill: '#000' }),
  );
  const defs = svgNode('defs', {});
  defs.append(mask);
  svg.append(
    defs,
    svgNode('rect', { x: 2, y: 4, width: 24.5, height: 25, rx: 6.5, fill: 'currentColor', mask: `url(#${id})` }),
    svgNode('path', { d: starPath(25.5, 6.5, 5.6), fill: STAR_COLOR }),
  );
  return svg;
}

function star(sizeEm: number): SVGSVGElement {
  const svg = svgNode('svg', {
    class: 'tw-star',
    viewBox: '0 0 20 20',
    'aria-hidden': 'true',
  }) as SVGSVGElement;
  svg.style.width = `${sizeEm}em`;
  svg.style.height = `${sizeEm}em`;
  svg.append(svgNode('path', { d: starPath(10, 10, 10), fill: STAR_COLOR }));
  return svg;
}

export function wordMark(size: number): HTMLElement {
  return el('span', { class: 'tw-word', style: { fontSize: `${size}px` } }, 'tarnwick', star(0.38));
}

export function brandLockup(size: number): HTMLElement {
  return el(
    'span',
    { class: 'tw-lockup', role: 'img', 'aria-label': 'Tarnwick', style: { fontSize: `${size}px` } },
    brandMark(Math.round(size * 1.5)),
    wordMark(size),
  );
}
