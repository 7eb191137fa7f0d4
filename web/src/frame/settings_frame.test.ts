import { describe, expect, it } from 'vitest';
import { fmtBytes } from './settings_frame';

describe('settings frame', () => {
  it('byte sizes', () => {
    expect([fmtBytes(0), fmtBytes(297_400), fmtBytes(12_345_678), fmtBytes(2_500_000_000)]).toEqual([
      '1 KB',
      '297 KB',
      '12.3 MB',
      '2.50 GB',
    ]);
  });
});
