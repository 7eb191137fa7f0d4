import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Settle } from './later';

describe('a call put off until the calls settle', () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  // Calls every `everyMs` for `forMs`, then silence; answers the times the call ran.
  function run(everyMs: number, forMs: number): number[] {
    const ran: number[] = [];
    const s = new Settle(1500, 3000, () => ran.push(Date.now()));
    for (let t = 0; t < forMs; t += everyMs) {
      vi.setSystemTime(t);
      s.poke();
      vi.advanceTimersByTime(everyMs);
    }
    vi.advanceTimersByTime(10_000);
    return ran;
  }

  it.each([
    ['one call runs 1.5 s later', 1000, 1000, [1500]],
    ['calls 1 s apart for 2.5 s run once, 1.5 s after the last', 1000, 2500, [3000]],
    ['calls every 250 ms for 10 s still run every 3 s', 250, 10_000, [3000, 6000, 9000, 11_250]],
  ])('%s', (_name, every, span, want) => {
    expect(run(every, span)).toEqual(want);
  });

  it('a cancelled call never runs', () => {
    const fn = vi.fn();
    const s = new Settle(1500, 3000, fn);
    s.poke();
    s.cancel();
    vi.advanceTimersByTime(10_000);
    expect(fn).not.toHaveBeenCalled();
  });
});
