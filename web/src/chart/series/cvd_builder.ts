// The CVD builder shared by CVD panes, CVD guests in other panes and the CVD lines of the main
// chart: candle delta before the tick start, the `cvd` replies after it, accumulated per the tab's
// CVD mode. A lost still-current test ends the build with nothing; a refused request rejects with
// its error, for the caller to show.
import type { TabRecord } from '../../state';
import type { Bar } from '../core/bars';
import { accumulate, isNamedMode, lineDelta, lineUsd, tickDelta, type CvdLine, type CvdReply, type Slot } from './pane_data';

export const TICK_WINDOW_MS = 345_600_000;
const HOUR_MS = 3_600_000;

export interface CvdSource {
  readonly ws: TabRecord;
  readonly candles: Bar[];
  readonly tfMs: number;
  readonly subMinute: boolean;
  sessionOffsetMs: number;
  bufferStart: number;
  liveStart: number;
  now(): number;
  cvdApi(from: number, to: number, mode: string, param: number, usd: boolean, mask: number): Promise<unknown>;
}

// The span and parameter of the `cvd` requests for the current bars.
export function cvdRequest(v: CvdSource): { from: number; to: number; param: number } {
  const first = v.candles[0];
  const now = v.now();
  const from = Math.max(first ? first.time * 1000 : now, now - TICK_WINDOW_MS);
  const to = now + v.tfMs;
  const mode = v.ws.cvdMode;
  // The backend takes whole milliseconds: a window of 2.3 h is 8,280,000 ms, not 8,279,999.999….
  const param = mode === 'rolling' ? Math.round(v.ws.cvdWindowH * HOUR_MS) : isNamedMode(mode) ? 0 : v.ws.cvdAnchor || from;
  return { from, to, param };
}

export async function buildCvdLines(v: CvdSource, lines: readonly CvdLine[], current: () => boolean): Promise<Map<string, Slot[]> | null> {
  const ws = v.ws;
  const { from, to, param } = cvdRequest(v);
  const replies = new Map<boolean, CvdReply>();
  if (!v.subMinute) {
    const flags = [...new Set(lines.map((l) => lineUsd(l, ws.cvdUsd === true)))];
    for (const usd of flags) {
      const reply = await v.cvdApi(from, to, ws.cvdMode, param, usd, 65535);
      if (!current()) return null;
      replies.set(usd, (reply ?? {}) as CvdReply);
    }
  }
  const first = replies.values().next().value as CvdReply | undefined;
  if (first && typeof first.buffer_start === 'number' && Number.isFinite(first.buffer_start)) v.bufferStart = first.buffer_start;
  const tickStart = v.liveStart || v.bufferStart;
  const out = new Map<string, Slot[]>();
  const modeOptions = {
    mode: ws.cvdMode,
    windowH: ws.cvdWindowH,
    anchorMs: ws.cvdAnchor || param || from,
    tfMs: v.tfMs,
    sessionOffsetMs: v.sessionOffsetMs,
  };
  for (const line of lines) {
    const usd = lineUsd(line, ws.cvdUsd === true);
    const reply = replies.get(usd);
    const ticks = reply ? tickDelta(reply, line.mask) : undefined;
    const deltas = lineDelta(v.candles, v.tfMs, line.mask, usd, ticks, tickStart, v.bufferStart);
    out.set(line.id, accumulate(v.candles, deltas, modeOptions));
  }
  return out;
}
