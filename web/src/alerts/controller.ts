// The alert manager: the bell's unread count, the toast and tone when an alert fires, the "Alerts"
// dialog with the rules and the trigger log, and the editor. It talks to the backend only through
// the alert commands and the "alert" event, so it works the same in a remote browser.
//
// Every backend failure ends up as a text on the page (a toast or a line in the dialog); none of
// them throws out of here.
import { backendApi, type AlertRule, type Unlisten } from '../backend';
import { el, modal, toast } from '../kit';
import { hooks, type ChartViewLike } from '../frame/hooks';
import { activeTab, appState, newId, saveState } from '../state';
import { makeBeeper } from './beep';
import { openEditor } from './editor';
import { managerContent } from './manager_view';
import { copyRule, firedTimeText, listedRules, logDateText, logRows, newRule, priceRuleAt } from './rule';
import { ensureAlertStyles } from './style';

export const ALERT_TOAST_MS = 8000;

export interface AlertsBackend {
  alertsList(): Promise<unknown>;
  alertLog(): Promise<unknown>;
  alertSave(alert: AlertRule): Promise<unknown>;
  alertDelete(id: string): Promise<unknown>;
  alertClearLog(): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

// The tab bar's part: the bell button and its badge.
export interface BellHost {
  onBell: (() => void) | null;
  setUnread(n: number): void;
  render(): void;
}

// What the manager asks of the chart view besides its price: redrawing its drawings (the alert
// lines) and fetching its alerts again after a change here.
export interface AlertsChartView extends ChartViewLike {
  precision?: unknown;
  redrawDrawings?: () => void;
  fetchAlerts?: () => void;
}

export interface AlertsDeps {
  api: AlertsBackend;
  toast(text: string, ms?: number): void;
  beep(): void;
  page(): { unread: number; sound: boolean };
  saveState(): void;
  activeTab(): { symbol: string; alertsChart?: boolean };
  newId(prefix: string): string;
  // The chart's alert display settings, when the chart offers them.
  chartSettings(): ((view: AlertsChartView) => void) | undefined;
  timeOfDay(ms: number): string;
  dateTime(ms: number): string;
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function pageDeps(): AlertsDeps {
  return {
    api: backendApi,
    toast,
    beep: makeBeeper(),
    page: () => appState.s,
    saveState,
    activeTab: () => activeTab(appState.s),
    newId,
    chartSettings: () => hooks.alertsChartSettings,
    timeOfDay: (ms) => firedTimeText(ms, appState.s.tz),
    dateTime: (ms) => logDateText(ms, appState.s.tz),
  };
}

export class AlertsController {
  private readonly d: AlertsDeps;
  // The open "Alerts" dialog: its content, its error line and its close function.
  private dialog: { content: HTMLElement; status: HTMLElement; close: () => void } | null = null;
  private fillSeq = 0;
  // Rules saved while the watch list was full: their symbol is not streamed, so they cannot fire.
  private readonly unwatched = new Set<string>();

  constructor(
    private readonly tabBar: BellHost,
    private readonly getView: () => AlertsChartView | undefined,
    deps: Partial<AlertsDeps> = {},
  ) {
    this.d = { ...pageDeps(), ...deps };
  }

  attachBell(): void {
    this.tabBar.onBell = () => this.open();
    this.tabBar.render();
    this.d.api.listen('alert', (payload) => this.received(payload)).catch((e) => {
      console.warn('alert events:', e);
    });
  }

  // One "alert" event.
  received(payload: unknown): void {
    const unread = this.d.page().unread;
    this.tabBar.setUnread((Number.isFinite(unread) && unread > 0 ? unread : 0) + 1);
    const p = typeof payload === 'object' && payload !== null ? (payload as Record<string, unknown>) : {};
    const msg = typeof p['msg'] === 'string' ? p['msg'] : '';
    this.d.toast(msg || `Alert · ${typeof p['symbol'] === 'string' ? p['symbol'] : ''}`, ALERT_TOAST_MS);
    if (this.d.page().sound !== false) this.d.beep();
    void this.refresh();
  }

