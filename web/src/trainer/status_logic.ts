// Texts of the recorder status, the case-pack status and the small-coin options hint. Pure.

const utcDay = (ms: number | null | undefined) =>
  typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? new Date(ms).toISOString().slice(0, 10) : '–';

export const REQUIRED_KINDS = ['ls', 'oi', 'taker', 'mcap'] as const;

export interface RecorderStats {
  snapshots: number;
  coins: number;
  first_ts: number | null;
  last_ts: number | null;
}

export interface RecorderInfo {
  status: {
    running: boolean;
    owner?: string | null;
    // The lock is this copy's: absent from a backend that does not say.
    here?: boolean;
    last_cycle?: { written: number; eligible: number; started_ms: number; finished_ms: number } | null;
    last_error?: string | null;
  };
  stats: RecorderStats;
  cfg: { enabled: boolean; interval_min: number; min_volume: number; max_coins: number; retention_days: number; concurrency?: number };
}

export function optionsHint(required: readonly string[], stats: RecorderStats | null): string {
  if (required.some((r) => r === 'ls' || r === 'oi' || r === 'taker')) {
    let text = '≈ last 28 days (Binance history limit)';
    if (stats && stats.snapshots > 0) text += ` + recorded windows (${stats.coins} coins since ${utcDay(stats.first_ts)})`;
    return text;
  }
  if (required.includes('mcap')) return '≈ last 12 months (CoinGecko free tier)';
  return 'full listing history (those metrics will show as missing)';
}

// Whose recorder runs, in words a trader can act on: another copy of the application that shares
// the database holds the lock and records for both; this copy only waits for it.
function recorderState(s: RecorderInfo['status']): string {
  if (!s.running) return 'not running';
  if (s.here === true) return 'running here';
  if (s.here === false) return 'held by another copy of the application (it records for this one too; close that copy to record from here)';
  return 'running';
}

export function recorderText(info: RecorderInfo): string {
  const s = info.status;
  let text = 'Recorder ' + recorderState(s);
  const c = s.last_cycle;
  if (c) text += `; last cycle ${c.written}/${c.eligible} coins in ${Math.round((c.finished_ms - c.started_ms) / 1000)}s`;
  if (s.last_error) text += `; last error: ${s.last_error}`;
  const st = info.stats;
  text += `. Stored: ${Math.round(st.snapshots).toLocaleString('en-US')} snapshots, ${st.coins} coins, ${utcDay(st.first_ts)} to ${utcDay(st.last_ts)}`;
  return text;
}

export interface PackCount {
  downloaded: number;
  target: number;
  // How the mode ended: "done", "gave up: …" or "cancelled"; absent while it runs or before it starts.
  end?: string | null;
}

// "Majors: 12/100", and the mode's final word once it has one.
export function packModeText(label: string, c: PackCount): string {
  const text = `${label}: ${c.downloaded}/${c.target}`;
  return c.end ? `${text}, ${c.end}` : text;
}

// Expected download sizes per case: a majors case was measured at about 10 MB; a small-coin case
// carries the market context as well and is taken at 25 MB (a rough figure, said as such).
export const MAJORS_CASE_BYTES = 10e6;
export const SHITCOINS_CASE_BYTES = 25e6;
// From this expected size on, a download asks first.
export const CONFIRM_PACK_BYTES = 1e9;

export function packEstimateBytes(majors: number, shitcoins: number): number {
  return majors * MAJORS_CASE_BYTES + shitcoins * SHITCOINS_CASE_BYTES;
}

// The question asked before a large download, or null when it is small enough to start at once.
export function packConfirmText(majors: number, shitcoins: number): string | null {
  const bytes = packEstimateBytes(majors, shitcoins);
  if (bytes < CONFIRM_PACK_BYTES) return null;
  return (
    `Download ${majors} majors and ${shitcoins} shitcoin cases? Expect about ${sizeText(bytes)} on disk ` +
    `(about 10 MB per majors case, roughly 25 MB per shitcoin case). Finished cases are kept if you cancel.`
  );
}

export interface PackStatus {
  progress: { running: boolean; majors: PackCount; shitcoins: PackCount; failures: number; last_error?: string | null };
  majors: { total: number; unused: number };
  shitcoins: { total: number; unused: number };
  db_bytes: number;
  offline: boolean;
}

export function sizeText(bytes: number): string {
  return bytes >= 1e9 ? `${(bytes / 1e9).toFixed(2)} GB` : `${(bytes / 1e6).toFixed(0)} MB`;
}

export function barPercent(c: PackCount): number {
  return c.target > 0 ? Math.min(100, (c.downloaded / c.target) * 100) : 0;
}

export function packStatusText(p: PackStatus): string {
  let text = `In the pack: ${p.majors.total} majors (${p.majors.unused} unused), ${p.shitcoins.total} shitcoins (${p.shitcoins.unused} unused). Database: ${sizeText(p.db_bytes)}.`;
  if (p.progress.running) text += ' Downloading…';
  if (p.progress.failures > 0) text += ` ${p.progress.failures} case(s) failed and were replaced.`;
  if (p.progress.last_error) text += ` ${p.progress.last_error}`;
  return text;
}
