// Sends the page's own errors and warnings to the backend's log, installed when the script loads.
import type { JsLog } from './backend';

export interface ErrorSource {
  addEventListener(type: 'error', listener: (event: ErrorEvent) => void): void;
  addEventListener(type: 'unhandledrejection', listener: (event: PromiseRejectionEvent) => void): void;
}

export interface ConsoleLike {
  error: (...data: unknown[]) => void;
  warn: (...data: unknown[]) => void;
}

export function installLogForwarding(target: ErrorSource, konsole: ConsoleLike, jsLog: JsLog): void {
  target.addEventListener('error', (event: ErrorEvent) => {
    jsLog('error', event.message, `${event.filename}:${event.lineno}`);
  });
  target.addEventListener('unhandledrejection', (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    const stack = reason instanceof Error ? reason.stack : undefined;
    jsLog('rejection', stack ?? reason);
  });
  for (const level of ['error', 'warn'] as const) {
    const original = konsole[level].bind(konsole);
    konsole[level] = (...data: unknown[]) => {
      jsLog(`console.${level}`, ...data);
      original(...data);
    };
  }
}
