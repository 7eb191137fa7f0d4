// Puts the studies engine and the footprint signal layer on a chart view: the overlay's drawing
// entry points, the range-settle, bar-roll and crosshair listeners, and their end with the view.
import { SignalLayer, type SignalsApi } from './signals';
import { StudiesEngine, type StudiesApi } from './studies';
import type { ChartView } from './view';

export function attachStudies(view: ChartView, api: StudiesApi & SignalsApi): void {
  const engine = new StudiesEngine(view, api);
  const signals = new SignalLayer(view, api, () => engine.liqRows);
  view.studies = { engine, signals };
  view.overlay.layers = {
    ...view.overlay.layers,
    obHeat: (ctx) => void engine.drawObHeat(ctx),
    signals: (ctx) => signals.draw(ctx),
    liqs: (ctx) => engine.drawLiqs(ctx),
    obProf: (ctx) => engine.drawObProf(ctx),
    obDepth: (ctx) => engine.drawObDepth(ctx),
    notes: (ctx) => engine.drawNotes(ctx),
  };
  view.onSettle = () => void signals.fetchRange();
  view.onBarRoll = () => signals.onCandleRoll();
  view.onCrossBar = (bar) => engine.onCross(bar);
  view.onDestroy(() => {
    engine.destroy();
    signals.destroy();
  });
}
