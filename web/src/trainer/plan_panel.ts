// The side column: planning a trade with lines on the chart, steering the simulated trade,
// finishing it or passing, then the result and the revealed future. Close reasons, log lines and
// errors come from the backend and go in as text.
import { confirmDialog, el } from '../kit';
import { cssColor } from '../state';
import type { Level, Mark } from './chart';
import { TF_SECONDS, dateText, errorText, fieldNumber, priceText, signTone, signedR, signedUsd, type Tf } from './format';
import type { PageApi, StepReply, Ticket } from './page_api';
import { fill } from './svg';
import {
  DEFAULT_SIM,
  FILL_TEXT,
  basicTradeRow,
  buildPlan,
  evenSizes,
  fillMarks,
  formValues,
  fundingText,
  mergeSim,
  readout,
  reachText,
  resplitAfterEdit,
  resultRows,
  sideDefaults,
  statusText,
  type BasicTrade,
  type FinishReply,
  type PlanForm,
  type Side,
  type SimSettings,
  type TradeView,
} from './plan_logic';

type State = 'idle' | 'planning' | 'trade' | 'finished';

interface NoTradeReply {
  result: { long: BasicTrade; short: BasicTrade; missed: boolean; best_r: number };
  ref_price: number;
  levels: [string, number][];
  symbol: string;
  plan_cursor_label: string;
  decision_bars: number;
}

// The plan form as typed, kept by the page so that a reload brings it back.
export interface PlanDraft {
  side: Side;
  e1Type: string;
  e1Price: string;
  e1Size: string;
  e2On: boolean;
  e2Price: string;
  sl: string;
  tpSize: string[];
  tpPrice: string[];
  expiry: string;
  be: boolean;
  tag: string;
  note: string;
}

const num = (attrs: Record<string, unknown> = {}) => el('input', { type: 'number', step: 'any', ...attrs });
const realDate = (ms: number) => dateText(ms / 1000);

export class PlanPanel {
  private state: State = 'idle';
  private finishing = false;
  private side: Side = 'long';
  private settings: SimSettings = { ...DEFAULT_SIM };
  private trade: TradeView | null = null;
  private finishReply: FinishReply | null = null;
  private noTradeReply: NoTradeReply | null = null;
  private draggedStop: number | null = null;
  private tags: string[] = [];

  private readonly idleBox: HTMLElement;
  private readonly planBox: HTMLElement;
  private readonly tradeBox: HTMLElement;
  private readonly resultBox = el('div', { class: 'tr-box tr-result', hidden: true });

  // plan fields
  private readonly longBtn = el('button', { class: 'tr-sidebtn on', 'data-side': 'long', onClick: () => this.setSide('long') }, 'Long');
  private readonly shortBtn = el('button', { class: 'tr-sidebtn', 'data-side': 'short', onClick: () => this.setSide('short') }, 'Short');
  private readonly e1Type = el('select', { class: 'tr-e1type', onChange: () => this.entryTypeChanged() }, el('option', { value: 'Market' }, 'Market'), el('option', { value: 'Limit' }, 'Limit'));
  private readonly e1Price = num({ class: 'tr-e1price', disabled: true });
  private readonly e1Size = num({ class: 'tr-e1size', min: 1, max: 100, value: 100 });
  private readonly e2On = el('input', { type: 'checkbox', class: 'tr-e2on', onChange: () => this.entry2Toggled() });
  private readonly e2Price = num({ class: 'tr-e2price' });
  private readonly slField = num({ class: 'tr-sl' });
  private readonly tpSize = [100, 0, 0].map((v, i) => num({ class: `tr-tpsize tr-tp${i + 1}size`, 'aria-label': `TP${i + 1} size %`, min: 0, max: 100, value: v }));
  private readonly tpPrice = [0, 1, 2].map((i) => num({ class: `tr-tpprice tr-tp${i + 1}`, 'aria-label': `TP${i + 1} price`, placeholder: 'price' }));
  private readonly expiry = num({ class: 'tr-expiry', min: 0, placeholder: 'never' });
  private readonly beBox = el('input', { type: 'checkbox', class: 'tr-be' });
  private readonly tagList = el('datalist', { id: `tr-tags-${Math.random().toString(36).slice(2)}` });
  private readonly tagField = el('input', { type: 'text', class: 'tr-tag', placeholder: 'Setup tag', list: this.tagList.id });
  private readonly noteField = el('input', { type: 'text', class: 'tr-note', placeholder: 'Thesis (optional)' });
  private readonly readoutBox = el('div', { class: 'tr-readout' });
  private readonly placeBtn = el('button', { class: 'btn primary tr-place', onClick: () => void this.place() }, 'Place plan');

