// The move analyzer's tool page.
import type { TabRecord } from '../state';
import { installToolStyle } from '../tools/style';
import { analyzerPage } from './page';
import { installAnalyzerStyle } from './style';

export function registerAnalyzer(pages: Map<string, (tab: TabRecord) => { el: HTMLElement; onShow?: () => void }>): void {
  installToolStyle();
  installAnalyzerStyle();
  pages.set('analyzer', analyzerPage);
}
