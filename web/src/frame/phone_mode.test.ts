import { describe, expect, it } from 'vitest';
import { phoneOn } from './phone_mode';

describe('phone layout decision', () => {
  it.each([
    ['?m=1', 'off', false, true],
    ['?m=0', 'on', true, false],
    ['', 'on', false, true],
    ['', 'off', true, false],
    ['', 'auto', true, true],
    ['', 'junk', false, false],
    ['', null, true, true],
  ])('search %s, setting %s, narrow %s → %s', (search, stored, narrow, want) => {
    expect(phoneOn(search, stored, narrow)).toBe(want);
  });
});