  // trade box
  private readonly pill = el('span', { class: 'tr-pill tr-status' });
  private readonly tradeStats = el('div', { class: 'tr-kv' });
  private readonly closeBtns = ([['Close 25%', 0.25], ['Close 50%', 0.5], ['Close all', 1]] as const).map(([label, frac]) =>
    el('button', { class: 'btn tr-close', onClick: () => void this.order({ type: 'close', frac }, true) }, label),
  );
  private readonly applySl = el('button', { class: 'btn tr-applysl', onClick: () => void this.applyStop() }, 'Apply SL move');
  private readonly cancelEntries = el('button', { class: 'btn tr-cancelentries', onClick: () => void this.order({ type: 'cancel_pending' }, true) }, 'Cancel entries');
  private readonly tradeLog = el('div', { class: 'tr-log' });
  // A failed action is said beside the buttons that asked for it, not in the page's notice line,
  // which is off-screen once a phone has scrolled down to these buttons.
  private readonly errorLine = el('div', { class: 'tr-msg tone-down tr-planerror', role: 'alert', hidden: true });
  private readonly planActions: HTMLElement;
  private readonly tradeActions: HTMLElement;

  constructor(
    private readonly host: HTMLElement,
    private readonly page: PageApi,
  ) {
    this.idleBox = el(
      'div',
      { class: 'tr-box tr-idle' },
      el('button', { class: 'btn primary tr-plan', onClick: () => this.beginPlan() }, 'Plan a trade'),
      el('button', { class: 'btn tr-notrade', title: 'Pass on this setup and see what a basic trade would have done', onClick: () => void this.noTrade() }, 'No trade'),
    );
    const row = (label: string, ...controls: HTMLElement[]) => el('label', { class: controls.length > 1 ? 'tr-field two' : 'tr-field' }, el('span', null, label), ...controls);
    for (const f of [this.e1Price, this.e1Size, this.e2Price, this.slField, ...this.tpSize, this.expiry]) f.addEventListener('input', () => this.redraw());
    this.tpPrice.forEach((f, i) => f.addEventListener('input', () => this.targetEdited(i)));
    this.planBox = el(
      'div',
      { class: 'tr-box tr-planbox', hidden: true },
      el('div', { class: 'tr-sides' }, this.longBtn, this.shortBtn),
      row('Entry 1', this.e1Type, this.e1Price),
      row('Entry 1 size %', this.e1Size),
      el('label', { class: 'tr-field' }, el('span', { class: 'tr-checkline' }, this.e2On, 'Entry 2 (limit)'), this.e2Price),
      row('Stop loss', this.slField),
      // Named on the page itself: a phone shows no hover tooltip.
      el('div', { class: 'tr-field two tr-tphead' }, el('span', null, 'Targets'), el('span', null, 'Size %'), el('span', null, 'Price')),
      ...[0, 1, 2].map((i) => row(`TP${i + 1}`, this.tpSize[i] as HTMLElement, this.tpPrice[i] as HTMLElement)),
      row('Expire limits (bars)', this.expiry),
      el('label', { class: 'tr-checkline' }, this.beBox, 'Move SL to breakeven after TP1'),
      el('div', { class: 'tr-tagrow' }, this.tagField, this.tagList, el('button', { class: 'btn tr-even', title: 'Split TPs evenly', onClick: () => this.evenTps() }, 'Even TPs')),
      this.noteField,
      this.readoutBox,
      (this.planActions = el('div', { class: 'tr-actions' }, this.placeBtn, el('button', { class: 'btn tr-plancancel', onClick: () => this.cancelPlan() }, 'Cancel'))),
    );
    this.tradeBox = el(
      'div',
      { class: 'tr-box tr-tradebox', hidden: true },
      el('div', { class: 'tr-boxhead' }, el('b', null, 'Trade'), this.pill),
      this.tradeStats,
      (this.tradeActions = el('div', { class: 'tr-actions' }, ...this.closeBtns)),
      el('div', { class: 'tr-actions' }, this.applySl, this.cancelEntries),
      el('button', { class: 'btn primary tr-finish', onClick: () => void this.finish(true) }, 'Finish & reveal'),
      this.tradeLog,
    );
    host.replaceChildren(this.idleBox, this.planBox, this.tradeBox, this.resultBox);
  }

