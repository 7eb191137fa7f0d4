// The charting library's options of the main chart and of the panes below it: the theme's colours,
// the grid switch, and the time axis in the chosen zone (with seconds on sub-minute charts).
import { CrosshairMode, TrackingModeExitMode, type Time } from 'lightweight-charts';
import { withAlpha } from '../../kit';
import { cssColor } from '../../state';
import { timeLabel, tickLabel } from '../core/time_text';
import { paneAxisLabels, paneNumber } from '../panes/pane';

export const DEFAULT_SPACING = 8;
export const DEFAULT_RIGHT_OFFSET = 10;

export function chartOptions(gridLines: unknown, tz: string, sub: boolean) {
  const line = cssColor('line');
  const grid = gridLines === false ? 'rgba(0,0,0,0)' : withAlpha(line, 0.33);
  return {
    layout: { background: { color: cssColor('bg') }, textColor: cssColor('text'), fontSize: 11, attributionLogo: false },
    grid: { vertLines: { color: grid }, horzLines: { color: grid } },
    rightPriceScale: { scaleMargins: { top: 0.08, bottom: 0.08 }, minimumWidth: 0, borderColor: line },
    timeScale: {
      timeVisible: true,
      secondsVisible: sub,
      rightOffset: DEFAULT_RIGHT_OFFSET,
      barSpacing: DEFAULT_SPACING,
      minBarSpacing: 0.5,
      borderColor: line,
      tickMarkFormatter: (t: Time, kind: number) => tickLabel(Number(t) * 1000, kind, tz, sub),
    },
    localization: { timeFormatter: (t: Time) => timeLabel(Number(t) * 1000, tz, sub) },
    crosshair: { mode: CrosshairMode.Normal, vertLine: { visible: false, labelVisible: true } },
    handleScale: { axisPressedMouseMove: true },
    trackingMode: { exitMode: TrackingModeExitMode.OnNextTap },
    autoSize: false,
  };
}

// A pane takes the main chart's options without its own time axis and with short numbers.
export function paneChartOptions(main: ReturnType<typeof chartOptions>): Record<string, unknown> {
  return {
    ...main,
    layout: { ...main.layout, attributionLogo: false },
    timeScale: { ...main.timeScale, visible: false },
    localization: { ...main.localization, priceFormatter: paneNumber, tickmarksPriceFormatter: paneAxisLabels },
  };
}
