import { describe, expect, it } from 'vitest';

import { makeBackendApi } from '../backend';
import { makeTransport, type PageInterface } from '../transport';
import { newRule } from './rule';

describe('alert commands', () => {
  it('are called with the names and argument keys the backend reads', async () => {
    const calls: Array<[string, unknown]> = [];
    const shell: PageInterface = {
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        return Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => {}),
    };
    const api = makeBackendApi(makeTransport({ parent: undefined, __TARNWICK_SHELL__: shell }));
    const rule = newRule({ id: 'al1', symbol: 'BTCUSDT', kind: 'whale' });
    await api.alertsList();
    await api.alertSave(rule);
    await api.alertDelete('al1');
    await api.alertLog();
    await api.alertClearLog();
    expect(calls).toEqual([
      ['alerts_list', {}],
      ['alert_save', { alert: rule }],
      ['alert_delete', { id: 'al1' }],
      ['alert_log', {}],
      ['alert_clear_log', {}],
    ]);
  });
});
