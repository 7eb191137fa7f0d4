// The Analysis page: the ticker box, the analysis job's progress and one card per ticker (the stress
// pill, the flags, the metric rows, the chart button). Texts of the backend (flags, warnings, errors)
// go in as text, never as markup.
import { backendApi } from '../backend';
import { hooks } from '../frame/hooks';
import { el, fmtPct, fmtPrice, fmtMult, fmtUsd, icon, upDownClass } from '../kit';
import { missing } from '../kit/money';
import { saveState, type TabRecord } from '../state';
import { cancelFollowed, followJobs, type Snapshot } from './follow';
import { analysisProgress, scoreColor, splitTickers, stressText, warningsNote, type Progress, type StressInputs } from './logic';

type Metrics = Record<string, unknown>;
interface ResultItem {
  ticker?: string;
  symbol?: string;
  metrics?: Metrics;
  flags?: { color?: string; text?: string }[];
  error?: string;
}

const num = (m: Metrics, k: string): number | null => (typeof m[k] === 'number' ? (m[k] as number) : null);
const fixed = (v: number | null, d: number, suffix: string) => (missing(v) ? 'N/A' : `${v.toFixed(d)}${suffix}`);

// The card's metric rows: label, value, hot.
export function metricRows(m: Metrics): [string, string, boolean][] {
  const spike = m['volume_spike_flag'] === true;
  const divergence = m['divergence_flag'] === true;
  const extreme = typeof m['ratio_extreme'] === 'string' && m['ratio_extreme'] ? ` (24h ${m['ratio_extreme']})` : '';
  const ath = num(m, 'ath');
  const athChange = num(m, 'ath_change_pct');
  return [
    ['Market cap', fmtUsd(num(m, 'market_cap')), false],
    ['FDV', fmtUsd(num(m, 'fdv')), false],
    ['FDV / MCap', fixed(num(m, 'fdv_mcap_ratio'), 2, 'x'), false],
    ['Circ. supply % of max', fixed(num(m, 'circulating_pct_of_max'), 1, '%'), false],
    ['Open interest (USD)', fmtUsd(num(m, 'open_interest_usd')), false],
    ['OI / MCap', fixed(num(m, 'oi_market_cap_ratio'), 2, '%'), false],
    ['OI change 24h', fmtPct(num(m, 'oi_change_pct_24h'), 2), false],
    ['Futures / spot volume', fixed(num(m, 'futures_spot_volume_ratio'), 2, 'x'), false],
    ['Weekly volume median (daily, 7d)', fmtUsd(num(m, 'weekly_volume_median_usd')), false],
    ['24h volume / weekly median', `${fmtMult(num(m, 'volume_24h_median_ratio'))}${spike ? ' (spike)' : ''}`, spike],
    ['Funding rate (8h)', fmtPct(num(m, 'funding_rate_8h'), 4), false],
    ['Funding annualized', fmtPct(num(m, 'annualized_funding_cost_pct'), 1), false],
    ['Funding avg (7d)', fmtPct(num(m, 'funding_avg_7d_pct'), 4), false],
    ['Basis (mark vs index)', fmtPct(num(m, 'basis_pct'), 3), false],
    ['Global long/short', `${fmtMult(num(m, 'global_long_short_ratio'))}${extreme}`, false],
    ['Top trader L/S (position)', fmtMult(num(m, 'top_trader_position_ratio')), false],
    ['Top trader L/S (account)', fmtMult(num(m, 'top_trader_account_ratio')), false],
    ['Taker buy/sell', fmtMult(num(m, 'taker_buy_sell_ratio')), false],
    ['Crowd / smart-money divergence', divergence ? 'YES — retail short, top traders long' : 'No', divergence],
    ['RSI (14, 1h)', fixed(num(m, 'rsi_14'), 1, ''), false],
    ['Realized vol 24h', fixed(num(m, 'realized_vol_24h_pct'), 2, '%'), false],
    ['ATH', ath === null ? 'N/A' : `${fmtPrice(ath)}${athChange !== null ? ` (${fmtPct(athChange, 2)})` : ''}`, false],
  ];
}