  // --- operations of the page ---

  setSettings(stored: unknown): void {
    this.settings = mergeSim(stored);
    if (this.state === 'planning') this.redraw();
  }

  async loadTags(): Promise<void> {
    const stored = await this.page.call<unknown>('bt_get_setting', { key: 'tags' });
    this.tags = Array.isArray(stored) ? stored.filter((t): t is string => typeof t === 'string') : [];
    this.drawTags();
  }

  reset(): void {
    this.state = 'idle';
    this.finishing = false;
    this.trade = null;
    this.finishReply = null;
    this.noTradeReply = null;
    this.draggedStop = null;
    this.page.chart.clearLevels();
    this.page.chart.setMarks([]);
    this.showBox();
  }

  started(): void {
    this.showBox();
  }

  // The form while a plan is being typed; null otherwise.
  draft(): PlanDraft | null {
    if (this.state !== 'planning') return null;
    return {
      side: this.side,
      e1Type: this.e1Type.value,
      e1Price: this.e1Price.value,
      e1Size: this.e1Size.value,
      e2On: this.e2On.checked,
      e2Price: this.e2Price.value,
      sl: this.slField.value,
      tpSize: this.tpSize.map((f) => f.value),
      tpPrice: this.tpPrice.map((f) => f.value),
      expiry: this.expiry.value,
      be: this.beBox.checked,
      tag: this.tagField.value,
      note: this.noteField.value,
    };
  }

  // A session shown again after a reload: its open trade, or else the plan that was being typed.
  restore(trade: TradeView | null, draft: PlanDraft | null): void {
    if (trade) {
      this.trade = trade;
      this.state = 'trade';
      this.draggedStop = null;
      this.showBox();
      this.drawTrade();
      return;
    }
    if (!draft) return;
    this.beginPlan();
    if (this.state !== 'planning') return;
    this.side = draft.side === 'short' ? 'short' : 'long';
    this.e1Type.value = draft.e1Type === 'Limit' ? 'Limit' : 'Market';
    this.e1Price.disabled = this.e1Type.value !== 'Limit';
    this.e1Price.value = draft.e1Price;
    this.e1Size.value = draft.e1Size;
    this.e2On.checked = draft.e2On;
    this.e2Price.value = draft.e2Price;
    this.slField.value = draft.sl;
    this.tpSize.forEach((f, i) => (f.value = draft.tpSize[i] ?? f.value));
    this.tpPrice.forEach((f, i) => (f.value = draft.tpPrice[i] ?? ''));
    this.expiry.value = draft.expiry;
    this.beBox.checked = draft.be;
    this.tagField.value = draft.tag;
    this.noteField.value = draft.note;
    this.longBtn.classList.toggle('on', this.side === 'long');
    this.shortBtn.classList.toggle('on', this.side === 'short');
    this.redraw();
  }

  isFinished(): boolean {
    return this.state === 'finished' || this.finishing;
  }

  async onTimeframeChange(): Promise<void> {
    if (this.state === 'finished') await this.drawReveal();
    else if (this.state === 'trade') this.drawTrade();
    else if (this.state === 'planning') this.redraw();
  }

  onStep(reply: StepReply): void {
    const trade = reply.trade as TradeView | null;
    if (!trade || this.isFinished()) return;
    this.trade = trade;
    if (this.state !== 'trade') return;
    this.drawTrade();
    if (reply.paused_on_event) this.page.notice('Replay paused: something happened to your trade.', 'warn');
    if (trade.status === 'closed') void this.finish(false);
  }

