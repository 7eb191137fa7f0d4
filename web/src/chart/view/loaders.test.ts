import { describe, expect, it } from 'vitest';
import { covers, fpKeyOf, historyGoesOn, missingHistory, repeatSteps, widen } from './loaders';

const MIN = 60_000;

describe('loaders', () => {
  it('the key, the cover and the widened span', () => {
    expect(fpKeyOf('BTCUSDT', 5, 10, 65535)).toBe('BTCUSDT|5|10|65535');
    expect(widen([1000, 2000], 0.5)).toEqual([500, 2500]);
    expect(covers([500, 2500], [1200, 2100])).toBe(true);
    expect(covers([500, 2500], [400, 2100])).toBe(false);
    expect(covers(undefined, [1, 2])).toBe(false);
  });

  it('bars that ended more than three days ago never start a history fill', () => {
    const now = 10 * 86_400_000;
    const old = [now - 4 * 86_400_000, now - 3.5 * 86_400_000];
    expect(missingHistory(old, 5 * MIN, now, () => false)).toBeNull();
    const recent = [now - 2 * 86_400_000, now - 86_400_000, now - 10 * MIN];
    expect(missingHistory(recent, 5 * MIN, now, (t) => t === now - 86_400_000)).toEqual([now - 2 * 86_400_000, now - 5 * MIN]);
    expect(missingHistory(recent, 5 * MIN, now, () => true)).toBeNull();
  });

  it.each([
    ['a fill that keeps reporting remaining stops after 120 rounds', 120],
    ['a tick load after 150', 150],
  ])('%s', async (_name, max) => {
    let calls = 0;
    const rounds = await repeatSteps(
      async () => {
        calls++;
        return true;
      },
      { max, pauseMs: 250, alive: () => true, sleep: async () => {} },
    );
    expect([rounds, calls]).toEqual([max, max]);
  });

  it('a step that says nothing remains, or a view that went away, ends the loop', async () => {
    let n = 0;
    const sleep = async () => {};
    expect(await repeatSteps(async () => ++n < 3, { max: 120, pauseMs: 0, alive: () => true, sleep })).toBe(3);
    expect(await repeatSteps(async () => true, { max: 120, pauseMs: 0, alive: () => false, sleep })).toBe(0);
  });

  it.each([
    [{ remaining: true, trades: 10 }, true],
    [{ remaining: true, trades: 0, stalled: true }, false],
    [{ remaining: false, trades: 10 }, false],
    [null, false],
  ])('a history slice %j asks for the next: %s', (reply, more) => {
    expect(historyGoesOn(reply)).toBe(more);
  });
});