export function analysisCard(item: ResultItem): HTMLElement {
  const m = item.metrics ?? {};
  const symbol = item.symbol ?? '';
  const score = num(m, 'composite_score');
  const warnings = Array.isArray(m['warnings']) ? (m['warnings'] as unknown[]).map(String) : [];
  const change = num(m, 'price_change_pct_24h');
  const hasFutures = num(m, 'futures_volume_usd') !== null;
  const stress = stressText(score, m['composite_label'], m['stress_inputs'] as StressInputs | undefined);
  const color = score !== null ? scoreColor(score) : 'var(--dim)';
  const pill = el('div', { class: 'tt-pill', style: { color, background: `color-mix(in srgb, ${color} 14%, transparent)` } }, stress.pill);
  const stressNote = stress.note ? el('div', { class: 'tt-note tt-stress-note' }, stress.note) : null;
  return el(
    'div',
    { class: 'tt-card tt-acard' },
    el('div', { class: 'tt-ahead' }, el('span', { class: 'tt-aticker' }, item.ticker ?? ''), el('span', { class: 'tt-aprice' }, fmtPrice(num(m, 'price')))),
    el('div', { class: 'tt-achange' }, el('span', { class: upDownClass(change) }, fmtPct(change, 2)), ' 24h'),
    pill,
    stressNote,
    ...(item.flags ?? []).map((f) => el('div', { class: `tt-flag tt-f-${f.color ?? 'none'}` }, f.text ?? '')),
    el('table', { class: 'tt-metrics' }, ...metricRows(m).map(([label, value, hot]) => el('tr', null, el('td', null, label), el('td', { class: hot ? 'tt-hot' : '' }, value)))),
    warnings.length ? el('div', { class: 'tt-note' }, warningsNote(warnings)) : null,
    el(
      'button',
      { class: 'tt-btn tt-wide', disabled: !hasFutures, title: hasFutures ? `Open ${symbol} chart in a new tab` : 'No USDT perpetual found for this ticker', onClick: () => hooks.openChart?.(symbol, false) },
      icon('chart', 14),
      'Open chart',
    ),
  );
}

export function analysisPage(tab: TabRecord): { el: HTMLElement; run: (tickers: string[]) => void } {
  const tool = (tab.tool ??= {});
  let running = false;
  let shown = 0;

  const box = el('textarea', { class: 'tt-box', placeholder: 'BTC, ETH, SOL, PEPE…', rows: 2, autocapitalize: 'characters' }) as HTMLTextAreaElement;
  box.setAttribute('autocapitalize', 'characters');
  box.value = typeof tool['tickers'] === 'string' ? (tool['tickers'] as string) : '';
  box.addEventListener('input', () => {
    tool['tickers'] = box.value;
    saveState();
  });
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      void start();
    }
  });
  const startBtn = el('button', { class: 'tt-primary', onClick: () => void start() }, icon('func', 15), 'Analyze');
  const cancelBtn = el('button', { class: 'tt-btn', hidden: true, onClick: () => cancel() }, 'Cancel');
  const progressText = el('div', { class: 'tt-progress-text' });
  const bar = el('div', { class: 'tt-bar-fill' });
  const progress = el('div', { class: 'tt-progress', hidden: true }, progressText, el('div', { class: 'tt-bar' }, bar));
  const grid = el('div', { class: 'tt-grid' });

  const follower = followJobs((snap) => show(snap), 100, (why) => {
    setRunning(false);
    grid.append(el('div', { class: 'tt-card tt-error' }, why));
  });

  function setRunning(on: boolean): void {
    running = on;
    startBtn.disabled = on;
    cancelBtn.hidden = !on;
    progress.hidden = !on;
  }

  const cancel = () => void cancelFollowed(follower);

  async function start(given?: string[]): Promise<void> {
    const list = given ? given.flatMap((t) => splitTickers(t)) : splitTickers(box.value);
    if (!list.length) return;
    if (running) await cancelFollowed(follower);
    box.value = list.join(', ');
    tool['tickers'] = box.value;
    saveState();
    startBtn.disabled = true;
    grid.replaceChildren();
    progress.hidden = false;
    progressText.textContent = 'Starting…';
    bar.style.width = '0%';
    try {
      const reply = (await backendApi.invoke('tool_analysis_start', { tickers: list })) as { job_id: string };
      setRunning(true);
      shown = 0;
      grid.replaceChildren();
      follower.follow(reply.job_id);
    } catch (e) {
      startBtn.disabled = false;
      progress.hidden = true;
      grid.append(el('div', { class: 'tt-card tt-error' }, String(e)));
    }
  }

  function show(snap: Snapshot): void {
    const results = Array.isArray(snap['results']) ? (snap['results'] as ResultItem[]) : [];
    for (; shown < results.length; shown++) {
      const r = results[shown] ?? {};
      grid.append(
        r.metrics && typeof r.metrics === 'object'
          ? analysisCard(r)
          : el('div', { class: 'tt-card tt-error' }, `${String(r.ticker ?? '').toUpperCase()}: ${typeof r.error === 'string' && r.error && r.error !== 'invalid ticker' ? r.error : 'failed to load data.'}`),
      );
    }
    setRunning(snap.state === 'queued' || snap.state === 'running');
    if (running) {
      const p = analysisProgress(snap['progress'] as Progress | undefined);
      progressText.textContent = p.text;
      bar.style.width = `${p.pct}%`;
    }
  }

  const page = el(
    'div',
    { class: 'tt-page tt-analysis' },
    el('div', { class: 'tt-title' }, icon('func', 20), el('h2', null, 'Analysis')),
    el('div', { class: 'tt-line' }, 'Positioning, funding, open interest, valuation and momentum for any ticker — with a plain-English read-out. Binance + CoinGecko.'),
    el('div', { class: 'tt-card' }, el('div', { class: 'tt-label' }, 'Tickers (comma separated)'), box),
    el('div', { class: 'tt-actions' }, startBtn, cancelBtn),
    progress,
    grid,
  );
  return { el: page, run: (tickers) => void start(tickers) };
}
