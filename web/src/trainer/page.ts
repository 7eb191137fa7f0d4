// The trainer's session screen: the header rows (coins, starting, timeframes, stepping and
// playback), the notice and progress lines, the replay chart, the data panel column and the side
// column with the plan and trade panel. Backend texts go in as text, never as markup.
import { backendApi } from '../backend';
import { el } from '../kit';
import type { TabRecord } from '../state';
import { BusyIndicator, type FetchProgress } from './busy';
import { makeCall, type Call } from './calls';
import { ReplayChart, type Bar } from './chart';
import { DataPanel } from './panel';
import {
  TIMEFRAMES,
  dateText,
  defaultStartMs,
  errorText,
  fieldNumber,
  isCancelled,
  startFieldMs,
  startFieldValue,
  type BlindDisplay,
  type Tf,
} from './format';
import { moreHistoryBars, replayKey } from './keys';
import { OptionsBar } from './options';
import { PackDialog } from './pack';
import { PlanPanel } from './plan_panel';
import type { TradeView } from './plan_logic';
import { RecorderStatus } from './recorder';
import type { PageApi, StepReply, Ticket, Tone } from './page_api';
import { SessionStore } from './session_store';
import { openSettings } from './settings';
import { StatsView } from './stats';

const SPEEDS: [string, number][] = [
  ['1x', 1000],
  ['2x', 500],
  ['4x', 250],
  ['10x', 100],
  ['25x', 40],
];

interface Coin {
  symbol: string;
  label: string;
  onboard_ms?: number | null | undefined;
}

interface StartReply {
  id: number;
  symbol: string | null;
  blind: boolean;
  base_time_s: number | null;
  cursor_label: string;
}

interface ChartReply {
  bars: Bar[];
  exhausted: boolean;
  cursor_label: string;
}

export function trainerPage(tab: TabRecord): { el: HTMLElement; onShow: () => void } {
  const root = el('div', { class: 'tr-page' });
  let onShow = () => {};
  try {
    const page = buildPage(root, new SessionStore(tab.id));
    onShow = page.onShow;
    void page.startUp().catch((e) => failed(root, e));
  } catch (e) {
    failed(root, e);
  }
  return { el: root, onShow: () => onShow() };
}

function failed(root: HTMLElement, e: unknown): void {
  root.replaceChildren(el('div', { class: 'tr-failed' }, `Backtest failed to start: ${errorText(e)}`));
}

