import { describe, expect, it, vi } from 'vitest';

import { fmtPrice, fmtUsd } from '../kit/money';
import { JOB_LOST, JobFollower, type Snapshot } from './follow';
import {
  analysisProgress,
  fundingCell,
  restoreMinVol,
  restoreModes,
  scanNote,
  scanProgress,
  splitTickers,
  stressText,
  toggleTrait,
  VOLUMES,
  warningsNote,
} from './logic';

describe('scanner choices', () => {
  it('never clears the last trait, and All or unknown saved names give all three', () => {
    let s = restoreModes(['funding', 'divergence', 'volume_median']);
    s = toggleTrait(s, 'funding');
    s = toggleTrait(s, 'divergence');
    expect([...s]).toEqual(['volume_median']);
    expect([...toggleTrait(s, 'volume_median')]).toEqual(['volume_median']);
    expect(restoreModes(['x']).size).toBe(3);
    expect([...restoreModes(['divergence', 'x'])]).toEqual(['divergence']);
  });
  it('keeps a saved volume that no chip shows', () => {
    expect(restoreMinVol(2_000_000)).toBe(2_000_000);
    expect(VOLUMES.some(([, v]) => v === 2_000_000)).toBe(false);
    expect(restoreMinVol('x')).toBe(5_000_000);
  });
});

describe('progress and cells', () => {
  it('reads the scan and analysis progress', () => {
    const p = scanProgress({ done: 120, total: 540 }, 7);
    expect(p.text).toBe('Scanning 120/540 symbols… 7 flagged');
    expect(p.pct.toFixed(1)).toBe('22.2');
    expect(scanProgress({ done: 0, total: 0 }, 0).text).toBe('Loading symbol list…');
    expect(analysisProgress({ done: 2, total: 3, current: 'eth' }).text).toBe('Analyzing ETH (3/3)…');
    expect(analysisProgress({ done: 3, total: 3, current: 'eth' }).text).toBe('Analyzing ETH (3/3)…');
  });
  it('says why a job stands still', () => {
    expect(scanProgress({ done: 0, total: 0, waiting: true, wait_s: 42 }, 0).text).toBe("Loading symbol list… · waiting for Binance's request budget, about 42 s");
    expect(scanProgress({ done: 3, total: 22, waiting: true }, 1).text).toBe("Scanning 3/22 symbols… 1 flagged · waiting for Binance's request budget");
    expect(analysisProgress({ done: 0, total: 2, current: 'btc', waiting: true, wait_s: 5 }).text).toBe("Analyzing BTC (1/2)… · waiting for Binance's request budget, about 5 s");
  });
  it('never calls a cancelled scan complete, nor a partial score whole', () => {
    expect(scanNote(3, 'cancelled', 'Funding')).toBe('3 symbol(s) flagged before the scan was cancelled · partial: the rest were not checked · scanning for: Funding');
    expect(scanNote(3, 'running', 'Funding')).toBe('3 symbol(s) flagged so far · scanning for: Funding');
    expect(scanNote(3, 'done', 'Funding')).toBe('3 symbol(s) flagged · scanning for: Funding');
    expect(stressText(null, undefined, { used: 1, total: 6, missing: ['funding', 'basis'] })).toEqual({
      pill: 'Stress score unavailable',
      note: 'No score: only 1 of 6 inputs loaded (missing: funding, basis)',
    });
    expect(stressText(40, 'Moderate', { used: 4, total: 6, missing: ['dilution', 'basis'] })).toEqual({
      pill: 'Stress score 40/100 · Moderate',
      note: 'partial 4/6 · missing: dilution, basis',
    });
    expect(stressText(10, 'Calm', { used: 6, total: 6, missing: [] }).note).toBe('');
  });
  it('writes prices below 1 positionally with four significant digits, as the backend does', () => {
    const cases: [number, string][] = [
      [2.5e-7, '$0.0000002500'],
      [0.5, '$0.5000'],
      [0.99996, '$1.000'],
      [0, '$0.000'],
      [0.099996, '$0.1000'],
      [0.00000001234, '$0.00000001234'],
      [-5, '$-5.000'],
      [-12345.678, '$-12346'],
      [1e-120, `$0.${'0'.repeat(99)}0`],
    ];
    for (const [x, want] of cases) expect(fmtPrice(x), String(x)).toBe(want);
  });
  it('colours funding and writes money and prices', () => {
    expect(fundingCell(0.00015)).toEqual({ text: '+0.0150%', cls: 'tl-down' });
    expect(fundingCell(-0.0003)).toEqual({ text: '-0.0300%', cls: 'tl-up' });
    expect(fundingCell(0)).toEqual({ text: '+0.0000%', cls: 'tl-up' });
    expect(fundingCell(null)).toEqual({ text: 'N/A', cls: '' });
    expect([fmtUsd(1_234_567_890), fmtUsd(999.5), fmtUsd(1500)]).toEqual(['$1.23B', '$999.50', '$1.5K']);
    expect(fmtPrice(0.000123456)).toBe('$0.0001235');
    expect(fmtPrice(27123.456789).replace(/\u202f|\u00a0/g, ' ')).toMatch(/^\$27.123.4568$/);
  });
  it('splits the ticker box and cuts the warnings', () => {
    expect(splitTickers('btcusdt, eth  sol,,')).toEqual(['btc', 'eth', 'sol']);
    expect(splitTickers(' , ')).toEqual([]);
    expect(warningsNote(['a', 'b', 'c', 'd', 'e', 'f'])).toBe('Some fields unavailable: a; b; c; d…');
  });
});

