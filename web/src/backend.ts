// The backend API: one method per command the page uses, the generic invoke and listen, and the
// forwarding of the page's own log lines to the backend (log_js).
import {
  browserLinkDeps,
  makeFrameLink,
  makeRemoteLink,
  wireLinkTriggers,
  type FrameWindow,
  type RemoteLink,
} from './remote/link';
import { connectionKind, makeTransport, noBackend, type Args, type HostWindow, type Transport, type Unlisten } from './transport';

export type { Args, Unlisten };

// Timeframes travel as whole minutes, at least one.
export function wholeMinutes(tfMin: number): number {
  return Math.max(1, Math.round(tfMin));
}

// One alert rule as the alert commands exchange it.
// The reply of load_history.
export interface HistoryStep {
  remaining: boolean;
  trades: number;
  loaded_from?: number;
  loaded_to?: number;
  stalled?: boolean;
}

export interface AlertRule {
  id: string;
  symbol: string;
  kind: string;
  enabled: boolean;
  once: boolean;
  cooldown_s: number;
  params: Record<string, unknown>;
  note: string;
  last_fired: number;
  fired_count: number;
  // Why the backend is not watching the rule's symbol yet (it keeps trying); absent once watched.
  unwatched?: string;
}

// The remote-access status the three phone-access commands answer with.
export interface RemoteUrl {
  kind: string;
  label: string;
  url: string;
}
export interface RemoteStatus {
  clients: number;
  enabled: boolean;
  // What really listens: the address (null while not running), and whether TARNWICK_REMOTE_BIND chose it.
  listening?: string | null;
  listen_from_env?: boolean;
  port: number;
  running: boolean;
  tailscale_only: boolean;
  token: string;
  urls: RemoteUrl[];
}

export function makeBackendApi(transport: Transport) {
  const invoke = <T = unknown>(cmd: string, args?: Args): Promise<T> => transport.invoke(cmd, args) as Promise<T>;
  return {
    transport,
    invoke,
    listen: (event: string, handler: (payload: unknown) => void): Promise<Unlisten> => transport.listen(event, handler),

    ping: () => invoke<string>('ping'),
    addSymbol: (symbol: string) => invoke('add_symbol', { symbol }),
    removeSymbol: (symbol: string) => invoke('remove_symbol', { symbol }),
    watchlist: () => invoke<string[]>('watchlist'),
    symbolMeta: (symbol: string) => invoke('symbol_meta', { symbol }),
    symbolMetas: (symbol: string) => invoke('symbol_metas', { symbol }),
    listMarkets: () => invoke('list_markets'),
    marketCaps: () => invoke('market_caps'),
    candles: (symbol: string, tfMin: number, before?: number) => invoke('candles', { symbol, tfMin, before }),
    footprint: (symbol: string, tfMin: number, from: number, to: number, group: number, mask: number) =>
      invoke('footprint', { symbol, tfMin: wholeMinutes(tfMin), from, to, group, mask }),
    footprintSignals: (
      symbol: string,
      tfMin: number,
      from: number,
      to: number,
      group: number,
      mask: number,
      cfg?: unknown,
    ) => invoke('footprint_signals', { symbol, tfMin: wholeMinutes(tfMin), from, to, group, mask, cfg }),
    footprintSignalsLive: (symbol: string, tfMin: number, group: number, mask: number, cfg?: unknown) =>
      invoke('footprint_signals_live', { symbol, tfMin: wholeMinutes(tfMin), group, mask, cfg }),
    profile: (symbol: string, from: number, to: number, group: number, mask: number, vaPct: number) =>
      invoke('profile', { symbol, from, to, group, mask, vaPct }),
    sessionProfiles: (
      symbol: string,
      from: number,
      to: number,
      periodMs: number,
      group: number,
      mask: number,
      vaPct: number,
    ) => invoke('session_profiles', { symbol, from, to, periodMs, group, mask, vaPct }),
    tpo: (symbol: string, from: number, to: number, group: number, mask: number, periodMs: number) =>
      invoke('tpo', { symbol, from, to, group, mask, periodMs }),
    tickCandles: (symbol: string, tfMs: number, from: number, to: number) =>
      invoke('tick_candles', { symbol, tfMs, from, to }),
    cvd: (
      symbol: string,
      tfMin: number,
      from: number,
      to: number,
      mode: string,
      param: number,
      usd: boolean,
      mask: number,
    ) => invoke('cvd', { symbol, tfMin: wholeMinutes(tfMin), from, to, mode, param, usd, mask }),
    bigTrades: (symbol: string, from: number, to: number, minNotional: number, mask: number, limit: number) =>
      invoke('big_trades', { symbol, from, to, minNotional, mask, limit }),
    tapeSnapshot: (symbol: string, n: number) => invoke('tape_snapshot', { symbol, n }),
    setView: (view: unknown) => invoke('set_view', { view }),
    health: () => invoke('health'),
    oiSeries: (symbol: string, from: number, clean = true) => invoke('oi_series', { symbol, from, clean }),
    fundingSeries: (symbol: string, from: number) => invoke('funding_series', { symbol, from }),
    tpoRange: (symbol: string, from: number, to: number, group: number, mask: number) =>
      invoke('tpo_range', { symbol, from, to, group, mask }),
    // One slice of older trades; `stalled` means nothing could be loaded now: the loader stops there.
    loadHistory: (symbol: string, from: number, to: number) =>
      invoke<HistoryStep>('load_history', { symbol, from, to }),
    bufferInfo: (symbol: string) => invoke('buffer_info', { symbol }),
    liquidations: (symbol: string, from: number) => invoke('liquidations', { symbol, from }),
    bookPoll: (symbol: string, bucketTicks: number, rangePct: number, since: number, liveLevels: number, liveBucket?: number) =>
      invoke('book_poll', { symbol, bucketTicks, rangePct, since, liveLevels, liveBucket }),
    barStats: (symbol: string, tfMin: number, from: number, to: number, mask: number) =>
      invoke('bar_stats', { symbol, tfMin: wholeMinutes(tfMin), from, to, mask }),
    positioningSeries: (symbol: string, tfMin: number, from?: number) =>
      invoke('positioning_series', { symbol, tfMin: wholeMinutes(tfMin), from }),
    fundingCurve: (symbol: string) => invoke('funding_curve', { symbol }),
    getStats: (symbol: string) => invoke('get_stats', { symbol }),
    getSettings: () => invoke('get_settings'),
    setSettings: (settings: unknown) => invoke('set_settings', { settings }),
    kvGet: (key: string) => invoke<string | null>('kv_get', { key }),
    kvSet: (key: string, value: string) => invoke('kv_set', { key, value }),
    kvDel: (key: string) => invoke('kv_del', { key }),
    kvList: (prefix: string) => invoke('kv_list', { prefix }),
    // The list and the log come back as the backend stored them; the alerts page checks each entry.
    alertsList: () => invoke<unknown>('alerts_list'),
    // {alert: the rule as saved, watched: false when the watch list was full}.
    alertSave: (alert: AlertRule) => invoke<{ alert: AlertRule; watched: boolean }>('alert_save', { alert }),
    alertDelete: (id: string) => invoke<null>('alert_delete', { id }),
    alertLog: () => invoke<unknown>('alert_log'),
    alertClearLog: () => invoke<null>('alert_clear_log'),
    remoteStatus: () => invoke<RemoteStatus>('remote_status'),
    remoteSet: (enabled: boolean, port: number | null = null, tailscaleOnly: boolean | null = null) =>
      invoke<RemoteStatus>('remote_set', { enabled, port, tailscaleOnly }),
    remoteNewToken: () => invoke<RemoteStatus>('remote_new_token'),
  };
}

