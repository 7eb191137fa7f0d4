import { describe, expect, it } from 'vitest';
import { atLeastOne, confirmWordOk, sessionMs, sessionText } from './settings_values';

describe('settings values', () => {
  it.each([
    ['7:30', 27_000_000],
    ['24:00', 0],
    ['7.30', 5_000],
    ['00:00', 0],
  ])('session boundary %s', (text, want) => {
    expect(sessionMs(text, 5_000)).toBe(want);
  });

  it('shows the boundary as hh:mm and saves counts of at least one', () => {
    expect(sessionText(27_000_000)).toBe('07:30');
    expect([atLeastOne(0), atLeastOne(2.6), atLeastOne(Number.NaN)]).toEqual([1, 3, 1]);
  });

  it('only DELETE confirms, blanks around it aside', () => {
    expect([confirmWordOk('delete'), confirmWordOk(' DELETE '), confirmWordOk('DELETE!'), confirmWordOk('')]).toEqual([
      false,
      true,
      false,
      false,
    ]);
  });
});