  lineDragged(id: string, price: number): void {
    if (this.state === 'planning') {
      const field = this.fieldOf(id);
      if (field) field.value = priceText(price);
      this.drawReadout();
    } else if (this.state === 'trade' && id === 'sl') {
      this.draggedStop = price;
      this.applySl.disabled = this.trade?.status === 'closed';
    }
  }

  lineDropped(id: string, price: number): void {
    this.lineDragged(id, price);
    if (this.state === 'planning') this.redraw();
    else if (this.state === 'trade' && id === 'sl') this.drawTrade();
  }

  // --- boxes ---

  // Writes `e` (a message or a failed call; null clears) beside the shown box's buttons, in view.
  private actionError(e: unknown): void {
    this.errorLine.hidden = e === null;
    if (e === null) {
      this.errorLine.textContent = '';
      return;
    }
    this.errorLine.textContent = typeof e === 'string' ? e : errorText(e);
    if (this.state === 'planning') this.planBox.insertBefore(this.errorLine, this.planActions);
    else if (this.state === 'trade') this.tradeBox.insertBefore(this.errorLine, this.tradeActions);
    else this.idleBox.append(this.errorLine);
    this.errorLine.scrollIntoView({ block: 'nearest' });
  }

  private showBox(): void {
    this.actionError(null);
    // Two buttons need no full column: the chart gets the room until a plan is typed.
    this.host.classList.toggle('tr-sideidle', this.state === 'idle');
    this.idleBox.hidden = this.state !== 'idle';
    this.planBox.hidden = this.state !== 'planning';
    this.tradeBox.hidden = this.state !== 'trade';
    this.resultBox.hidden = this.state !== 'finished';
  }

  private drawTags(): void {
    this.tagList.replaceChildren(...this.tags.map((t) => el('option', { value: t })));
  }

  private fieldOf(id: string): HTMLInputElement | null {
    if (id === 'entry1') return this.e1Price;
    if (id === 'entry2') return this.e2Price;
    if (id === 'sl') return this.slField;
    const tp = /^tp([123])$/.exec(id);
    return tp ? (this.tpPrice[Number(tp[1]) - 1] ?? null) : null;
  }

  // --- planning ---

  private lastClose(): number | null {
    return this.page.chart.lastClose;
  }

  private beginPlan(): void {
    if (this.lastClose() === null) return;
    this.state = 'planning';
    for (const f of [this.tpPrice[1], this.tpPrice[2], this.e2Price, this.expiry, this.tagField, this.noteField]) if (f) f.value = '';
    this.tpSize.forEach((f, i) => (f.value = String(i === 0 ? 100 : 0)));
    this.e1Size.value = '100';
    this.e2On.checked = false;
    this.beBox.checked = false;
    this.e1Type.value = 'Market';
    this.e1Price.disabled = true;
    this.e1Price.value = '';
    this.applySideDefaults();
    this.showBox();
    this.redraw();
  }

  private setSide(side: Side): void {
    this.side = side;
    this.longBtn.classList.toggle('on', side === 'long');
    this.shortBtn.classList.toggle('on', side === 'short');
    this.applySideDefaults();
    this.redraw();
  }

  private applySideDefaults(): void {
    const p = this.lastClose();
    if (p === null) return;
    const d = sideDefaults(this.side, p);
    this.slField.value = priceText(d.sl);
    (this.tpPrice[0] as HTMLInputElement).value = priceText(d.tp1);
    if (this.e1Type.value === 'Limit') this.e1Price.value = priceText(d.limit);
    this.longBtn.classList.toggle('on', this.side === 'long');
    this.shortBtn.classList.toggle('on', this.side === 'short');
  }

  private entryTypeChanged(): void {
    const p = this.lastClose();
    const limit = this.e1Type.value === 'Limit';
    this.e1Price.disabled = !limit;
    if (limit && p !== null) this.e1Price.value = priceText(p * (this.side === 'long' ? 0.995 : 1.005));
    if (!limit) this.e1Price.value = '';
    this.redraw();
  }

