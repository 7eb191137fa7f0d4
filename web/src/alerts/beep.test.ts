import { describe, expect, it, vi } from 'vitest';

import { makeBeeper, type ToneContext, type ToneContextMaker } from './beep';

function recordingAudio() {
  const calls: string[] = [];
  let made = 0;
  class FakeContext implements ToneContext {
    currentTime = 10;
    destination = 'out';
    state = 'running';
    constructor() {
      made++;
    }
    createOscillator() {
      const frequency = { value: 0 };
      return {
        frequency,
        connect: () => undefined,
        start: (t?: number) => calls.push(`start ${t} at ${frequency.value} Hz`),
        stop: (t?: number) => calls.push(`stop ${t}`),
      };
    }
    createGain() {
      return {
        gain: {
          setValueAtTime: (v: number, t: number) => calls.push(`gain ${v} at ${t}`),
          exponentialRampToValueAtTime: (v: number, t: number) => calls.push(`ramp ${v} at ${t}`),
        },
        connect: (node: unknown) => calls.push(`to ${String(node)}`),
      };
    }
  }
  return { Maker: FakeContext as ToneContextMaker, calls, made: () => made };
}

describe('alert tone', () => {
  it('plays a fading half-second tone and reuses one audio context', () => {
    const audio = recordingAudio();
    const beep = makeBeeper(() => audio.Maker);
    beep();
    expect(audio.calls).toEqual(['gain 0.15 at 10', 'ramp 0.001 at 10.5', 'to out', 'start 10 at 880 Hz', 'stop 10.5']);
    beep();
    expect(audio.made()).toBe(1);
  });

  it('is skipped without audio and when audio fails', () => {
    expect(() => makeBeeper(() => undefined)()).not.toThrow();
    const failing = vi.fn(() => {
      throw new Error('not allowed');
    });
    const Maker = function () {
      failing();
    } as unknown as ToneContextMaker;
    const beep = makeBeeper(() => Maker);
    expect(() => beep()).not.toThrow();
    expect(() => beep()).not.toThrow();
    expect(failing).toHaveBeenCalledTimes(2);
  });
});
