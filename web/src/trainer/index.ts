// The replay trainer's page for tabs of the kind "backtest".
import type { TabRecord } from '../state';
import { trainerPage } from './page';
import { installTrainerStyle } from './style';

export function registerTrainer(pages: Map<string, (tab: TabRecord) => { el: HTMLElement; onShow?: () => void }>): void {
  installTrainerStyle();
  pages.set('backtest', trainerPage);
}