describe('following a job', () => {
  it('drops a reply for a job no longer followed and stops at a final state', async () => {
    vi.useFakeTimers();
    const shown: Snapshot[] = [];
    const replies = new Map<string, (s: Snapshot) => void>();
    const f = new JobFollower({
      get: (id) => new Promise((resolve) => replies.set(id, resolve)),
      show: (s) => shown.push(s),
      debounceMs: 100,
    });
    f.follow('a_1');
    f.follow('a_2');  // a_1's read is still waiting
    replies.get('a_1')?.({ job_id: 'a_1', state: 'running' });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(1500);
    replies.get('a_2')?.({ job_id: 'a_2', state: 'done' });
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.map((s) => s.job_id)).toEqual(['a_2']);
    replies.clear();
    await vi.advanceTimersByTimeAsync(5000);
    expect(replies.size).toBe(0);  // no more polls
    f.onEvent({ job_id: 'a_9' });
    await vi.advanceTimersByTimeAsync(200);
    expect(replies.size).toBe(0);
    vi.useRealTimers();
  });
  it('lets go of a job the backend no longer knows, and of one whose id now names another job', async () => {
    vi.useFakeTimers();
    const lost: string[] = [];
    let asked = 0;
    let answer: () => Promise<Snapshot> = () => Promise.reject(new Error("no job 's_1' (finished jobs are kept for 30 minutes)"));
    const shown: Snapshot[] = [];
    const f = new JobFollower({
      get: () => {
        asked++;
        return answer();
      },
      show: (s) => shown.push(s),
      lost: (why) => lost.push(why),
      debounceMs: 100,
    });
    f.follow('s_1');
    await vi.advanceTimersByTimeAsync(5000);
    expect([asked, lost, f.jobId]).toEqual([1, [JOB_LOST], '']);

    answer = () => Promise.resolve({ job_id: 's_1', state: 'running', started_at: 100.5 });
    f.follow('s_1');
    await vi.advanceTimersByTimeAsync(0);
    expect(shown.length).toBe(1);
    answer = () => Promise.resolve({ job_id: 's_1', state: 'running', started_at: 900.25 });  // after a restart
    await vi.advanceTimersByTimeAsync(1500);
    expect([shown.length, lost.length, f.jobId]).toEqual([1, 2, '']);
    const before = asked;
    await vi.advanceTimersByTimeAsync(6000);
    expect(asked).toBe(before);
    vi.useRealTimers();
  });
});
