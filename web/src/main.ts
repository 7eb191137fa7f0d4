// The page's entry: installs the log forwarding, then starts the page shell (or, with the query
// flag "kit", shows the sheet of kit elements).
import { backendApi, jsLog, remoteLink } from './backend';
import { installChart } from './chart/host';
import { hooks } from './frame/hooks';
import { init, renderHealth, shell } from './frame/shell';
import { kitSheetWanted, mountKitSheet } from './kit_sheet';
import { installLogForwarding } from './log_forward';
import { installRemoteBar } from './remote/start';
import { appState, applyPalette, cssColor, loadState, saveStateNow } from './state';

installLogForwarding(window, console, jsLog);
(window as unknown as { jsLog: typeof jsLog }).jsLog = jsLog;

export { appState, backendApi, cssColor, jsLog };
export * as kit from './kit';
export const frame = { shell, renderHealth, hooks };

async function startKitSheet(): Promise<void> {
  await loadState();
  applyPalette(appState.s.palette);
  window.addEventListener('pagehide', saveStateNow);
  mountKitSheet(document.getElementById('app') ?? document.body);
}

if (kitSheetWanted(location.search)) void startKitSheet();
else {
  if (remoteLink) installRemoteBar(remoteLink);
  installChart();
  void init();
}
