// The alert tone: 880 Hz, starting at gain 0.15 and fading exponentially to 0.001 over half a
// second. One audio context is made at the first beep and kept. Where the page has no audio (or the
// platform refuses it) the beep is skipped without a word.

export const BEEP_HZ = 880;
export const BEEP_GAIN = 0.15;
export const BEEP_END_GAIN = 0.001;
export const BEEP_S = 0.5;

// The part of Web Audio the beep uses.
export interface ToneContext {
  readonly currentTime: number;
  readonly destination: unknown;
  readonly state?: string;
  resume?: () => Promise<void>;
  createOscillator(): {
    frequency: { value: number };
    connect(node: unknown): unknown;
    start(when?: number): void;
    stop(when?: number): void;
  };
  createGain(): {
    gain: { setValueAtTime(v: number, t: number): unknown; exponentialRampToValueAtTime(v: number, t: number): unknown };
    connect(node: unknown): unknown;
  };
}

export type ToneContextMaker = new () => ToneContext;

export function pageAudio(): ToneContextMaker | undefined {
  const g = globalThis as unknown as { AudioContext?: ToneContextMaker; webkitAudioContext?: ToneContextMaker };
  return g.AudioContext ?? g.webkitAudioContext;
}

export function makeBeeper(maker: () => ToneContextMaker | undefined = pageAudio): () => void {
  let ctx: ToneContext | undefined;
  return () => {
    try {
      if (!ctx) {
        const Maker = maker();
        if (!Maker) return;
        ctx = new Maker();
      }
      // A context made before any user gesture starts suspended; resuming may be refused.
      if (ctx.state === 'suspended') ctx.resume?.().catch(() => {});
      const t = ctx.currentTime;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.frequency.value = BEEP_HZ;
      gain.gain.setValueAtTime(BEEP_GAIN, t);
      gain.gain.exponentialRampToValueAtTime(BEEP_END_GAIN, t + BEEP_S);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(t);
      osc.stop(t + BEEP_S);
    } catch {
      // no sound: the toast and the badge still tell
    }
  };
}
