// Where the drawings plug into the frame: the tool rail in #rail and the "drawingStyle" hook.
import { hooks } from '../../frame/hooks';
import { VWAP_ANCHORED } from '../indicators/catalogue';
import { buildRail } from '../draw/rail';
import { openDrawingSettings } from '../draw/settings';
import { toolChanged } from '../draw/tools';
import type { DrawRec } from '../draw/types';
import { viewCatalogue } from './indicators';
import type { ChartView } from '../view/view';

function currentView(): ChartView | undefined {
  const v = hooks.getView?.() as ChartView | undefined;
  return v && !v.destroyed ? v : undefined;
}

export function installDrawings(): void {
  hooks.drawingStyle = (d: DrawRec) => {
    const view = currentView();
    if (view) openDrawingSettings(d, view.drawLayer);
  };
  // The rail is built when the first chart view appears (the frame creates #rail after start).
  hooks.ensureRail = () => {
    const rail = document.getElementById('rail');
    if (!rail) return;
    buildRail(rail, {
      anchoredVwap: () => {
        const view = currentView();
        if (view) viewCatalogue(view).find((e) => e.name === VWAP_ANCHORED)?.add();
      },
    });
    toolChanged();
  };
}
