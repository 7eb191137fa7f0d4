// Alert rules on the page side: a new rule as the editor creates it, the parameter reset of the
// editor, the checks made before saving (the same ones the backend applies, so a rule is refused
// here with a readable reason instead of after a round trip), and the texts of the rules list.
import type { AlertRule } from '../backend';
import { ALERT_KINDS, isPriceKind, kindInfo, kindSummary } from './kinds';
import { clockFormatter } from '../kit/format';
import { timeLabel } from '../chart/core/time_text';

export const SYMBOL_RULE = /^[A-Z0-9]{1,32}$/;
export const MIN_COOLDOWN_S = 1;
export const NEW_RULE_COOLDOWN_S = 60;

// What the alerts need of the chart view: its last price and its price decimals.
export interface PriceView {
  lastPrice?: unknown;
  precision?: unknown;
}

export function viewPrice(view: PriceView | undefined): number {
  const p = view?.lastPrice;
  return typeof p === 'number' && Number.isFinite(p) ? p : 0;
}

// The view's price decimals, 2 without a view.
export function viewDecimals(view: PriceView | undefined): number {
  const d = view?.precision;
  return typeof d === 'number' && Number.isFinite(d) ? Math.min(15, Math.max(0, Math.round(d))) : 2;
}

export function roundTo(x: number, decimals: number): number {
  return Number(x.toFixed(decimals));
}

export function copyRule<T>(rule: T): T {
  return JSON.parse(JSON.stringify(rule)) as T;
}

export interface NewRuleOptions {
  id: string;
  symbol: string;
  kind: string;
  values?: Record<string, unknown>;
  view?: PriceView | undefined;
}

// A rule as the editor starts it: the kind's defaults overlaid with the given values; a price rule
// without a given price starts at the view's last price.
export function newRule(o: NewRuleOptions): AlertRule {
  const params: Record<string, unknown> = { ...(kindInfo(o.kind)?.defaults ?? {}), ...(o.values ?? {}) };
  if (isPriceKind(o.kind) && (params['price'] === undefined || params['price'] === 0)) {
    params['price'] = roundTo(viewPrice(o.view), viewDecimals(o.view));
  }
  return {
    id: o.id,
    symbol: o.symbol,
    kind: o.kind,
    enabled: true,
    once: true,
    cooldown_s: NEW_RULE_COOLDOWN_S,
    params,
    note: '',
    last_fired: 0,
    fired_count: 0,
  };
}

// The price rule the chart asks for at a price: below the last price it waits for a fall, at or
// above it for a rise. No price leaves the editor to start from the last price.
export function priceRuleAt(
  price: number | undefined,
  view: PriceView | undefined,
): { kind: 'price_above' | 'price_below'; values: Record<string, unknown> } {
  if (price === undefined || !Number.isFinite(price)) return { kind: 'price_above', values: {} };
  const kind = price < viewPrice(view) ? 'price_below' : 'price_above';
  return { kind, values: { price: roundTo(price, viewDecimals(view)) } };
}

// After a change of symbol or type: the symbol in capitals and, for a known type, fresh parameters:
// the type's defaults, with the edited rule's own parameters back when its stored type is chosen
// again. A new rule (no original) always gets the plain defaults.
export function applyHeadChange(work: AlertRule, original: AlertRule | undefined): void {
  work.symbol = String(work.symbol ?? '').toUpperCase();
  const info = kindInfo(work.kind);
  if (!info) return;
  const keep = original && original.kind === work.kind ? original.params : {};
  work.params = { ...info.defaults, ...copyRule(keep ?? {}) };
}

// A parameter as the backend reads a number: a JSON number, or a text in number form.
export function paramNumber(v: unknown): number | undefined {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
  if (typeof v === 'string' && v !== '' && v.trim() === v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

// Every reason the rule cannot be saved; empty when it can.
export function ruleProblems(rule: AlertRule): string[] {
  const problems: string[] = [];
  if (typeof rule.symbol !== 'string' || !SYMBOL_RULE.test(rule.symbol)) {
    problems.push('Symbol: 1 to 32 capital letters or digits, such as BTCUSDT');
  }
  const info = kindInfo(rule.kind);
  if (!info) {
    problems.push(`Unknown alert type: ${String(rule.kind)}`);
  } else {
    const params = typeof rule.params === 'object' && rule.params !== null ? rule.params : {};
    for (const f of info.fields) {
      const v = params[f.key];
      if (f.type === 'select') {
        if (!f.options?.includes(String(v))) problems.push(`${f.label}: one of ${f.options?.join(', ')}`);
        continue;
      }
      const n = paramNumber(v);
      if (n === undefined) problems.push(`${f.label}: a number is needed`);
      else if (f.check === 'positive' && !(n > 0)) problems.push(`${f.label}: must be above 0`);
      else if (f.check === 'nonneg' && n < 0) problems.push(`${f.label}: must not be negative`);
    }
  }
  const c = rule.cooldown_s;
  if (typeof c !== 'number' || !Number.isSafeInteger(c) || c < MIN_COOLDOWN_S) {
    problems.push(`Cooldown: whole seconds, at least ${MIN_COOLDOWN_S}`);
  }
  return problems;
}

// The type options of the editor: every known kind, plus the rule's own kind when the page does not
// know it, so that editing such a rule shows what it is.
export function typeOptions(kind: unknown): { v: string; l: string }[] {
  const known = ALERT_KINDS.map((k) => ({ v: k.kind, l: k.label }));
  return kindInfo(kind) || typeof kind !== 'string' ? known : [...known, { v: kind, l: kind }];
}

// The list's Condition column: the label and the summary, or the raw kind alone.
export function conditionText(rule: Pick<AlertRule, 'kind' | 'params'>): { label: string; summary?: string } {
  const info = kindInfo(rule.kind);
  if (!info) return { label: String(rule.kind) };
  return { label: info.label, summary: kindSummary(rule.kind, rule.params) ?? '' };
}

export function modeText(rule: Pick<AlertRule, 'once' | 'cooldown_s'>): string {
  return rule.once ? 'one-shot' : `repeat / ${rule.cooldown_s}s`;
}

// The time of a firing and the date of a log line in the page's time zone and date form (the
// chart's crosshair form), on the 24-hour clock.
export function firedTimeText(ms: number, tz: string): string {
  return clockFormatter(tz)(ms);
}

export function logDateText(ms: number, tz: string): string {
  return timeLabel(ms, tz, true);
}

export function firedText(rule: Pick<AlertRule, 'fired_count' | 'last_fired'>, timeOfDay: (ms: number) => string): string {
  return rule.fired_count ? `${rule.fired_count}× · ${timeOfDay(rule.last_fired)}` : '—';
}

// The rules of a reply that can be shown: objects with a text id; anything else is left out.
export function listedRules(reply: unknown): AlertRule[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(
    (r): r is AlertRule => typeof r === 'object' && r !== null && !Array.isArray(r) && typeof (r as AlertRule).id === 'string',
  );
}

export interface LogRow {
  ts: number | undefined;
  msg: string;
}

export function logRows(reply: unknown): LogRow[] {
  if (!Array.isArray(reply)) return [];
  return reply.map((e) => {
    const entry = typeof e === 'object' && e !== null ? (e as Record<string, unknown>) : {};
    const ts = entry['ts'];
    const msg = entry['msg'];
    return { ts: typeof ts === 'number' && Number.isFinite(ts) ? ts : undefined, msg: typeof msg === 'string' ? msg : '' };
  });
}
