import { describe, expect, it } from 'vitest';

import { RefreshGate, flagText, fundingGeometry, oiGeometry, qualityTitle, scoreColor, usdShort, warningParts, warningsText } from './panel_logic';

describe('data panel refreshes', () => {
  it('two refreshes asked while one is in flight give exactly one more load', async () => {
    const releases: (() => void)[] = [];
    let loads = 0;
    const gate = new RefreshGate(() => {
      loads++;
      return new Promise<void>((r) => releases.push(r));
    });
    const first = gate.refresh();
    void gate.refresh();
    void gate.refresh();
    expect(loads).toBe(1);
    releases[0]?.();
    await first;
    expect(loads).toBe(2);
    releases[1]?.();
    await new Promise((r) => setTimeout(r, 0));
    expect(loads).toBe(2);
  });
  it('a failed load still frees the gate', async () => {
    let loads = 0;
    const gate = new RefreshGate(() => {
      loads++;
      return Promise.reject(new Error('x'));
    });
    await gate.refresh().catch(() => {});
    await gate.refresh().catch(() => {});
    expect(loads).toBe(2);
  });
  it('throttles to one refresh per interval', async () => {
    let now = 10_000;
    let loads = 0;
    const gate = new RefreshGate(async () => void loads++, () => now);
    gate.throttled(1200);
    await new Promise((r) => setTimeout(r, 0));
    now += 1000;
    gate.throttled(1200);
    now += 300;
    gate.throttled(1200);
    await new Promise((r) => setTimeout(r, 0));
    expect(loads).toBe(2);
  });
});

describe('data panel refreshes held back by the throttle', () => {
  // A step inside the interval must still be followed by a load of its cursor.
  it('a step inside the interval gets one trailing refresh when the interval is over', async () => {
    let now = 10_000;
    let loads = 0;
    const timers: { fn: () => void; ms: number; live: boolean }[] = [];
    const gate = new RefreshGate(
      async () => void loads++,
      () => now,
      (fn, ms) => {
        const t = { fn, ms, live: true };
        timers.push(t);
        return () => void (t.live = false);
      },
    );
    gate.throttled(1200);
    await Promise.resolve();
    expect(loads).toBe(1);
    now += 400;
    gate.throttled(1200);
    now += 300;
    gate.throttled(1200);
    expect(timers.filter((t) => t.live)).toHaveLength(1);
    expect(timers[0]?.ms).toBe(800);
    now += 500;
    timers[0]?.fn();
    await Promise.resolve();
    expect(loads).toBe(2);
  });
  it('a direct refresh or a new session drops the trailing one', async () => {
    const timers: { live: boolean }[] = [];
    const gate = new RefreshGate(
      async () => {},
      () => 0,
      () => {
        const t = { live: true };
        timers.push(t);
        return () => void (t.live = false);
      },
    );
    await gate.refresh();
    gate.throttled(1200);
    expect(timers[0]?.live).toBe(true);
    void gate.refresh();
    expect(timers[0]?.live).toBe(false);
    await Promise.resolve();
    gate.throttled(1200);
    expect(timers[1]?.live).toBe(true);
    gate.cancel();
    expect(timers[1]?.live).toBe(false);
  });
});

describe('panel texts', () => {
  it('puts download failures first and whole, and folds the rest', () => {
    const parts = warningParts([
      'Open interest unavailable',
      'Global long/short ratio unavailable',
      'fetch failed: futures 1m: network error reaching Binance',
      'Klines unavailable (RSI/vol)',
      'Weekly volume history unavailable (needed for volume spike check)',
      'CoinGecko: no data',
      'fetch failed: CoinGecko: CoinGecko HTTP 500',
    ]);
    expect(parts.failures).toEqual(['fetch failed: futures 1m: network error reaching Binance', 'fetch failed: CoinGecko: CoinGecko HTTP 500']);
    expect(parts.rest).toBe(
      'Some fields unavailable: Open interest unavailable; Global long/short ratio unavailable; Klines unavailable (RSI/vol); Weekly volume history unavailable (needed for volume spike check)…',
    );
    expect(warningParts(['fetch failed: x']).rest).toBe('');
  });

  it.each([
    [null, 'dim'],
    [10, 'up'],
    [25, 'accent'],
    [50, 'poc'],
    [75, 'down'],
  ])('score %s is coloured %s', (score, want) => {
    expect(scoreColor(score)).toBe(want);
  });
  it('drops a leading pictograph from flags and gives quality tooltips', () => {
    expect(flagText('⚠️ Funding extreme')).toBe('Funding extreme');
    expect(flagText('🧑‍🚀 Crowded')).toBe('Crowded');
    expect(flagText('Plain')).toBe('Plain');
    expect(qualityTitle('approx')).toBe('approx: Best available reconstruction, not exact');
    expect(qualityTitle('exact', 'from the snapshot')).toBe('exact: from the snapshot');
    expect(warningsText(['a', 'b', 'c', 'd', 'e'])).toBe('Some fields unavailable: a; b; c; d…');
  });
});

describe('mini charts', () => {
  it('scales an all-zero funding series to ±0.010 with 1-unit bars at the middle', () => {
    const g = fundingGeometry([
      [0, 0],
      [1, 0],
    ]);
    expect(g?.scale).toBe(0.01);
    expect(g?.zeroY).toBe(38);
    expect(g?.bars.map((b) => b.h)).toEqual([1, 1]);
    expect(g?.bars[0]?.w).toBe(158);
    expect(fundingGeometry([])).toBeNull();
  });
  it('needs two open-interest points, and labels in B or M', () => {
    expect(oiGeometry([[0, 5e8]])).toBeNull();
    const g = oiGeometry([
      [0, 1e9],
      [1, 2e9],
    ]);
    expect(g?.path).toEqual([
      [38, 70],
      [356, 6],
    ]);
    expect(usdShort(2e9)).toBe('2.00B');
    expect(usdShort(512e6)).toBe('512.0M');
  });
});
