// The page's entry. Until the page frame exists it loads the page state, applies its palette and
// shows one start-up line with the backend's answer to ping (or, with the query flag "kit", the
// sheet of kit elements).
import { backendApi, jsLog } from './backend';
import { kitSheetWanted, mountKitSheet } from './kit_sheet';
import { installLogForwarding } from './log_forward';
import { appState, applyPalette, cssColor, loadState, saveStateNow } from './state';

installLogForwarding(window, console, jsLog);
(window as unknown as { jsLog: typeof jsLog }).jsLog = jsLog;

export { appState, backendApi, cssColor, jsLog };
export * as kit from './kit';

async function start(): Promise<void> {
  await loadState();
  applyPalette(appState.s.palette);
  window.addEventListener('pagehide', saveStateNow);
  if (kitSheetWanted(location.search)) {
    mountKitSheet(document.getElementById('app') ?? document.body);
    return;
  }
  const line = document.getElementById('startup');
  if (!line) return;
  try {
    const answer = await backendApi.ping();
    line.textContent = `Tarnwick · backend answered ${answer}`;
  } catch (err) {
    line.textContent = `Tarnwick · backend did not answer: ${String(err)}`;
  }
}

void start();
