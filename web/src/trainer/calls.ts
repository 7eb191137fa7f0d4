// The trainer's calls to the backend: every command by name with its argument keys; the long ones
// are counted by the busy indicator.
import { backendApi } from '../backend';
import type { BusyIndicator } from './busy';

const BUSY = new Set([
  'bt_start_session',
  'bt_start_random',
  'bt_start_pack_case',
  'bt_no_trade',
  'bt_get_chart',
  'bt_step',
  'bt_place_plan',
  'bt_finish_trade',
]);

export type Call = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export function makeCall(busy: BusyIndicator): Call {
  return <T>(cmd: string, args: Record<string, unknown> = {}) => {
    const call = backendApi.invoke<T>(cmd, args);
    return BUSY.has(cmd) ? busy.track(call) : call;
  };
}
