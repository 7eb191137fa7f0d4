import { describe, expect, it } from 'vitest';

import { parseColor, rgba, toHex, withAlpha } from './color';
import { readHexInput } from './swatch';

describe('colour helpers', () => {
  it.each([
    ['#abc', '#aabbcc'],
    ['#AbC', '#AAbbCC'],
    ['#112233', '#112233'],
    ['rgb(17, 34, 51)', '#112233'],
    ['rgba(255,0,8,0.5)', '#ff0008'],
    ['rgb(300 -4 12.6)', '#ff000d'],
    ['red', '#888888'],
    ['#11223344', '#888888'],
    ['', '#888888'],
  ])('toHex(%s) is %s', (text, hex) => expect(toHex(text)).toBe(hex));

  it.each([
    ['#11223380', { hex: '#112233', a: 128 / 255 }],
    ['rgba(17, 34, 51, 0.25)', { hex: '#112233', a: 0.25 }],
    ['rgba(17, 34, 51, 40%)', { hex: '#112233', a: 0.4 }],
    ['rgb(17 34 51 / 50%)', { hex: '#112233', a: 0.5 }],
    ['rgba(17, 34, 51, 3)', { hex: '#112233', a: 1 }],
    ['rgb(17, 34, 51)', { hex: '#112233', a: 1 }],
    ['', { hex: '#888888', a: 1 }],
    ['#abc', { hex: '#aabbcc', a: 1 }],
    ['transparent', { hex: '#888888', a: 1 }],
  ])('parseColor(%s)', (text, want) => expect(parseColor(text)).toEqual(want));

  it('withAlpha rounds the opacity to two decimals and gives the hex when opaque', () => {
    expect(withAlpha('#112233', 0.456)).toBe('rgba(17, 34, 51, 0.46)');
    expect(withAlpha('#112233', 1)).toBe('#112233');
    expect(withAlpha('#112233', 1.7)).toBe('#112233');
    expect(withAlpha('#112233', -1)).toBe('rgba(17, 34, 51, 0)');
    expect(withAlpha('#abc', 0.5)).toBe('rgba(170, 187, 204, 0.5)');
  });

  it('rgba multiplies the colour own opacity and writes no blanks', () => {
    expect(rgba('#112233', 0.5)).toBe('rgba(17,34,51,0.5)');
    expect(rgba('rgba(17, 34, 51, 0.5)', 0.5)).toBe('rgba(17,34,51,0.25)');
    expect(rgba('#11223380', 1)).toBe('rgba(17,34,51,0.502)');
    expect(rgba('#112233', 1 / 3)).toBe('rgba(17,34,51,0.333)');
    expect(rgba('', 1)).toBe('rgba(136,136,136,1)');
  });

  it('the hex field takes three or six digits with or without #', () => {
    expect(readHexInput('abc')).toBe('#aabbcc');
    expect(readHexInput(' #A1B2C3 ')).toBe('#a1b2c3');
    for (const bad of ['#abcd', 'xyz', '', '#12345g']) expect(readHexInput(bad)).toBeUndefined();
  });
});
