// Where the indicator catalogue, its dialogs and the anchor pick plug into the frame: the hooks
// "openIndicators", "indSettings", "removeIndicator", "pickAnchor" and "activeOverlays".
import { toast } from '../../kit';
import { hooks } from '../../frame/hooks';
import { saveState, type Indicator } from '../../state';
import { startAnchorPick } from '../indicators/anchor_pick';
import { activeStudies, catalogue, type ActiveStudy, type CatalogueDeps, type CatalogueEntry } from '../indicators/catalogue';
import { openIndicatorsDialog } from '../indicators/dialog';
import { duplicate, reanchor, removeIndicator, type IndDeps } from '../indicators/ops';
import { openIndicatorSettings } from '../indicators/settings';
import type { ChartView } from '../view/view';

function indDeps(): IndDeps {
  return { save: saveState, toast, refreshTopbar: () => hooks.refreshTopbar?.() };
}

function catalogueDeps(view: ChartView): CatalogueDeps {
  return {
    ...indDeps(),
    setPanel: (id, open) => hooks.setPanel?.(id, open),
    panelOpen: (id) => hooks.panelOpen?.(id) === true,
    pickAnchor: (done) => void startAnchorPick(view, (t) => done(t)),
    studySettings: (name) => hooks.studySettings?.(view, name),
  };
}

export function viewCatalogue(view: ChartView): CatalogueEntry[] {
  return catalogue(view, catalogueDeps(view));
}

function currentView(): ChartView | undefined {
  const v = hooks.getView?.() as ChartView | undefined;
  return v && !v.destroyed ? v : undefined;
}

function settings(view: ChartView, ind: Indicator): void {
  const deps = indDeps();
  openIndicatorSettings(ind, {
    changed: () => {
      if (view.destroyed) return;
      view.rebuildIndicators();
      view.rebuildIndPane(ind.id);
      saveState();
    },
    duplicate: () => void (view.destroyed || duplicate(view, deps, ind)),
    remove: () => void (view.destroyed || removeIndicator(view, deps, ind.id)),
    pickAnchor: () => hooks.pickAnchor?.(view, ind),
  });
}

function pick(view: ChartView, ind: Indicator): void {
  startAnchorPick(view, (t) => {
    if (!view.destroyed && (view.ws.indicators ?? []).includes(ind)) reanchor(view, indDeps(), ind, t);
  });
}

export function installIndicators(): void {
  Object.assign(hooks, {
    openIndicators: () => {
      const view = currentView();
      if (!view) return;
      openIndicatorsDialog({ entries: () => viewCatalogue(view), toast, refreshTopbar: () => hooks.refreshTopbar?.() });
    },
    indSettings: (view: ChartView, ind: Indicator) => settings(view, ind),
    removeIndicator: (view: ChartView, id: string) => removeIndicator(view, indDeps(), id),
    pickAnchor: (view: ChartView, ind: Indicator) => pick(view, ind),
    activeOverlays: (view: ChartView): ActiveStudy[] => activeStudies(viewCatalogue(view), view.ws, view.studyValues),
  });
}