  private entry2Toggled(): void {
    const p = this.lastClose();
    if (this.e2On.checked) {
      this.e1Size.value = '50';
      if (p !== null) this.e2Price.value = priceText(p * (this.side === 'long' ? 0.99 : 1.01));
    } else {
      this.e1Size.value = '100';
    }
    this.redraw();
  }

  private targetEdited(index: number): void {
    const sizes = resplitAfterEdit(
      index,
      this.tpPrice.map((f) => fieldNumber(f.value)),
      this.tpSize.map((f) => fieldNumber(f.value)),
    );
    if (sizes) sizes.forEach((s, i) => ((this.tpSize[i] as HTMLInputElement).value = String(s)));
    this.redraw();
  }

  private evenTps(): void {
    evenSizes(this.tpPrice.map((f) => fieldNumber(f.value) !== null)).forEach((s, i) => ((this.tpSize[i] as HTMLInputElement).value = String(s)));
    this.redraw();
  }

  private form(): PlanForm {
    return {
      side: this.side,
      market: this.e1Type.value === 'Market',
      entry1: fieldNumber(this.e1Price.value),
      entry1Size: fieldNumber(this.e1Size.value),
      entry2On: this.e2On.checked,
      entry2: fieldNumber(this.e2Price.value),
      sl: fieldNumber(this.slField.value),
      tps: [0, 1, 2].map((i) => ({ price: fieldNumber((this.tpPrice[i] as HTMLInputElement).value), size: fieldNumber((this.tpSize[i] as HTMLInputElement).value) })),
      expireBars: fieldNumber(this.expiry.value),
      beAfterTp1: this.beBox.checked,
      tag: this.tagField.value,
      note: this.noteField.value,
    };
  }

  private redraw(): void {
    if (this.state !== 'planning') return;
    const f = this.form();
    const levels: Level[] = [];
    const accent = cssColor('accent');
    const down = cssColor('down');
    const up = cssColor('up');
    const last = this.lastClose();
    if (f.market) {
      if (last !== null) levels.push({ id: 'entry1', price: last, color: accent, title: 'ENTRY (mkt)' });
    } else if (f.entry1 !== null) {
      levels.push({ id: 'entry1', price: f.entry1, color: accent, title: 'ENTRY 1', draggable: true });
    }
    if (f.entry2On && f.entry2 !== null) levels.push({ id: 'entry2', price: f.entry2, color: accent, title: 'ENTRY 2', dashed: true, draggable: true });
    if (f.sl !== null) levels.push({ id: 'sl', price: f.sl, color: down, title: 'SL', draggable: true });
    f.tps.forEach((t, i) => {
      if (t.price !== null) levels.push({ id: `tp${i + 1}`, price: t.price, color: up, title: `TP${i + 1}`, draggable: true });
    });
    this.page.chart.setLevels(levels);
    this.drawReadout();
  }

  private drawReadout(): void {
    const lines = readout(formValues(this.form(), this.lastClose()), this.settings, this.lastClose());
    fill(this.readoutBox, 
      ...lines.map((l) =>
        l.label
          ? el('div', { class: 'tr-kvrow' }, el('span', null, l.label), el('span', { class: `tone-${l.tone}` }, l.value))
          : el('div', { class: `tr-msg tone-${l.tone}` }, l.value),
      ),
    );
  }

  private cancelPlan(): void {
    this.state = 'idle';
    this.page.chart.clearLevels();
    this.showBox();
  }

  private async place(): Promise<void> {
    const id = this.page.sessionId();
    const f = this.form();
    const plan = buildPlan(f, this.lastClose(), this.page.tf());
    if (!plan) {
      this.actionError('Cannot place: the plan needs an entry and a stop loss.');
      return;
    }
    if (id === null) return;
    const asked = this.page.ticket();
    this.placeBtn.disabled = true;
    try {
      const placed = await this.page.call<TradeView>('bt_place_plan', { sessionId: id, plan, tf: this.page.tf() });
      // Another session is shown meanwhile: the trade belongs to the one left behind.
      if (!this.page.current(asked)) return;
      this.trade = placed;
      if (plan.tag && !this.tags.includes(plan.tag)) {
        this.tags = [...this.tags, plan.tag];
        this.page.call('bt_set_setting', { key: 'tags', value: this.tags }).catch(this.page.showError);
        this.drawTags();
      }
      this.state = 'trade';
      this.draggedStop = null;
      this.showBox();
      this.drawTrade();
      this.page.notice('');
      if (f.market) await this.page.step(1, '1m');
    } catch (e) {
      if (this.page.current(asked)) this.actionError(e);
    } finally {
      this.placeBtn.disabled = false;
    }
  }

