// The "Onchain" panel beside the chart: the alerts of the chart's coin, newest first, with size and
// Contracts filters kept in the page state. An answer of an older load (another symbol) is dropped.
import { backendApi } from '../backend';
import { el } from '../kit';
import { stores } from '../overview/page_stores';
import { appState, saveState } from '../state';
import { alertCard, refreshAges } from './card';
import { panelSubtitle, passesPanel, SIZE_CHIPS, type OnchainAlert } from './model';
import { installOnchainStyle } from './style';

const PANEL_LIMIT = 200;
const AGE_MS = 30_000;

export class OnchainPanel {
  readonly el: HTMLElement;
  private readonly sub = el('div', { class: 'oc-sub' });
  private readonly chips = el('div', { class: 'oc-chips' });
  private readonly list = el('div', { class: 'oc-grid oc-list' });
  private symbol = '';
  private held: OnchainAlert[] = [];
  private loads = 0;
  private subscribed = false;

  constructor() {
    installOnchainStyle();
    this.el = el('div', { class: 'dw oc-panel oc-one' }, this.sub, this.chips, this.list);
    this.drawChips();
    setInterval(() => {
      if (this.el.isConnected) refreshAges(this.list);
    }, AGE_MS);
  }

  private sev(): string {
    const v = appState.s?.['ocpSev'];
    return v === 'medium' || v === 'high' ? v : 'minor';
  }
  private contracts(): boolean {
    return appState.s?.['ocpContracts'] === true;
  }

  setSymbol(symbol: string): void {
    if (symbol === this.symbol) return;
    this.symbol = symbol;
    this.held = [];
    this.loads += 1; // an older load's answer is for another symbol
    this.draw();
    if (this.el.isConnected) void this.load();
  }

  show(): void {
    void this.load();
  }

  private drawChips(): void {
    const toggle = el(
      'button',
      {
        class: this.contracts() ? 'ow-chip on' : 'ow-chip',
        type: 'button',
        title: 'Also show smaller moves through contracts (DEX pools, routers, bridges); HIGH ones always show',
        onClick: () => {
          appState.s['ocpContracts'] = !this.contracts();
          saveState();
          this.drawChips();
          void this.load();
        },
      },
      'Contracts',
    );
    this.chips.replaceChildren(
      ...SIZE_CHIPS.map((c) =>
        el(
          'button',
          {
            class: this.sev() === c.sev ? 'ow-chip on' : 'ow-chip',
            type: 'button',
            onClick: () => {
              appState.s['ocpSev'] = c.sev;
              saveState();
              this.drawChips();
              this.draw();
            },
          },
          c.label,
        ),
      ),
      el('span', { class: 'oc-gap' }),
      toggle,
    );
  }

  private shown(): OnchainAlert[] {
    return this.held.filter((a) => passesPanel(a, this.sev(), this.contracts()));
  }

  private drawSub(): void {
    this.sub.textContent = this.symbol ? panelSubtitle(this.symbol, this.shown().length, this.held.length) : '';
  }

  private emptyText(): string {
    if (this.held.length) return 'None match these filters (size, Contracts).';
    const short = this.symbol.replace(/USD[TC]$/, '');
    return (
      `No large onchain transfers of $${short} yet. Alerts come from the Overview tab's onchain watcher ` +
      '(thresholds: Overview → Onchain alerts → ⚙); coins without a token contract on a watched chain never show any.'
    );
  }

  private draw(): void {
    this.drawSub();
    const shown = this.shown();
    if (!shown.length) {
      this.list.replaceChildren(el('div', { class: 'oc-empty' }, this.symbol ? this.emptyText() : ''));
      return;
    }
    this.list.replaceChildren(...shown.map((a) => alertCard(a, false)));
  }

  private async load(): Promise<void> {
    const symbol = this.symbol;
    if (!symbol) return;
    const n = ++this.loads;
    if (!this.subscribed) {
      this.subscribed = true;
      stores.onchainStore((_list, fresh) => this.onStore(fresh));
    }
    let rows: unknown;
    try {
      rows = await backendApi.invoke('feeds_history', {
        kind: 'onchain',
        symbol,
        limit: PANEL_LIMIT,
        hideContracts: !this.contracts(),
      });
    } catch {
      if (n !== this.loads) return;
      if (!this.held.length) this.list.replaceChildren(el('div', { class: 'oc-empty' }, 'Could not read the onchain alerts'));
      return;
    }
    if (n !== this.loads) return;
    const got = Array.isArray(rows) ? (rows as OnchainAlert[]).filter((a) => a && typeof a === 'object') : [];
    this.held = got.sort((a, b) => b.ts - a.ts);
    this.draw();
  }

  private onStore(fresh: OnchainAlert | null): void {
    if (!fresh) {
      if (this.el.isConnected) void this.load();
      return;
    }
    if (fresh.symbol !== this.symbol || this.held.some((a) => a.id === fresh.id)) return;
    this.held.unshift(fresh);
    if (passesPanel(fresh, this.sev(), this.contracts())) {
      this.list.querySelector(':scope > .oc-empty')?.remove();
      this.list.prepend(alertCard(fresh, true));
    }
    this.drawSub();
  }
}
