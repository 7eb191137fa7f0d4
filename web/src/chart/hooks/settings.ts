// Where the study, pane and CVD-line settings dialogs plug into the frame: the hooks
// "studySettings" (catalogue and legend rows), "alertsChartSettings" (the Alerts page),
// "paneSettings" and "cvdSettings" (pane legends).
import { hooks } from '../../frame/hooks';
import type { Pane } from '../../state';
import { openCvdSettings } from '../settings/cvd_dialog';
import { openPaneSettings } from '../settings/pane_dialogs';
import { openSessionSettings } from '../settings/session_dialog';
import { openSignalSettings } from '../settings/signal_dialog';
import { openAlertsChartSettings, openStudySettings } from '../settings/study_dialogs';
import type { ChartView } from '../view/view';

function live(view: unknown): ChartView | undefined {
  const v = view as ChartView | undefined;
  return v && !v.destroyed ? v : undefined;
}

export function installStudySettings(): void {
  Object.assign(hooks, {
    studySettings: (view: ChartView, name: string) => {
      const v = live(view);
      if (!v) return;
      openStudySettings(v, name, {
        sessions: openSessionSettings,
        signals: openSignalSettings,
        deltaPane: (x) => {
          const pane = (x.ws.panes ?? []).find((p) => p.kind === 'delta');
          if (pane) openPaneSettings(x, pane);
        },
      });
    },
    alertsChartSettings: (view: ChartView) => {
      const v = live(view);
      if (v) openAlertsChartSettings(v);
    },
    paneSettings: (view: ChartView, pane: Pane) => {
      const v = live(view);
      if (v && pane) openPaneSettings(v, pane);
    },
    cvdSettings: (view: ChartView, lineId: string) => {
      const v = live(view);
      if (v) openCvdSettings(v, lineId);
    },
  });
}
