import { describe, expect, it, vi } from 'vitest';

import { fmtPrice, fmtUsd } from '../kit/money';
import { JobFollower, type Snapshot } from './follow';
import { analysisProgress, fundingCell, restoreMinVol, restoreModes, scanProgress, splitTickers, toggleTrait, VOLUMES, warningsNote } from './logic';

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
});
