import { describe, expect, it, vi } from 'vitest';

import { installLogForwarding, type ErrorSource } from './log_forward';

function fakeWindow() {
  const listeners = new Map<string, (event: never) => void>();
  const target = {
    addEventListener: (type: string, listener: (event: never) => void) => listeners.set(type, listener),
  } as unknown as ErrorSource;
  const fire = (type: string, event: unknown) => listeners.get(type)?.(event as never);
  return { target, fire };
}

describe('log forwarding', () => {
  it('forwards a console warning once and still shows it', () => {
    const { target } = fakeWindow();
    const warn = vi.fn();
    const konsole = { error: vi.fn(), warn };
    const jsLog = vi.fn();
    installLogForwarding(target, konsole, jsLog);
    konsole.warn('slow', { ms: 700 });
    expect(jsLog).toHaveBeenCalledExactlyOnceWith('console.warn', 'slow', { ms: 700 });
    expect(warn).toHaveBeenCalledExactlyOnceWith('slow', { ms: 700 });
  });

  it('forwards script errors and unhandled rejections', () => {
    const { target, fire } = fakeWindow();
    const jsLog = vi.fn();
    installLogForwarding(target, { error: vi.fn(), warn: vi.fn() }, jsLog);
    fire('error', { message: 'x is not defined', filename: 'http://127.0.0.1/main.js', lineno: 12 });
    const err = new Error('late');
    fire('unhandledrejection', { reason: err });
    fire('unhandledrejection', { reason: 'connection lost' });
    expect(jsLog.mock.calls).toEqual([
      ['error', 'x is not defined', 'http://127.0.0.1/main.js:12'],
      ['rejection', err.stack],
      ['rejection', 'connection lost'],
    ]);
  });
});
