// Puts the studies engine, the footprint signal layer, the sessions, the liquidation heat map and the
// price alerts on a chart view: the overlay's drawing entry points, the drawing layer's alert pass,
// the range-settle, bar-roll and crosshair listeners, and their end with the view.
import { ChartAlerts, type AlertsApi } from '../alerts/layer';
import { LiqHeatRun, type LiqHeatApi } from '../studies/liq_heat_run';
import { SessionCache, drawSessions } from '../sessions/sessions';
import { SignalLayer, type SignalsApi } from '../studies/signals';
import { StudiesEngine, type StudiesApi } from '../studies/engine';
import { PictureLayer } from '../core/picture_layer';
import type { ChartView } from '../view/view';

export function attachStudies(view: ChartView, api: StudiesApi & SignalsApi & LiqHeatApi & AlertsApi): void {
  const engine = new StudiesEngine(view, api);
  const signals = new SignalLayer(view, api, () => engine.liqRows);
  const sessions = new SessionCache();
  const liqHeat = new LiqHeatRun(view, api, (text) => engine.setVal('liqheat', text));
  const alerts = new ChartAlerts(view, api);
  engine.heatLayer = new PictureLayer(view.overlay.canvas, 'cv-heat');
  engine.computeLiqHeat = () => liqHeat.compute();
  engine.forgetLiqHeat = () => liqHeat.forget();
  engine.fetchAlerts = () => void alerts.fetch();
  view.studies = { engine, signals, sessions, liqHeat, alerts };
  view.overlay.layers = {
    ...view.overlay.layers,
    sessions: (ctx) => {
      if (!engine.shown('sessions', 'sessions')) return false;
      const size = view.plotSize();
      const list = sessions.get(view.candles, view.tfMs, engine.so, (ms) => view.logicalOf(ms));
      drawSessions(ctx, { ...size, precision: view.precision, x: (ms) => view.timeToX(ms), y: (p) => view.priceToY(p) }, list, engine.so);
      return true;
    },
    obHeat: (ctx) => engine.drawObHeat(ctx) > 0 && !engine.lastLayered,
    liqHeat: (ctx) => {
      if (!engine.shown('liqHeat', 'liqheat')) return false;
      engine.note(liqHeat.draw(ctx));
      return true;
    },
    signals: (ctx) => signals.draw(ctx),
    liqs: (ctx) => engine.drawLiqs(ctx),
    obProf: (ctx) => engine.drawObProf(ctx),
    obDepth: (ctx) => engine.drawObDepth(ctx),
    notes: (ctx) => engine.drawNotes(ctx),
    end: () => engine.heatLayer?.end(),
  };
  view.drawLayer.after.push((ctx, width, height) => alerts.draw(ctx, width, height));
  view.onSettle = () => void signals.fetchRange();
  view.onBarRoll = () => signals.onCandleRoll();
  view.onCrossBar = (bar) => engine.onCross(bar);
  view.onDestroy(() => {
    alerts.destroy();
    engine.destroy();
    signals.destroy();
  });
  if (alerts.shown()) void alerts.fetch();
}