  open(withNew = false): void {
    this.tabBar.setUnread(0);
    if (!this.dialog) {
      ensureAlertStyles();
      const status = el('div', { class: 'al-status', role: 'alert' });
      const content = el('div', { class: 'al-manager' });
      const close = modal({
        title: 'Alerts',
        width: 780,
        body: el('div', null, status, content),
        onClose: () => {
          this.dialog = null;
        },
      });
      // The dialog frame stops short of this width by default; a phone shows every dialog full screen.
      if (!document.body.classList.contains('mobile')) content.closest<HTMLElement>('.modal')?.style.setProperty('max-width', '92vw');
      this.dialog = { content, status, close };
      void this.fill();
    }
    if (withNew) this.editor(undefined, 'price_above');
  }

  // The editor for a new price rule at a price the chart was asked at.
  openCreate(price?: number): void {
    const { kind, values } = priceRuleAt(price, this.getView());
    this.editor(undefined, kind, values);
  }

  editor(rule?: AlertRule, kind = 'price_above', values: Record<string, unknown> = {}, after?: () => void): void {
    const work = rule
      ? copyRule(rule)
      : newRule({ id: this.d.newId('al'), symbol: this.d.activeTab().symbol, kind, values, view: this.getView() });
    openEditor({ work, original: rule ? copyRule(rule) : undefined, save: (r) => void this.save(r, after) });
  }

  async save(rule: AlertRule, after?: () => void): Promise<boolean> {
    let ok = false;
    try {
      this.noteWatched(rule.id, await this.d.api.alertSave(rule));
      ok = true;
      this.d.toast(this.unwatched.has(rule.id) ? 'Alert saved, but not watched: watch list full' : 'Alert saved');
      after?.();
    } catch (e) {
      this.d.toast(`Could not save alert: ${errorText(e)}`);
    }
    // Also after a failure: the backend keeps a rule whose symbol it then could not watch.
    await this.refresh();
    return ok;
  }

  // The save reply {alert, watched}: a rule whose symbol could not be watched is marked until a
  // later save finds room.
  private noteWatched(id: string, reply: unknown): void {
    const watched = typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>)['watched'] : undefined;
    if (watched === false) this.unwatched.add(id);
    else this.unwatched.delete(id);
  }

  // Refills the dialog when it is shown.
  async refresh(): Promise<void> {
    if (this.dialog) await this.fill();
  }

  private async fill(): Promise<void> {
    const dialog = this.dialog;
    if (!dialog) return;
    const seq = ++this.fillSeq;
    let rules: unknown;
    let log: unknown;
    try {
      [rules, log] = await Promise.all([this.d.api.alertsList(), this.d.api.alertLog()]);
    } catch (e) {
      // The content stays as it was; the line above it says why it did not change.
      if (this.dialog === dialog && seq === this.fillSeq) dialog.status.textContent = `Could not load alerts: ${errorText(e)}`;
      return;
    }
    if (this.dialog !== dialog || seq !== this.fillSeq) return;
    dialog.status.textContent = '';
    dialog.content.replaceChildren(...this.content(listedRules(rules), logRows(log)));
  }

  private content(rules: AlertRule[], log: ReturnType<typeof logRows>): HTMLElement[] {
    const tab = this.d.activeTab();
    const view = this.getView();
    const settings = this.d.chartSettings();
    return managerContent(rules, log, {
      showOnChart: tab.alertsChart !== false,
      setShowOnChart: (on) => {
        tab.alertsChart = on;
        this.d.saveState();
        const v = this.getView();
        v?.redrawDrawings?.();
        v?.fetchAlerts?.();
      },
      chartDisplay:
        view && settings
          ? () => {
              this.dialog?.close();
              settings(view);
            }
          : undefined,
      create: () => this.editor(undefined, 'price_above'),
      setEnabled: (rule, on) => {
        rule.enabled = on;
        this.d.api.alertSave(rule).then(
          (reply) => {
            const was = this.unwatched.has(rule.id);
            this.noteWatched(rule.id, reply);
            if (was !== this.unwatched.has(rule.id)) void this.refresh();
          },
          (e) => this.d.toast(`Could not save alert: ${errorText(e)}`),
        );
      },
      unwatched: (rule) => this.unwatched.has(rule.id),
      edit: (rule) => this.editor(rule),
      remove: (rule) => {
        this.d.api.alertDelete(rule.id).then(
          () => this.refresh(),
          (e) => this.d.toast(`Could not delete alert: ${errorText(e)}`),
        );
      },
      clearLog: () => {
        this.d.api.alertClearLog().then(
          () => this.refresh(),
          (e) => this.d.toast(`Could not clear the log: ${errorText(e)}`),
        );
      },
      timeOfDay: this.d.timeOfDay,
      dateTime: this.d.dateTime,
    });
  }
}