  // --- the trade ---

  private drawTrade(): void {
    const t = this.trade;
    if (!t) return;
    this.pill.textContent = statusText(t);
    const price = (v: number | null) => (v === null ? '–' : priceText(v));
    const row = (label: string, value: string, tone = '') => el('div', { class: 'tr-kvrow' }, el('span', null, label), el('span', { class: tone ? `tone-${tone}` : '' }, value));
    fill(this.tradeStats, 
      row('Side', t.side.toUpperCase(), t.side === 'long' ? 'up' : 'down'),
      t.avg_entry !== null && row('Avg entry', price(t.avg_entry)),
      row('Position', `$${t.pos_notional.toFixed(2)} notional`),
      row('Stop', price(t.sl)),
      row('Realized (net)', signedR(t.realized_r), signTone(t.realized_r)),
      t.status === 'open' && row('Unrealized', signedR(t.unrealized_r), signTone(t.unrealized_r)),
      row('Fees', signedUsd(-t.fees)),
      row('Funding', fundingText(t.funding)),
      t.queued_orders > 0 && row('Queued orders', `${t.queued_orders} (execute at next open)`, 'warn'),
    );
    const blind = this.page.blind();
    fill(this.tradeLog, ...[...t.log].reverse().map((l) => el('div', { class: 'tr-logline' }, `${dateText(l.time, blind)} · ${l.text}`)));
    const closed = t.status === 'closed';
    for (const b of this.closeBtns) b.disabled = t.status !== 'open';
    this.cancelEntries.disabled = closed || t.pending_entries === 0;
    this.applySl.disabled = this.draggedStop === null || closed;
    this.drawTradeLines();
  }

  private drawTradeLines(): void {
    const t = this.trade;
    if (!t) return;
    const accent = cssColor('accent');
    const levels: Level[] = [];
    const closed = t.status === 'closed';
    const filled = new Set(t.fills.map((f) => f.kind));
    if (!closed) {
      if (t.entry1 !== null && !filled.has('entry1')) levels.push({ id: 'entry1', price: t.entry1, color: accent, title: 'ENTRY 1' });
      if (t.entry2 !== null && !filled.has('entry2')) levels.push({ id: 'entry2', price: t.entry2, color: accent, title: 'ENTRY 2', dashed: true });
      if (t.avg_entry !== null && t.status === 'open') levels.push({ id: 'avg', price: t.avg_entry, color: cssColor('poc'), title: 'AVG' });
    }
    levels.push({
      id: 'sl',
      price: this.draggedStop ?? t.sl,
      color: cssColor('down'),
      title: this.draggedStop !== null ? 'SL (drag, then Apply)' : 'SL',
      draggable: !closed,
    });
    t.tps.forEach((tp, i) => {
      if (!tp.hit) levels.push({ id: `tp${i + 1}`, price: tp.price, color: cssColor('up'), title: `TP${i + 1}`, dashed: true });
    });
    this.page.chart.setLevels(levels);
    this.drawMarks(t);
  }

  private drawMarks(t: TradeView): void {
    const marks: Mark[] = fillMarks(t, TF_SECONDS[this.page.tf() as Tf] ?? 3600).map((m) => ({ ...m, color: cssColor(m.color) }));
    this.page.chart.setMarks(marks);
  }

  private async order(order: Record<string, unknown>, stepAfter: boolean): Promise<void> {
    const id = this.page.sessionId();
    if (id === null) return;
    const asked = this.page.ticket();
    try {
      const view = await this.page.call<TradeView>('bt_trade_order', { sessionId: id, order });
      if (!this.page.current(asked)) return;
      this.trade = view;
      this.actionError(null);
      this.drawTrade();
      if (stepAfter) await this.page.step(1, '1m');
    } catch (e) {
      if (this.page.current(asked)) this.actionError(e);
    }
  }

