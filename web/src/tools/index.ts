// The market tools' pages: the Scanner and the Analysis tool tabs.
import type { TabRecord } from '../state';
import { analysisPage } from './analysis';
import { scannerPage } from './scanner';
import { installToolStyle } from './style';

export function registerTools(pages: Map<string, (tab: TabRecord) => { el: HTMLElement; onShow?: () => void; run?: (tickers: string[]) => void }>): void {
  installToolStyle();
  pages.set('scanner', scannerPage);
  pages.set('analysis', analysisPage);
}
