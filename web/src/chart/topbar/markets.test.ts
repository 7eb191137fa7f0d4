import { describe, expect, it } from 'vitest';
import { symbolsToPrune } from './favourites';
import { capOf, capTicker, filterAndSort, footerText, pickerPrice, pickerQuery, readMarkets, typedSymbol, type MarketEntry } from './markets';

const entry = (symbol: string, extra: Partial<MarketEntry> = {}): MarketEntry => ({
  symbol,
  base: symbol.replace(/USDT$/, ''),
  price: 1,
  change: 0,
  volume: 0,
  venue: 'binance',
  class: 'crypto',
  name: '',
  ...extra,
});

const order = (list: MarketEntry[], opts: Partial<Parameters<typeof filterAndSort>[1]> = {}) =>
  filterAndSort(list, { query: '', category: 'all', sort: 'vol_desc', favs: new Set(), ...opts }).map((e) => e.symbol);

describe('symbol picker order', () => {
  const list = [
    entry('BTCUSDT', { volume: 100, mcap: 1000 }),
    entry('ETHUSDT', { volume: 50, mcap: 500 }),
    entry('SETHUSDT', { volume: 80 }),
    entry('XAUUSDT', { volume: 70, class: 'commodity', name: 'Gold' }),
    entry('US100USDT', { volume: 10, class: 'index', name: 'Nasdaq-100 index' }),
  ];

  it.each([
    ['"eth/usdt" finds ETHUSDT (and SETHUSDT, which holds it)', { query: pickerQuery('eth/usdt') }, ['SETHUSDT', 'ETHUSDT']],
    ['a query puts bases that start with it first', { query: 'ETH' }, ['ETHUSDT', 'SETHUSDT']],
    ['names are searched', { query: pickerQuery(' gold ') }, ['XAUUSDT']],
    ['volume highest first', {}, ['BTCUSDT', 'SETHUSDT', 'XAUUSDT', 'ETHUSDT', 'US100USDT']],
    ['volume lowest first', { sort: 'vol_asc' }, ['US100USDT', 'ETHUSDT', 'XAUUSDT', 'SETHUSDT', 'BTCUSDT']],
    ['without a cap last under "Market cap · lowest"', { sort: 'mc_asc' }, ['ETHUSDT', 'BTCUSDT', 'SETHUSDT', 'XAUUSDT', 'US100USDT']],
    ['without a cap last under "Market cap · highest"', { sort: 'mc_desc' }, ['BTCUSDT', 'ETHUSDT', 'SETHUSDT', 'XAUUSDT', 'US100USDT']],
    ['favourites first', { favs: new Set(['US100USDT']) }, ['US100USDT', 'BTCUSDT', 'SETHUSDT', 'XAUUSDT', 'ETHUSDT']],
    ['ETFs & indices', { category: 'etf' }, ['US100USDT']],
    ['Crypto', { category: 'crypto' }, ['BTCUSDT', 'SETHUSDT', 'ETHUSDT']],
  ])('%s', (_name, opts, want) => {
    expect(order(list, opts)).toEqual(want);
  });

  it('1000PEPE takes the cap listed under PEPE; traditional markets never show a cap', () => {
    const caps = { PEPE: 4e9, BABYDOGE: 1e8, XAU: 1e13 };
    expect(capTicker('1000pepe')).toBe('PEPE');
    expect(capTicker('1MBABYDOGE')).toBe('BABYDOGE');
    expect(capTicker('1000')).toBe('1000');
    expect(capTicker('1INCH')).toBe('1INCH');
    expect(capOf({ base: '1000PEPE', class: 'crypto' }, caps)).toBe(4e9);
    expect(capOf({ base: 'XAU', class: 'commodity' }, caps)).toBeUndefined();
    expect(capOf({ base: 'BTC', class: 'crypto' }, { BTC: null })).toBeUndefined();
  });

  it.each([
    ['PEPE', 'PEPEUSDT'],
    ['ABCUSDC', 'ABCUSDC'],
    ['XUSD', 'XUSD'],
    ['', null],
  ])('Enter on an empty list with %j opens %j', (q, want) => {
    expect(typedSymbol(q)).toBe(want);
  });

  it('reads records and leaves out those without a symbol; a missing class is crypto', () => {
    const got = readMarkets([{ symbol: 'BTCUSDT', base: 'BTC', price: 1, venue: 'binance' }, { price: 2 }, null], () => '');
    expect(got).toEqual([
      { symbol: 'BTCUSDT', base: 'BTC', price: 1, change: null, volume: null, trades: null, venue: 'binance', class: 'crypto', name: '' },
    ]);
  });

  it.each([
    [{ kept: 5, all: 5, window: 30, capsLoading: false }, '5 of 5 shown'],
    [{ kept: 0, all: 0, window: 30, capsLoading: false, listed: false }, 'loading…'],
    [{ kept: 40, all: 300, window: 30, capsLoading: true }, '30 of 40 shown (300 markets) · scroll for more · loading market caps…'],
  ])('footer %j', (o, want) => {
    expect(footerText(o)).toBe(want);
  });

  it.each([
    [65432.123, '65432.1'],
    [2.5, '2.500'],
    [0.000123456, '0.000123'],
    [null, '—'],
  ])('price %j → %s', (p, want) => {
    expect(pickerPrice(p)).toBe(want);
  });
});

describe('backend watchlist pruning', () => {
  it('keeps favourites, chart tabs and enabled alerts’ symbols', () => {
    expect(
      symbolsToPrune({
        watchlist: ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT', 'DOGEUSDT', 'ADAUSDT'],
        favs: ['ETHUSDT'],
        tabs: [{ symbol: 'BTCUSDT' }, { kind: 'chart', symbol: 'SOLUSDT' }, { kind: 'scanner', symbol: 'ADAUSDT' }],
        alerts: [
          { symbol: 'XRPUSDT', enabled: true },
          { symbol: 'DOGEUSDT', enabled: false },
        ],
      }),
    ).toEqual(['DOGEUSDT', 'ADAUSDT']);
    expect(symbolsToPrune({ watchlist: null, favs: [], tabs: [], alerts: null })).toEqual([]);
  });
});
