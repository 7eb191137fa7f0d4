// One move of a loaded run in detail: the facts at the start, the price and CVD charts with the move
// shaded, the 10-minute market table, the footprint signals, the on-chain alerts and the unlocks.
// Drawn from the stored move alone; it calls no command. Charts are SVG built node by node.
import { hooks } from '../frame/hooks';
import { el, icon } from '../kit';
import { alertCard } from '../onchain/card';
import type { OnchainAlert } from '../onchain/model';
import { installOnchainStyle } from '../onchain/style';
import {
  BOX_H,
  BOX_W,
  MAIN_KINDS,
  axisLabels,
  clock,
  coinOf,
  dateTime,
  dirClass,
  footprintState,
  fundingPct,
  kindName,
  list,
  money,
  moveBand,
  num,
  obj,
  plain,
  points,
  priceBars,
  priceLine,
  priceTicks,
  priceTitle,
  rowPlace,
  runAlert,
  sideText,
  signedPct,
  sixDigits,
  str,
  trimmedPrice,
  xScale,
  yScale,
  type Obj,
} from './logic';

const SVG = 'http://www.w3.org/2000/svg';

function svg(tag: string, attrs: Record<string, string | number>): SVGElement {
  const node = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

function chartBox(): SVGSVGElement {
  const box = svg('svg', { viewBox: `0 0 ${BOX_W} ${BOX_H}`, preserveAspectRatio: 'none', class: 'an-chart' }) as SVGSVGElement;
  return box;
}

function band(box: SVGSVGElement, move: Obj, t0: number, t1: number, up: boolean): void {
  const b = moveBand(num(move['start']) ?? t0, num(move['end']) ?? t0, t0, t1);
  box.append(svg('rect', { x: b.x.toFixed(1), y: 0, width: b.w.toFixed(1), height: BOX_H, class: up ? 'an-band-up' : 'an-band-down' }));
}

function axis(t0: number, t1: number): HTMLElement {
  return el('div', { class: 'an-axis' }, ...axisLabels(t0, t1).map((l) => el('span', { class: `an-at-${l.anchor}${l.minor ? ' an-minor' : ''}`, style: `left:${l.pct.toFixed(2)}%` }, clock(l.t))));
}

function card(title: string, ...children: (Node | string | null)[]): HTMLElement {
  return el('div', { class: 'tt-card an-dcard' }, el('div', { class: 'an-dtitle' }, title), ...children);
}

function fact(label: string, value: string, cls = ''): HTMLElement {
  return el('div', { class: 'an-fact' }, el('div', { class: 'tt-note' }, label), el('div', { class: cls }, value));
}

export function moveDetail(move: Obj, runId: string, back: () => void): HTMLElement {
  const up = move['dir'] === 'up';
  const symbol = str(move['symbol']);
  const start = num(move['start']) ?? 0;
  const end = num(move['end']) ?? start;
  const t0 = num(move['t0']) ?? start;
  const t1 = num(move['t1']) ?? t0;
  const at = obj(move['at_start']);
  const x = xScale(t0, t1);

  // 2. Heading and facts.
  const mcap = num(at['mcap_now']);
  const heading = el(
    'div',
    { class: 'tt-card' },
    el('div', { class: 'an-dhead' }, el('b', null, coinOf(symbol)), ' ', el('span', { class: up ? 'an-up' : 'an-down' }, signedPct(move['pct'])),
      el('span', { class: 'tt-note' }, ` in ${num(move['minutes']) ?? '–'} min · ${dateTime(start)} · ${trimmedPrice(move['from'])} → ${trimmedPrice(move['to'])}`)),
    el('div', { class: 'an-facts' },
      fact('OI change (30 min before)', signedPct(at['oi_change_pct']), dirClass(at['oi_change_pct'])),
      fact('Funding', fundingPct(at['funding'])),
      fact('Long/short accounts', plain(at['glsr'])),
      fact("Top traders' positions L/S", plain(at['ttpr'])),
      fact('Taker buy/sell (before)', plain(at['taker_pre'])),
      fact('1h RSI', plain(at['rsi_1h'], 0)),
      fact('Avg volume / min (24 h)', money(at['vol_avg_min_usd'])),
      fact('Market cap (today)', mcap !== null && mcap !== 0 ? money(mcap) : '–')),
  );

  // 3. Price.
  const fp = obj(move['footprint']);
  const signals = list(fp['signals']).map(obj);
  const priceBox = chartBox();
  band(priceBox, move, t0, t1, up);
  const bars = priceBars(move['price']);
  const y = yScale(bars.flatMap((b) => [b.h, b.l]));
  for (const b of bars) {
    const bx = x(b.t + 150000).toFixed(1);
    priceBox.append(svg('line', { x1: bx, x2: bx, y1: y(b.h).toFixed(1), y2: y(b.l).toFixed(1), class: b.c >= b.o ? 'an-bar-up' : 'an-bar-down' }));
  }
  const line = priceLine(bars, t0, t1);
  if (line) priceBox.append(svg('polyline', { points: line, class: 'an-line' }));
  // A signal outside the chart's span has no place on the strip; the footprint card still lists it.
  const strip = el('div', { class: 'an-strip' }, ...signals.filter((sg) => str(sg['kind']) in MAIN_KINDS).flatMap((sg) => {
    const at = rowPlace(x((num(sg['t']) ?? t0) + 30000));
    if (!at) return [];
    return [el('span', {
      class: `an-mark an-mark-${sg['side'] === 'bull' ? 'bull' : 'bear'} an-k-${str(sg['kind'])} an-at-${at.anchor}`,
      style: `left:${at.pct.toFixed(2)}%`,
      title: `${clock(sg['t'])} ${kindName(sg['kind'])} (${sideText(sg['side'])})`,
    }, MAIN_KINDS[str(sg['kind'])] ?? '')];
  }));
  const scale = el('div', { class: 'an-yscale' }, ...priceTicks(bars.flatMap((b) => [b.h, b.l])).map((tk) =>
    el('span', { style: `top:${tk.pct.toFixed(2)}%` }, tk.text)));
  const priceCard = card(priceTitle(fp), el('div', { class: 'an-chart-wrap' }, priceBox, scale), strip, axis(t0, t1));
  priceCard.classList.add('an-scaled');

  // 4. CVD.
  const cvd = obj(move['cvd']);
  const perp = list(cvd['perp']).map((v) => num(v) ?? 0);
  const hasSpot = Array.isArray(cvd['spot']);
  const spot = list(cvd['spot']).map((v) => num(v) ?? 0);
  const flows = `30 min before: perp takers ${signedPct((num(cvd['perp_net_pre']) ?? 0) * 100, 0)} of volume net, ${hasSpot ? `spot ${signedPct((num(cvd['spot_net_pre']) ?? 0) * 100, 0)}` : 'no spot market'}${cvd['divergence'] === true ? ' · divergence' : ''}`;
  let cvdBody: HTMLElement[];
  if (!perp.length && !spot.length) {
    cvdBody = [el('div', { class: 'tt-empty' }, 'No data.')];
  } else {
    const box = chartBox();
    band(box, move, t0, t1, up);
    const c0 = num(cvd['t0']) ?? t0;
    for (const [values, cls] of [[perp, 'an-perp'], [spot, 'an-spot']] as const) {
      if (!values.length) continue;
      const vy = yScale(values);
      const pts = points(values.map((v, i): [number, number] => [x(c0 + i * 60000 + 30000), vy(v)]));
      if (pts) box.append(svg('polyline', { points: pts, class: cls }));
    }
    cvdBody = [
      el('div', { class: 'an-chart-wrap' }, box),
      el('div', { class: 'an-legend' }, el('span', { class: 'an-perp-key' }, 'perp'), hasSpot ? el('span', { class: 'an-spot-key' }, `spot (${str(cvd['spot_symbol'])})`) : null, el('span', { class: 'tt-note' }, 'each on its own scale')),
      axis(t0, t1),
    ];
  }
  const cvdCard = card('CVD, spot vs perp (1 min, USDT)', ...cvdBody, el('div', { class: 'tt-note' }, flows));

  // 5. Market.
  const rows = list(move['market']).map(obj).map((r) => {
    const t = num(r['t']);
    const inMove = t !== null && t >= start && t <= end + 60000;
    const pctCell = (v: unknown, d: number, suffix: string) => (num(v) === null ? '–' : `${(num(v) as number).toFixed(d)}${suffix}`);
    return el('tr', { class: inMove ? 'an-hl' : '' },
      el('td', null, clock(t)),
      el('td', null, sixDigits(r['price'])),
      el('td', null, money(r['oi_usd'])),
      el('td', { class: dirClass(r['oi_change_pct']) }, signedPct(r['oi_change_pct'])),
      el('td', null, plain(r['glsr'])),
      el('td', null, plain(r['ttpr'])),
      el('td', null, plain(r['taker'])),
      el('td', null, fundingPct(r['funding'])),
      el('td', null, pctCell(r['basis_pct'], 3, '%')),
      el('td', null, pctCell(r['vol_x'], 1, '×')),
      el('td', null, plain(r['rsi_1h'], 0)));
  });
  const marketCard = card('Market data (10 min)', el('div', { class: 'tt-table-wrap' }, el('table', { class: 'tt-table an-mtable' },
    el('thead', null, el('tr', null, ...['Time', 'Price', 'OI', 'OI Δ', 'L/S acc', 'Top pos L/S', 'Taker B/S', 'Funding', 'Basis', 'Vol ×', 'RSI 1h'].map((h) => el('th', null, h)))),
    el('tbody', null, ...rows))));

  // 6. Footprint.
  const fpLines = signals.map((sg) =>
    el('div', { class: `an-sig${(num(sg['t']) ?? Infinity) < start ? ' an-before' : ''}` },
      el('span', null, clock(sg['t'])),
      el('span', { class: sg['side'] === 'bull' ? 'an-up' : 'an-down' }, `${kindName(sg['kind'])} (${sideText(sg['side'])})`),
      el('span', { class: 'tt-note' }, `${trimmedPrice(sg['lo'])}–${trimmedPrice(sg['hi'])}${sg['strong'] === true ? ' · strong' : ''}`)));
  const fpEmpty = fp['status'] === 'ok' || fp['status'] === 'truncated' ? 'No signals in this window.' : '—';
  const fpCard = card(`Footprint signals · ${footprintState(fp)}`, ...(fpLines.length ? fpLines : [el('div', { class: 'tt-empty' }, fpEmpty)]));

  // 7. On-chain alerts, newest stored last, so listed in reverse, each as the board's alert card.
  const oc = obj(move['onchain']);
  const span = oc['lookback'] === '4h' ? `4 h: another big move on ${dateTime(num(oc['prior_move']) ?? 0)}` : '3 days';
  const alerts = list(oc['alerts']).map(obj).reverse();
  if (alerts.length) installOnchainStyle();
  const alertRows = alerts.map(runAlert).filter((a): a is OnchainAlert => a !== null).map((a) => alertCard(a, false));
  const noAlerts = oc['watcher_had_alerts'] === true ? 'No alerts for this coin in that time.' : 'No alerts stored for any coin in that time: the onchain watcher was probably not running (it runs while an Overview tab is open).';
  const onchainCard = card(`Onchain alerts · from ${dateTime(oc['from'])} (${span})`, ...(alertRows.length ? alertRows : [el('div', { class: 'tt-empty' }, noAlerts)]));

  // 8. Unlocks.
  const unlocks = list(move['unlocks']).map(obj).map((u) => {
    const pct = num(u['pct_circ']);
    const insider = num(u['insider_pct']);
    let note = pct !== null ? `${pct.toFixed(2)}% of circulating` : '';
    if (insider !== null && insider !== 0) note += ` · ${Math.round(insider)}% team/investors`;
    return el('div', { class: 'an-unlock' }, el('span', { class: 'tt-note' }, dateTime(u['ts'])), el('b', null, money(u['usd'])), note ? el('span', { class: 'tt-note' }, note) : null);
  });
  const unlockCard = card('Unlocks in the 7 days after the start', ...(unlocks.length ? unlocks : [el('div', { class: 'tt-empty' }, 'None on record.')]));

  return el(
    'div',
    { class: 'an-detail' },
    el('div', { class: 'an-dnav' },
      el('button', { class: 'tt-btn', onClick: back }, '← All moves'),
      el('span', { class: 'an-spacer' }),
      el('button', { class: 'tt-btn', onClick: () => hooks.openChart?.(symbol) }, icon('chart', 14), 'Open chart')),
    heading,
    priceCard,
    cvdCard,
    marketCard,
    fpCard,
    onchainCard,
    unlockCard,
    el('div', { class: 'tt-note' }, `Run ${runId}`),
  );
}
