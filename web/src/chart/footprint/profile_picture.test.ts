import { describe, expect, it } from 'vitest';
import type { Bar } from '../core/bars';
import { fakeCtx, keptDrawing } from '../core/fake_canvas';
import { ProfileLayer, type ProfileSource } from './profile_layer';

const DAY = 86_400_000;
const HOUR = 3_600_000;
const D0 = 20_000 * DAY;

// The profiles and TPO letters of two days of hourly bars, drawn through a kept picture as the
// overlay draws them: every input of the picture changed once must draw it again, and the same
// inputs again must not.
describe('the profiles\' kept picture', () => {
  function world() {
    const candles: Bar[] = Array.from({ length: 48 }, (_, i) => ({ time: (D0 + i * HOUR) / 1000, open: 100, high: 104 + (i % 6), low: 100 - (i % 4), close: 102, volume: 10 + i, tb: 5, sv: 0, stb: 0 }));
    const range = { from: 0, to: 47 };
    const view = { scale: 10, ratio: 2, plot: { width: 960, height: 900 }, canvasWidth: 1920 };
    const ws: ProfileSource['ws'] = { mode: 'tpo', mask: 65535, vpMode: 'session', vpVa: 70, vpWidth: 160, vpRowMult: 1 };
    const src: ProfileSource = {
      symbol: 'BTCUSDT',
      ws,
      candles,
      tfMs: HOUR,
      tick: 0.1,
      precision: 1,
      sessionOffsetMs: 0,
      bufferStart: 0,
      visibleRange: () => range,
      timeToX: (ms) => ((ms - D0) / HOUR) * 20,
      now: () => D0 + 2 * DAY,
    };
    return { candles, range, view, ws, src };
  }

  const changes: [string, (w: ReturnType<typeof world>) => void][] = [
    ['a live bar changes in place', (w) => void ((w.candles[47] as Bar).high += 3)],
    ['a bar arrives', (w) => void w.candles.push({ ...(w.candles[47] as Bar), time: (w.candles[47] as Bar).time + 3600 })],
    ['the visible range', (w) => void (w.range.from = 30)],
    ['the price scale', (w) => void (w.view.scale = 12)],
    ['the profile width setting', (w) => void (w.ws.vpWidth = 90)],
    ['the value area setting', (w) => void (w.ws.vpVa = 50)],
    ['the row size setting', (w) => void (w.ws.vpRowMult = 30)],
    ['a colour', (w) => void (w.ws.so = { vpUp: '#123456' })],
    ['the pixel ratio', (w) => void ((w.view.ratio = 1), (w.view.canvasWidth = 960))],
    ['the plot size', (w) => void (w.view.plot = { width: 800, height: 900 })],
  ];

  it.each(changes)('draws again when %s', (_name, change) => {
    const w = world();
    const layer = new ProfileLayer(w.src, () => {});
    const { kept } = keptDrawing();
    const pass = () => {
      const ctx = kept.begin();
      const p = { ctx, y: (price: number) => 900 - (price - 95) * w.view.scale, anchor: 102, plot: w.view.plot };
      layer.drawProfiles(p);
      layer.drawTpo(p);
      return kept.paint(fakeCtx(w.view.canvasWidth, 1800, w.view.ratio).ctx, w.view.plot, true);
    };
    expect([pass(), pass(), pass()]).toEqual(['drawn', 'kept', 'copied']);
    change(w);
    // Drawn again from the changed inputs, then kept and copied as before.
    expect([pass(), pass(), pass()]).toEqual(['drawn', 'kept', 'copied']);
    expect(kept.rasters).toBe(2);
  });
});
