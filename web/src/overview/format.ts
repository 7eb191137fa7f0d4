// The Overview's number and time formats and the short form of a symbol, shared by every card.
import { appState } from '../state';

export { fmtMult, fmtPct, fmtPrice, fmtUsd, upDownClass } from '../kit/money';

// 1000PEPEUSDT -> 1000PEPE, ETHUSDC -> ETH.
export function shortSymbol(s: string): string {
  let out = s.endsWith('USDT') ? s.slice(0, -4) : s;
  if (out.endsWith('USDC')) out = out.slice(0, -4);
  return out;
}

function zone(): string | undefined {
  const tz = appState.s?.tz;
  return typeof tz === 'string' && tz && tz !== 'local' ? tz : undefined;
}

// "14:05", or "14:05 03 Mar" when the time is not today.
export function fmtTime(ms: number, now = new Date()): string {
  const d = new Date(ms);
  try {
    const timeZone = zone();
    // hourCycle, not hour12: false, which some locales (en-US) turn into the 1-24 clock and show 00:05 as 24:05.
    const hm = d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23', timeZone });
    // "Today" in the zone the hour is shown in, so yesterday's 23:00 never passes for today's.
    const dayOf = (x: Date) => x.toLocaleDateString('en-CA', { timeZone });
    if (dayOf(d) === dayOf(now)) return hm;
    const day = d.toLocaleDateString(undefined, { day: '2-digit', month: 'short', timeZone });
    return `${hm} ${day}`;
  } catch {
    return d.toISOString().slice(11, 16);
  }
}

export function fmtAgo(ms: number, now = Date.now()): string {
  const t = Math.max(0, now - ms) / 1000;
  if (t < 60) return 'now';
  if (t < 3600) return `${Math.floor(t / 60)}m ago`;
  if (t < 86400) return `${Math.floor(t / 3600)}h ago`;
  return `${Math.floor(t / 86400)}d ago`;
}
