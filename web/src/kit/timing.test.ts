import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { debounce, throttle } from './timing';

describe('debounce and throttle', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it('debounce calls once, after the last call, with its arguments', () => {
    const calls: number[] = [];
    const f = debounce((n: number) => calls.push(n), 100);
    f(1);
    vi.advanceTimersByTime(60);
    f(2);
    vi.advanceTimersByTime(99);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([2]);
  });

  it('throttle runs at once, then keeps one trailing call with the latest arguments', () => {
    const calls: number[] = [];
    const f = throttle((n: number) => calls.push(n), 100);
    f(1);
    expect(calls).toEqual([1]);
    f(2);
    f(3);
    vi.advanceTimersByTime(99);
    expect(calls).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([1, 3]);
    vi.advanceTimersByTime(100);
    f(4);
    expect(calls).toEqual([1, 3, 4]);
  });
});