  private async applyStop(): Promise<void> {
    const price = this.draggedStop;
    if (price === null) return;
    this.draggedStop = null;
    await this.order({ type: 'move_sl', price: Number(priceText(price)) }, false);
  }

  // --- deciding ---

  private async finish(ask: boolean): Promise<void> {
    if (this.isFinished()) return;
    if (ask && !(await confirmDialog('Finish now? The plan runs forward on its own (no more manual actions) and the future is revealed.', 'Finish'))) return;
    await this.decide(async (id, asked) => {
      const reply = await this.page.call<FinishReply>('bt_finish_trade', { sessionId: id });
      if (!this.page.current(asked)) return null;
      this.finishReply = reply;
      this.trade = reply.trade;
      return reply.symbol;
    });
  }

  private async noTrade(): Promise<void> {
    if (this.state !== 'idle' || this.isFinished()) return;
    if (!(await confirmDialog('Pass on this setup? The future will be revealed and a basic trade in each direction is scored.', 'Pass'))) return;
    await this.decide(async (id, asked) => {
      const reply = await this.page.call<NoTradeReply>('bt_no_trade', { sessionId: id, tf: this.page.tf() });
      if (!this.page.current(asked)) return null;
      this.noTradeReply = reply;
      return reply.symbol;
    });
  }

  // `run` answers the real symbol, or null when another session is shown by the time it returns.
  private async decide(run: (id: number, asked: Ticket | null) => Promise<string | null>): Promise<void> {
    const id = this.page.sessionId();
    if (id === null) return;
    const asked = this.page.ticket();
    this.finishing = true;
    await this.page.call('bt_cancel_load').catch(() => {});
    this.page.stopPlayback();
    this.page.stepControls(false);
    this.page.notice('Revealing the future…', 'warn');
    try {
      const symbol = await run(id, asked);
      if (symbol === null) return;
      this.state = 'finished';
      this.draggedStop = null;
      this.page.setBlind({ on: false, base: 0 });
      this.page.revealed(symbol);
      this.drawResult();
      this.showBox();
      await this.drawReveal();
      this.page.notice('');
    } catch (e) {
      if (!this.page.current(asked)) return;
      if (this.state !== 'finished') this.page.stepControls(true);
      this.page.notice('');
      this.actionError(e);
    } finally {
      if (this.page.current(asked)) this.finishing = false;
    }
  }

  private async drawReveal(): Promise<void> {
    const id = this.page.sessionId();
    if (id === null) return;
    const asked = this.page.ticket();
    const reply = await this.page.call<{ bars: { time: number; open: number; high: number; low: number; close: number; volume?: number }[]; cursor_label?: string }>('bt_get_reveal_chart', {
      sessionId: id,
      tf: this.page.tf(),
      barsBack: Math.max(300, this.page.barsShown()),
      barsAfter: 120,
    });
    if (!this.page.current(asked, true)) return;
    this.page.chart.setBars(reply.bars, false);
    // The label was blind until now.
    if (reply.cursor_label) this.page.cursorLabel(reply.cursor_label);
    const levels: Level[] = [];
    const accent = cssColor('accent');
    const up = cssColor('up');
    const down = cssColor('down');
    const t = this.finishReply?.trade;
    if (this.finishReply && t) {
      const e1 = t.entry1 ?? t.fills.find((f) => f.kind === 'entry1')?.price ?? null;
      if (e1 !== null) levels.push({ id: 'entry1', price: e1, color: accent, title: 'ENTRY 1' });
      if (t.entry2 !== null) levels.push({ id: 'entry2', price: t.entry2, color: accent, title: 'ENTRY 2', dashed: true });
      levels.push({ id: 'sl', price: t.initial_sl, color: down, title: 'SL' });
      if (t.sl !== t.initial_sl) levels.push({ id: 'sllast', price: t.sl, color: down, title: 'SL (last)', dashed: true });
      t.tps.forEach((tp, i) => levels.push({ id: `tp${i + 1}`, price: tp.price, color: up, title: `TP${i + 1}${tp.hit ? ' ✓' : ''}`, dashed: !tp.hit }));
      this.page.chart.setLevels(levels);
      this.drawMarks(t);
    } else if (this.noTradeReply) {
      const r = this.noTradeReply;
      levels.push({ id: 'decision', price: r.ref_price, color: cssColor('poc'), title: 'DECISION PRICE' });
      r.levels.forEach(([name, price], i) => levels.push({ id: `lvl${i}`, price, color: name.endsWith('TP') ? up : down, title: name, dashed: true }));
      this.page.chart.setLevels(levels);
      this.page.chart.setMarks([]);
    }
  }