export type BackendApi = ReturnType<typeof makeBackendApi>;

// One part of a forwarded log line: an error as its stack, a text unchanged, anything else as JSON.
export function logPart(part: unknown): string {
  if (part instanceof Error) return part.stack ?? String(part);
  if (typeof part === 'string') return part;
  try {
    const text = JSON.stringify(part);
    return text === undefined ? String(part) : text;
  } catch {
    return String(part);
  }
}

// Forwards one line to the backend's standard error. Never throws and never rejects, so a failed
// forwarding cannot itself be forwarded again.
export function makeJsLog(api: Pick<BackendApi, 'invoke'>) {
  return (level: string, ...parts: unknown[]): void => {
    try {
      const msg = parts.map(logPart).join(' ');
      api.invoke('log_js', { level, msg }).catch(() => {});
    } catch {
      // nothing: forwarding is best effort
    }
  };
}

export type JsLog = ReturnType<typeof makeJsLog>;

// The link of this page, made only in the mode that uses it (and only in a browser).
const host = globalThis as unknown as Window & HostWindow;
const inBrowser = typeof window !== 'undefined' && typeof WebSocket !== 'undefined';
const mode = connectionKind(host);
export const remoteLink: RemoteLink | undefined =
  inBrowser && mode === 'remote' ? makeRemoteLink(browserLinkDeps(host)) : undefined;
const frameLink = inBrowser && mode === 'framed' ? makeFrameLink(host as unknown as FrameWindow) : undefined;
if (remoteLink) {
  wireLinkTriggers(host, remoteLink);
  remoteLink.connect();
}

export const backendApi: BackendApi = makeBackendApi(makeTransport(host, remoteLink ?? noBackend, frameLink ?? noBackend));
export const jsLog: JsLog = makeJsLog(backendApi);
