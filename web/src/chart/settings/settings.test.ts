import { describe, expect, it } from 'vitest';
import { columnMask, marketSummary } from './cvd_dialog';
import { toggleVenueBit } from './pane_dialogs';
import { newSession } from './session_dialog';
import { resetSignalStyle } from './signal_dialog';
import { storedColor } from './form';
import { SO_DEFAULTS, ensureSo } from '../studies/options';

describe('study and pane settings', () => {
  it.each([
    ['#2ebd85', '#2ebd85', ''],
    ['#2EBD85', '#2ebd85', ''],
    ['rgba(46, 189, 133, 0.5)', '#2ebd85', 'rgba(46, 189, 133, 0.5)'],
    ['#112233', '#2ebd85', '#112233'],
  ])('stores %s picked against the theme colour %s as %j', (picked, theme, stored) => {
    expect(storedColor(picked, theme)).toBe(stored);
  });

  it('adds "Session 4" in UTC from 00:00 to 08:00 to a list of three', () => {
    expect(newSession(3)).toEqual({ on: true, name: 'Session 4', tz: 'UTC', start: '00:00', end: '08:00', color: '#b57bff', fill: 0.18 });
  });

  it('puts back the sizes and opacities of the signals and keeps their colours and detection', () => {
    const so = ensureSo({});
    Object.assign(so, { sigMarkerR: 13, sigStackFill: 0.9, sigLetterDiv: 'X', sigLabels: false, sigCAbsBull: '#123456', sigImbRatio: 7, sigRows: '20' });
    resetSignalStyle(so);
    expect([so.sigMarkerR, so.sigStackFill, so.sigLetterDiv, so.sigLabels]).toEqual([SO_DEFAULTS.sigMarkerR, SO_DEFAULTS.sigStackFill, 'D', true]);
    expect([so.sigCAbsBull, so.sigImbRatio, so.sigRows]).toEqual(['#123456', 7, '20']);
  });

  it.each([
    [0b1, 0, false, null],
    [0b11, 0, false, 0b10],
    [0b10, 4, true, 0b10010],
  ])('switching a venue of mask %i (bit %i to %s) gives %j', (mask, bit, on, next) => {
    expect(toggleVenueBit(mask, bit, on)).toBe(next);
  });

  it('sets or clears a whole market column and sums up a mask', () => {
    expect(columnMask(0, true, true)).toBe(0xaaaa);
    expect(columnMask(0xffff, false, false)).toBe(0xaaaa);
    expect(marketSummary(1)).toBe('1 market · CVD (1 venue)');
    expect(marketSummary(0x5555)).toBe('8 markets · CVD (8 venues)');
  });
});