function buildPage(root: HTMLElement, store: SessionStore) {
  // --- state ---
  let sessionId: number | null = null;
  let sessionMode: 'majors' | 'shitcoins' = 'majors';
  let tf: Tf = '1h';
  let mode: 'majors' | 'shitcoins' = 'majors';
  let barsShown = 0;
  let historyBars = 500;
  let exhausted = false;
  let stepping = false;
  // Bars asked for by presses that came while a step or load was in flight: they run as one step
  // once it settles, so quick presses are not lost.
  let queuedBars = 0;
  let playTimer: ReturnType<typeof setInterval> | undefined;
  let showVolume = false;
  let showMiniCharts = false;
  let panelSymbol: string | null = null;
  let blind: BlindDisplay = { on: false, base: 0 };
  let coins: Coin[] = [];
  let coinSeq = 0;
  // Bumped whenever another session is shown; see Ticket.
  let epoch = 0;
  let startSeq = 0;
  // The timeframe of the bars the chart shows, which `tf` returns to when a switch fails.
  let chartTf: Tf = tf;
  let tfSeq = 0;
  const ticket = (): Ticket | null => (sessionId === null ? null : { epoch, id: sessionId, tf });
  const current = (t: Ticket | null, sameTf = false): boolean =>
    t !== null && t.epoch === epoch && t.id === sessionId && (!sameTf || t.tf === tf);

  // --- header row A ---
  const modeTabs = (['majors', 'shitcoins'] as const).map((m) =>
    el('button', { class: `tr-tab${m === mode ? ' on' : ''}`, 'data-mode': m, onClick: () => void setMode(m) }, m === 'majors' ? 'Majors' : 'Shitcoins'),
  );
  const coinList = el('select', { class: 'tr-coins', title: 'Coin', onChange: () => applyDefaultStart() });
  const tickerField = el('input', { class: 'tr-ticker', type: 'text', placeholder: 'ticker' });
  const startField = el('input', { class: 'tr-start', type: 'datetime-local', title: 'Start time (UTC)' });
  const startBtn = el('button', { class: 'btn tr-startbtn', onClick: () => void start('manual') }, 'Start');
  const randomBtn = el('button', { class: 'btn primary tr-random', title: 'Random coin and start time', onClick: () => void start('random') }, 'Random');
  const blindBox = el('input', { type: 'checkbox', class: 'tr-blind' });
  const packBox = el('input', { type: 'checkbox', class: 'tr-frompack' });
  const packLeft = el('span', { class: 'tr-left' });
  const offlinePill = el('span', { class: 'tr-pill tr-offline', title: 'Offline mode: nothing is downloaded', hidden: true }, 'OFFLINE');
  const recPill = el('span', { class: 'tr-pill tr-rec', hidden: true }, 'REC');
  const packBtn = el('button', { class: 'btn tr-packbtn', title: 'Download random cases to play offline' }, 'Pack');
  const statsBtn = el('button', { class: 'btn tr-statsbtn' }, 'Stats');
  const settingsBtn = el('button', { class: 'btn tr-settingsbtn' }, 'Settings');
  const rowA = el(
    'div',
    { class: 'tr-row tr-rowa' },
    el('div', { class: 'tr-tabs' }, modeTabs),
    coinList,
    tickerField,
    // The field shows the browser's own date format but is read as UTC, like every time on the page.
    el('label', { class: 'tr-startwrap', title: 'Start time (UTC)' }, startField, el('span', { class: 'tr-zone' }, 'UTC')),
    startBtn,
    randomBtn,
    el('label', { class: 'tr-check', title: 'Hide ticker and dates, rescale prices' }, blindBox, 'Blind'),
    el('label', { class: 'tr-check', title: 'Random draws an unused downloaded case: no waiting for downloads' }, packBox, 'From pack', packLeft),
    el('span', { class: 'tr-spacer' }),
    offlinePill,
    recPill,
    packBtn,
    statsBtn,
    settingsBtn,
  );

  // --- header row B ---
  const tfButtons = TIMEFRAMES.map((t) => el('button', { class: `tr-tf${t === tf ? ' on' : ''}`, 'data-tf': t, onClick: () => void setTimeframe(t) }, t));
  const stepBtn = el('button', { class: 'btn tr-step', title: 'Step 1 bar (right arrow)', disabled: true, onClick: () => void step(1, tf, true) }, 'Step');
  const nField = el('input', { class: 'tr-n', type: 'number', min: 1, value: 5, title: 'Bars for Step N' });
  const stepNBtn = el('button', { class: 'btn tr-stepn', disabled: true, onClick: () => void step(Math.max(1, Math.floor(fieldNumber(nField.value) ?? 1)), tf, true) }, 'Step N');
  const playBtn = el('button', { class: 'btn tr-play', title: 'Play / pause (space)', disabled: true, onClick: () => togglePlay() }, 'Play');
  const speedList = el(
    'select',
    { class: 'tr-speed', title: 'Playback speed', onChange: () => { if (playTimer !== undefined) { stopTimer(); startTimer(); } } },
    SPEEDS.map(([label, ms]) => el('option', { value: ms }, label)),
  );
  speedList.value = '250';
  // On a phone the plan and trade buttons sit under the chart: one tap brings them up.
  const tradeJump = el('button', { class: 'btn primary tr-jump', hidden: true, onClick: () => sideCol.scrollIntoView({ block: 'start', behavior: 'smooth' }) }, 'Trade ↓');
  const coinPill = el('span', { class: 'tr-coinpill' });
  const cursorLabel = el('span', { class: 'tr-cursor' });
  const rowB = el(
    'div',
    { class: 'tr-row tr-rowb' },
    el('div', { class: 'tr-tfs' }, tfButtons),
    stepBtn,
    nField,
    stepNBtn,
    playBtn,
    speedList,
    tradeJump,
    el('span', { class: 'tr-spacer' }),
    el('span', { class: 'tr-pill tr-session' }, coinPill, cursorLabel),
  );

  // --- notice and progress ---
  const noticeLine = el('div', { class: 'tr-notice', hidden: true });
  const progressFill = el('div', { class: 'tr-progress-fill' });
  const progressText = el('span', { class: 'tr-progress-text' }, 'Loading…');
  const cancelBtn = el('button', { class: 'btn tr-cancel', title: 'Abort whatever is loading', onClick: () => cancelLoad() }, 'Cancel');
  const progressLine = el('div', { class: 'tr-progress', hidden: true }, el('div', { class: 'tr-progress-bar' }, progressFill), progressText, cancelBtn);

  // --- body ---
  const chartHost = el('div', { class: 'tr-chart' });
  const overlay = el('div', { class: 'tr-nosession' }, el('div', { class: 'tr-nosession-title' }, 'No session'), el('div', null, 'Pick a coin and a start time and press Start, or press Random.'));
  const minis = el('div', { class: 'tr-minis', hidden: true });
  const chartCol = el('div', { class: 'tr-chartcol' }, el('div', { class: 'tr-chartwrap' }, chartHost, overlay), minis);
  const panelCol = el('div', { class: 'tr-panelcol', hidden: true });
  const sideCol = el('div', { class: 'tr-side', hidden: true });
  const body = el('div', { class: 'tr-body' }, chartCol, panelCol, sideCol);

  const optionsHost = el('div', { class: 'tr-row tr-options', hidden: true });
  root.replaceChildren(rowA, rowB, optionsHost, noticeLine, progressLine, body);

  // --- notice ---
  const notice = (text: string, tone: Tone = 'warn') => {
    noticeLine.textContent = text;
    noticeLine.hidden = text === '';
    noticeLine.classList.toggle('error', tone === 'error');
  };
  const clearNotice = () => notice('');
  const showError = (e: unknown) => {
    if (isCancelled(e)) notice('Cancelled', 'warn');
    else notice(errorText(e), 'error');
  };

  // --- busy indicator ---
  const busy = new BusyIndicator({
    show: () => {
      progressLine.hidden = false;
    },
    hide: () => {
      progressLine.hidden = true;
      progressFill.style.width = '0%';
      progressText.textContent = 'Loading…';
    },
    set: (pct, text) => {
      progressFill.style.width = `${pct}%`;
      progressText.textContent = text;
    },
  });
  const call = makeCall(busy);
  const hideProgress = () => {
    progressLine.hidden = true;
    progressFill.style.width = '0%';
    progressText.textContent = 'Loading…';
  };
  function cancelLoad(): void {
    notice('Cancelling…', 'warn');
    call('bt_cancel_load').catch(() => {});
  }

  // --- chart ---
  const chart = new ReplayChart(chartHost, {
    lineDragged: (id, price) => plan.lineDragged(id, price),
    lineDropped: (id, price) => {
      plan.lineDropped(id, price);
      saveDraft();
    },
    nearLeftEdge: () => void moreHistory(),
  });

  const isVisible = () => root.isConnected && document.visibilityState === 'visible';

  // The cursor label, also kept for a reload to recognise the session by.
  const showCursor = (text: string) => {
    cursorLabel.textContent = text;
    if (sessionId !== null) store.update(sessionId, { cursor: text });
  };

  const stepControls = (on: boolean) => {
    stepBtn.disabled = !on;
    stepNBtn.disabled = !on;
    playBtn.disabled = !on;
  };

  const api: PageApi = {
    call,
    chart,
    sessionId: () => sessionId,
    tf: () => tf,
    barsShown: () => barsShown,
    step: (n, stepTf) => step(n, stepTf),
    randomAgain: () => void start('random'),
    notice,
    showError,
    stepControls,
    stopPlayback: () => stopPlayback(),
    blind: () => blind,
    setBlind: (b) => {
      blind = { ...b };
      chart.applyTimeFormat(blind);
    },
    revealed: (symbol) => {
      coinPill.textContent = symbol;
      panelSymbol = symbol;
    },
    cursorLabel: (text) => showCursor(text),
    ticket,
    current,
  };

  const plan = new PlanPanel(sideCol, api);
  // The plan being typed survives a reload.
  const saveDraft = () => {
    if (sessionId !== null) store.saveDraft(sessionId, plan.draft());
  };
  for (const ev of ['input', 'change', 'click']) sideCol.addEventListener(ev, saveDraft);
  const panel = new DataPanel(panelCol, minis, {
    call,
    sessionId: () => sessionId,
    symbol: () => panelSymbol,
    miniCharts: () => showMiniCharts,
    date: (s) => dateText(s, blind),
    ticket,
    current: (t: unknown) => current(t as Ticket | null),
  });
  const recorder = new RecorderStatus(call, (info) => {
    recPill.hidden = !info.running;
    recPill.title = info.text;
    options.setRecorder(info.stats);
  });
  const options = new OptionsBar(optionsHost, call);
  const pack = new PackDialog({
    call,
    notice,
    showError,
    options,
    mode: () => mode,
    drawn: (offline, left) => {
      offlinePill.hidden = !offline;
      packLeft.textContent = left === null ? '' : `(${left} left)`;
    },
  });
  const stats = new StatsView({ call, notice, remote: !backendApi.transport.isNative });
  packBtn.addEventListener('click', () => pack.open());
  statsBtn.addEventListener('click', () => stats.open());
  settingsBtn.addEventListener('click', () =>
    openSettings({
      call,
      showError,
      notice,
      recorder,
      display: () => ({ showVolume, showMiniCharts, historyBars }),
      savedDisplay: (d) => {
        showVolume = d.showVolume;
        showMiniCharts = d.showMiniCharts;
        historyBars = d.historyBars;
        applyMiniCharts();
        if (sessionMode === 'shitcoins' && sessionId !== null && showMiniCharts) void panel.refresh();
      },
      savedSim: (sim) => {
        plan.setSettings(sim);
        chart.showVolume(showVolume);
        if (sessionId !== null && !plan.isFinished()) void reloadChart(Math.max(barsShown, historyBars), true).catch(showError);
      },
      done: () => void loadCoins(),
    }),
  );

  // --- chart loading ---
  async function reloadChart(bars: number, keepView: boolean): Promise<void> {
    const asked = ticket();
    if (asked === null) return;
    const reply = await call<ChartReply>('bt_get_chart', { sessionId: asked.id, tf: asked.tf, bars });
    if (!current(asked, true)) return;
    chart.setBars(reply.bars, keepView);
    chartTf = asked.tf;
    barsShown = reply.bars.length;
    exhausted = Boolean(reply.exhausted);
    showCursor(reply.cursor_label ?? '');
    overlay.hidden = true;
  }

  async function moreHistory(): Promise<void> {
    const want = moreHistoryBars({ stepping, finished: plan.isFinished(), exhausted, hasSession: sessionId !== null, barsShown });
    if (want === null) return;
    const asked = ticket();
    stepping = true;
    try {
      await reloadChart(want, true);
    } catch (e) {
      if (current(asked)) showError(e);
    } finally {
      if (current(asked)) settle();
    }
  }

  // Ends the step or load in flight and runs the presses that came meanwhile.
  function settle(): void {
    stepping = false;
    const n = queuedBars;
    queuedBars = 0;
    if (n > 0) void step(n, tf, true);
  }

  // --- starting ---
  async function start(kind: 'manual' | 'random'): Promise<void> {
    const seq = ++startSeq;
    stopPlayback();
    startBtn.disabled = true;
    randomBtn.disabled = true;
    clearNotice();
    try {
      let reply: StartReply;
      const base = { mode, tf, historyBars, blind: blindBox.checked };
      if (kind === 'manual') {
        const symbol = tickerField.value.trim() || coinList.value;
        const startMs = startFieldMs(startField.value);
        if (!symbol || startMs === null) {
          notice('Pick a coin and a start time.', 'error');
          return;
        }
        reply = await call<StartReply>('bt_start_session', { mode, symbol, startMs, tf, historyBars, blind: blindBox.checked });
      } else if (packBox.checked) {
        try {
          reply = await call<StartReply>('bt_start_pack_case', base);
        } finally {
          void pack.refresh();
        }
      } else {
        reply = await call<StartReply>('bt_start_random', { ...base, minVolume: options.minVolume(), required: options.required() });
      }
      // A later start was asked for meanwhile: this reply is not the session to show.
      if (seq !== startSeq) return;
      await began(reply);
    } catch (e) {
      if (seq === startSeq) showError(e);
    } finally {
      if (seq === startSeq) {
        startBtn.disabled = false;
        randomBtn.disabled = false;
        hideProgress();
      }
    }
  }

  async function began(reply: StartReply): Promise<void> {
    epoch++;
    sessionId = reply.id;
    store.save({ id: reply.id, symbol: reply.symbol, blind: Boolean(reply.blind), base_time_s: reply.base_time_s, mode, tf, cursor: reply.cursor_label ?? '' });
    // A step of the session shown before may still be waiting: it no longer holds this one back.
    stepping = false;
    queuedBars = 0;
    sessionMode = mode;
    exhausted = false;
    barsShown = 0;
    api.setBlind({ on: Boolean(reply.blind), base: typeof reply.base_time_s === 'number' ? reply.base_time_s : 0 });
    chart.clear();
    plan.reset();
    sideCol.hidden = false;
    tradeJump.hidden = false;
    coinPill.textContent = reply.blind ? 'Blind' : (reply.symbol ?? '');
    cursorLabel.textContent = reply.cursor_label ?? '';
    panelSymbol = reply.blind ? null : reply.symbol;
    panelCol.hidden = sessionMode !== 'shitcoins';
    applyMiniCharts();
    if (sessionMode === 'shitcoins') {
      panel.reset();
      void panel.refresh();
    }
    plan.started();
    const shown = ticket();
    try {
      await reloadChart(historyBars, false);
    } finally {
      // The session exists even when its first chart load failed: stepping reloads it.
      if (current(shown)) stepControls(true);
    }
  }

  function applyMiniCharts(): void {
    panel.showMinis(sessionId !== null && sessionMode === 'shitcoins' && showMiniCharts);
  }

  // --- stepping and playback ---
  // `queue`: a press by the trader, kept for later when a step is in flight (a playback tick is not).
  async function step(n: number, stepTf: string = tf, queue = false): Promise<void> {
    if (sessionId === null || plan.isFinished()) return;
    if (stepping) {
      if (queue && stepTf === tf) queuedBars += n;
      return;
    }
    const asked = ticket();
    if (asked === null) return;
    stepping = true;
    let dropQueue = false;
    try {
      let reply: StepReply;
      try {
        reply = await call<StepReply>('bt_step', { sessionId: asked.id, tf: stepTf, n });
      } catch (e) {
        dropQueue = true;
        if (!current(asked)) return;
        stopPlayback();
        showError(e);
        return;
      }
      if (!current(asked)) return;
      // The saved cursor follows the backend's, also when the chart refresh below fails.
      if (typeof reply.cursor_label === 'string') store.update(asked.id, { cursor: reply.cursor_label });
      try {
        const chartReply = await call<ChartReply>('bt_get_chart', { sessionId: asked.id, tf: asked.tf, bars: stepTf === asked.tf ? n + 2 : 3 });
        if (!current(asked)) return;
        // A timeframe switch meanwhile reloads the chart itself: these bars are of the other one.
        if (current(asked, true)) {
          chart.updateBars(chartReply.bars);
          barsShown = chart.barCount;
          showCursor(chartReply.cursor_label ?? '');
          clearNotice();
        }
      } catch (e) {
        if (!current(asked)) return;
        if (isCancelled(e)) {
          dropQueue = true;
          stopPlayback();
          notice('Cancelled', 'warn');
        } else {
          notice(`Chart refresh failed (replay continues): ${errorText(e)}`, 'error');
        }
      }
      plan.onStep(reply);
      if (sessionMode === 'shitcoins') panel.throttledRefresh();
      if (reply.paused_on_event && !plan.isFinished()) {
        // The replay stops where the trade changed: presses made before it was seen do not run on.
        dropQueue = true;
        stopPlayback();
        notice('Replay paused: something happened to your trade (fill, target or stop).', 'warn');
      }
    } finally {
      if (asked.epoch === epoch) {
        if (dropQueue) queuedBars = 0;
        settle();
      }
    }
  }

  function startTimer(): void {
    const ms = Number(speedList.value) || 250;
    playTimer = setInterval(() => {
      if (!isVisible()) {
        stopPlayback();
        return;
      }
      void step(1);
    }, ms);
  }

  function stopTimer(): void {
    if (playTimer !== undefined) clearInterval(playTimer);
    playTimer = undefined;
  }

  function togglePlay(): void {
    if (playTimer !== undefined) {
      stopPlayback();
      return;
    }
    if (sessionId === null || plan.isFinished()) return;
    playBtn.textContent = 'Pause';
    startTimer();
  }

  function stopPlayback(): void {
    const was = playTimer !== undefined;
    stopTimer();
    playBtn.textContent = 'Play';
    if (was && sessionMode === 'shitcoins' && sessionId !== null) void panel.refresh();
  }

  async function setTimeframe(next: Tf): Promise<void> {
    const seq = ++tfSeq;
    selectTf(next);
    if (sessionId === null) {
      chartTf = next;
      return;
    }
    const asked = ticket();
    stopPlayback();
    // Presses counted in bars of the timeframe before do not carry over.
    queuedBars = 0;
    stepping = true;
    try {
      if (plan.isFinished()) {
        await plan.onTimeframeChange();
      } else {
        await reloadChart(Math.max(barsShown, historyBars), false);
        await plan.onTimeframeChange();
      }
      if (seq === tfSeq && current(asked, true)) {
        chartTf = next;
        if (asked) store.update(asked.id, { tf: next });
      }
    } catch (e) {
      if (!current(asked)) return;
      // The chart still shows the bars of the timeframe before: the buttons and the step follow it.
      if (seq === tfSeq) selectTf(chartTf);
      showError(e);
    } finally {
      if (current(asked)) {
        hideProgress();
        settle();
      }
    }
  }

  function selectTf(next: Tf): void {
    tf = next;
    for (const b of tfButtons) b.classList.toggle('on', b.dataset['tf'] === tf);
  }

  // --- modes and coins ---
  async function setMode(next: 'majors' | 'shitcoins'): Promise<void> {
    mode = next;
    for (const b of modeTabs) b.classList.toggle('on', b.dataset['mode'] === mode);
    optionsHost.hidden = mode !== 'shitcoins';
    void pack.refresh();
    await loadCoins();
  }

  async function loadCoins(): Promise<void> {
    const seq = ++coinSeq;
    const forMode = mode;
    try {
      let list: Coin[];
      if (forMode === 'majors') {
        const reply = await call<{ majors: { symbol: string; ticker: string; name: string; onboard_ms?: number | null }[]; note?: string | null }>('bt_get_majors');
        list = (reply.majors ?? []).map((c) => ({ symbol: c.symbol, label: `${c.ticker} · ${c.name}`, onboard_ms: c.onboard_ms }));
        if (seq !== coinSeq) return;
        if (reply.note) notice(reply.note, 'warn');
      } else {
        notice('Loading the shitcoin universe…', 'warn');
        const reply = await call<{ symbol: string; ticker: string; source: string; onboard_ms?: number | null }[]>('bt_list_shitcoins');
        list = (reply ?? []).map((c) => ({
          symbol: c.symbol,
          label: c.source === 'bitunix' ? `${c.ticker} · Bitunix only (price action)` : c.ticker,
          onboard_ms: c.onboard_ms,
        }));
        if (seq !== coinSeq) return;
        clearNotice();
      }
      coins = list;
      coinList.replaceChildren(...coins.map((c) => el('option', { value: c.symbol }, c.label)));
      applyDefaultStart();
    } catch (e) {
      if (seq !== coinSeq) return;
      notice(`Could not load coin list: ${errorText(e)}`, 'error');
      // A typed ticker still needs a start time.
      if (!startField.value) applyDefaultStart();
    }
  }

  function applyDefaultStart(): void {
    const coin = coins.find((c) => c.symbol === coinList.value);
    const anyRequired = options.required().length > 0;
    startField.value = startFieldValue(defaultStartMs(coin?.onboard_ms, Date.now(), mode === 'shitcoins', anyRequired));
  }
  options.changed = () => {
    if (mode === 'shitcoins') applyDefaultStart();
  };

  // --- keys and visibility ---
  const onKey = (e: KeyboardEvent) => {
    const target = e.target instanceof HTMLElement ? e.target : null;
    const what = replayKey({
      key: e.key,
      targetTag: target?.tagName ?? '',
      targetType: target instanceof HTMLInputElement ? target.type : '',
      editable: Boolean(target?.isContentEditable),
      visible: isVisible(),
      hasSession: sessionId !== null,
    });
    if (!what || e.ctrlKey || e.metaKey || e.altKey) return;
    // A dialog or the statistics view on top owns the keys.
    if (document.querySelector('#modal-root .backdrop, .tr-stats')) return;
    e.preventDefault();
    if (what === 'step') void step(1, tf, true);
    else togglePlay();
  };
  window.addEventListener('keydown', onKey);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') stopPlayback();
  });

  // --- start-up ---
  async function startUp(): Promise<void> {
    const setting = <T>(key: string) => call<T>('bt_get_setting', { key });
    showMiniCharts = (await setting<boolean | null>('show_mini_charts')) === true;
    await options.load();
    plan.setSettings(await setting('sim_cfg'));
    await plan.loadTags();
    const bars = await setting<number | null>('history_bars');
    if (typeof bars === 'number' && Number.isFinite(bars) && bars > 0) historyBars = Math.min(5000, Math.max(50, Math.round(bars)));
    showVolume = (await setting<boolean | null>('show_volume')) === true;
    chart.showVolume(showVolume);
    packBox.checked = (await setting<boolean | null>('from_pack')) === true;
    packBox.addEventListener('change', () => {
      call('bt_set_setting', { key: 'from_pack', value: packBox.checked }).catch(showError);
    });
    void loadCoins();
    recorder.start(isVisible);
    pack.start(isVisible);
    void backendApi.listen('bt-fetch-progress', (p) => busy.progress((p ?? {}) as FetchProgress));
    await reattach().catch(showError);
  }

  // After a reload the tab's session comes back as it was: chart, cursor, trade or the plan being
  // typed, and the blind disguise. A decided session, or one the application no longer holds (it
  // restarted, and the id may now name another session), is let go.
  async function reattach(): Promise<void> {
    const saved = store.load();
    if (!saved || !(TIMEFRAMES as readonly string[]).includes(saved.tf)) return;
    const sessionArgs = { sessionId: saved.id };
    try {
      // The future is shown only once the session is decided: that answer tells an open one.
      await call('bt_get_reveal_chart', { ...sessionArgs, tf: saved.tf, barsBack: 0, barsAfter: 0 });
      store.forget();
      return;
    } catch (e) {
      if (!errorText(e).includes('The future is hidden')) {
        store.forget();
        return;
      }
    }
    let trade: TradeView | null;
    try {
      const at = await call<ChartReply>('bt_get_chart', { ...sessionArgs, tf: saved.tf, bars: 1 });
      if (at.cursor_label !== saved.cursor) {
        store.forget();
        return;
      }
      trade = await call<TradeView | null>('bt_get_trade', sessionArgs);
    } catch {
      store.forget();
      return;
    }
    if (sessionId !== null) return;
    const draft = store.draft(saved.id);
    if (saved.mode !== mode) void setMode(saved.mode);
    blindBox.checked = saved.blind;
    selectTf(saved.tf);
    chartTf = saved.tf;
    await began({ id: saved.id, symbol: saved.symbol, blind: saved.blind, base_time_s: saved.base_time_s, cursor_label: saved.cursor });
    if (sessionId === saved.id) plan.restore(trade, draft);
  }

  return {
    startUp,
    onShow: () => chart.applyTheme(),
  };
}