  private drawResult(): void {
    const again = el('button', { class: 'btn primary tr-again', onClick: () => this.page.randomAgain() }, 'Random again');
    const kv = (rows: [string, string][]) => el('div', { class: 'tr-kv' }, rows.map(([k, v]) => el('div', { class: 'tr-kvrow' }, el('span', null, k), el('span', null, v))));
    if (this.finishReply) {
      const r = this.finishReply;
      const a = r.analysis;
      const t = r.trade;
      fill(this.resultBox, 
        // The next session's button heads the box: the fills and log below run past a laptop's screen.
        el('div', { class: 'tr-boxhead' }, el('b', null, 'Result'), el('span', { class: 'tr-spacer' }), again),
        el('div', { class: `tr-big tone-${signTone(a.net_r)}` }, signedR(a.net_r)),
        kv(resultRows(r)),
        a.tp_reach.length > 0 &&
          el(
            'div',
            { class: 'tr-section' },
            el('div', { class: 'tr-subhead' }, 'Did price reach my targets?'),
            a.tp_reach.map((tp) => el('div', { class: 'tr-cols' }, el('span', null, `TP${tp.index}`), el('span', null, priceText(tp.price)), el('span', null, reachText(tp, realDate)))),
          ),
        a.sl_reached_after_ms !== null && el('div', { class: 'tr-msg tone-warn' }, `Stop level was touched again later at ${realDate(a.sl_reached_after_ms)} UTC.`),
        el(
          'div',
          { class: 'tr-section' },
          el('div', { class: 'tr-subhead' }, 'Fills'),
          t.fills.map((f) =>
            el(
              'div',
              { class: 'tr-cols' },
              el('span', null, FILL_TEXT[f.kind] ?? f.kind.toUpperCase()),
              el('span', null, priceText(f.price)),
              el('span', null, `$${f.notional.toFixed(0)}`),
              f.pnl !== 0 && t.r_usd ? el('span', null, signedR(f.pnl / t.r_usd)) : el('span'),
            ),
          ),
        ),
        el('div', { class: 'tr-section' }, el('div', { class: 'tr-subhead' }, 'Log'), t.log.map((l) => el('div', { class: 'tr-logline' }, l.text))),
      );
    } else if (this.noTradeReply) {
      const r = this.noTradeReply;
      const missed = r.result.missed;
      const cell = (text: string) => el('td', null, text);
      fill(this.resultBox, 
        el('div', { class: 'tr-boxhead' }, el('b', null, 'No trade'), el('span', { class: 'tr-spacer' }), again),
        el('div', { class: `tr-big tone-${missed ? 'down' : 'up'}` }, missed ? 'Missed move' : 'Good pass'),
        el(
          'div',
          { class: 'tr-note' },
          'Basic trade = market entry, stop 1×ATR(14) of the viewed timeframe, one target at 2R, plan held to the end of the horizon. Passing counts as a miss only if either side hit its 2R target before its stop within the horizon.',
        ),
        el(
          'table',
          { class: 'tr-table' },
          el('thead', null, el('tr', null, el('th'), el('th', null, 'Result'), el('th', null, 'Exit'), el('th', null, 'Took'))),
          el(
            'tbody',
            null,
            ([['Long', r.result.long], ['Short', r.result.short]] as const).map(([name, b]) => el('tr', null, cell(name), ...basicTradeRow(b).map(cell))),
          ),
        ),
        kv([
          ['Coin', r.symbol],
          ['Decided at', r.plan_cursor_label],
          ['Bars stepped before deciding', String(r.decision_bars)],
        ]),
      );
    }
  }
}

