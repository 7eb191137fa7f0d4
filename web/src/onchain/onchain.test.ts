import { describe, expect, it } from 'vitest';

import { onchainStoreOf, type StoreDeps } from '../overview/stores';
import {
  addressLink,
  boardFilter,
  builtinNote,
  exchangeName,
  kindTitle,
  notStoredReason,
  notStoredText,
  panelSubtitle,
  parseLabels,
  passesBoard,
  passesPanel,
  pill,
  savePayload,
  txLink,
  type OnchainAlert,
  type OnchainCfg,
} from './model';

const alert = (over: Partial<OnchainAlert> = {}): OnchainAlert => ({
  id: 'a',
  ts: 1,
  chain: 'eth',
  symbol: 'PEPEUSDT',
  usd: 1e6,
  pct_mcap: null,
  pct_vol: null,
  from: '0x1',
  to: '0x2',
  from_label: '',
  to_label: '',
  from_tier: '',
  to_tier: '',
  kind: 'wallet',
  severity: 'minor',
  tx: '0xt',
  ...over,
});

describe('onchain store', () => {
  function fake(answers: (unknown[] | 'fail')[]) {
    const listeners: ((p: unknown) => void)[] = [];
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    let calls = 0;
    const deps: StoreDeps = {
      invoke: async (cmd, args) => {
        expect(cmd).toBe('feeds_history');
        expect(args).toEqual({ kind: 'onchain', limit: 300 });
        const answer = answers[Math.min(calls++, answers.length - 1)];
        await gate;
        if (answer === 'fail') throw new Error('down');
        return answer;
      },
      listen: (_e, h) => {
        listeners.push(h);
        return Promise.resolve(() => {});
      },
      visible: () => true,
      setTimeout: () => 0,
      clearTimeout: () => {},
    };
    const calls_ = () => calls;
    return { store: onchainStoreOf(deps), emit: (p: unknown) => listeners.forEach((l) => l(p)), release, calls: calls_ };
  }
  const settle = async () => {
    for (let i = 0; i < 6; i++) await Promise.resolve();
  };

  it('merges an event that beats the first load once, newest first, and ignores other kinds', async () => {
    const f = fake([[alert({ id: 'x', ts: 5 }), alert({ id: 'y', ts: 3 })]]);
    let got: OnchainAlert[] = [];
    const fresh: (string | null)[] = [];
    f.store((l, a) => {
      got = l;
      fresh.push(a?.id ?? null);
    });
    f.emit({ kind: 'onchain', ev: alert({ id: 'x', ts: 5 }) });
    f.emit({ kind: 'news', ev: alert({ id: 'n' }) });
    f.release();
    await settle();
    expect(got.map((a) => a.id)).toEqual(['x', 'y']);
    f.emit({ kind: 'onchain', ev: alert({ id: 'x', ts: 5 }) });
    expect(fresh).toEqual(['x', null]);
  });

  it('holds 300: the 301st drops the oldest', async () => {
    const rows = Array.from({ length: 300 }, (_, i) => alert({ id: `r${i}`, ts: 1000 - i }));
    const f = fake([rows]);
    let got: OnchainAlert[] = [];
    f.store((l) => (got = l));
    f.release();
    await settle();
    f.emit({ kind: 'onchain', ev: alert({ id: 'new', ts: 2000 }) });
    expect(got.length).toBe(300);
    expect(got[0]!.id).toBe('new');
    expect(got.some((a) => a.id === 'r299')).toBe(false);
  });

  it('reloads the whole list after a relabel; a failed load keeps it', async () => {
    const f = fake([[alert({ id: 'old', ts: 1 })], [alert({ id: 'old', ts: 1, kind: 'deposit' })], 'fail']);
    let got: OnchainAlert[] = [];
    f.store((l) => (got = l));
    f.release();
    await settle();
    f.emit({ kind: 'onchain_relabelled', ev: {} });
    await settle();
    expect(got.map((a) => a.kind)).toEqual(['deposit']);
    f.emit({ kind: 'onchain_relabelled', ev: {} });
    await settle();
    expect(f.calls()).toBe(3);
    expect(got.map((a) => a.kind)).toEqual(['deposit']);
  });
});

describe('onchain titles', () => {
  it.each([
    ['Binance: Hot Wallet 6', 'Binance'],
    ['Exchange: Kraken 4', 'Kraken'],
    ['CEX:  OKX #12', 'OKX'],
    ['Bybit cold 2', 'Bybit'],
    ['gate.io', 'Gate'],
    ['Huobi 10', 'HTX'],
    ['okex', 'OKX'],
    ['Crypto.com Exchange', 'Crypto.com'],
    ['Bitfinex: Cold Storage', 'Bitfinex'],
    ['Wallet', 'Wallet'],
    [': Deposit', ': Deposit'],
  ])('exchange name of %s is %s', (label, name) => expect(exchangeName(label)).toBe(name));

  it.each([
    [{ kind: 'deposit', to_label: 'Binance: Hot Wallet 6', to_tier: 'hot' }, 'TO BINANCE HOT'],
    [{ kind: 'deposit' }, 'TO EXCHANGE'],
    [{ kind: 'withdrawal', from_label: 'Coinbase 2', from_tier: '' }, 'FROM COINBASE'],
    [{ kind: 'to_cold', from_label: 'Bybit: Hot Wallet', to_label: 'Bybit: Cold Wallet 1', from_tier: 'hot', to_tier: 'cold' }, 'BYBIT HOT → COLD'],
    [{ kind: 'to_cold', to_label: 'Bybit cold 3', to_tier: 'cold' }, 'TO BYBIT COLD'],
    [{ kind: 'to_hot', from_label: 'OKX cold', to_label: 'OKX hot' }, 'OKX COLD → HOT'],
    [{ kind: 'ex_to_ex', from_label: 'Kraken', to_label: 'Gate.io' }, 'KRAKEN → GATE'],
    [{ kind: 'contract' }, 'VIA CONTRACT'],
    [{ kind: 'odd_kind' }, 'ODD_KIND'],
  ])('%j is titled %s', (over, title) => expect(kindTitle(alert(over as Partial<OnchainAlert>))).toBe(title));
});

describe('onchain filters', () => {
  const f = boardFilter({});
  it.each([
    [alert(), true],
    [alert({ kind: 'contract', severity: 'medium' }), false],
    [alert({ kind: 'contract', severity: 'high' }), true],
  ])('board default filter on %j', (a, shown) => expect(passesBoard(a, f)).toBe(shown));

  it('board chain and size', () => {
    const g = boardFilter({ chain: 'sol', minSev: 'medium', hideKinds: [] });
    expect(passesBoard(alert({ chain: 'sol', severity: 'medium' }), g)).toBe(true);
    expect(passesBoard(alert({ chain: 'eth', severity: 'high' }), g)).toBe(false);
    expect(passesBoard(alert({ chain: 'sol', severity: 'minor' }), g)).toBe(false);
  });

  it('panel: a high contract shows with Contracts off', () => {
    expect(passesPanel(alert({ kind: 'contract', severity: 'high' }), 'minor', false)).toBe(true);
    expect(passesPanel(alert({ kind: 'contract', severity: 'medium' }), 'minor', false)).toBe(false);
    expect(passesPanel(alert({ kind: 'contract', severity: 'medium' }), 'minor', true)).toBe(true);
    expect(passesPanel(alert({ severity: 'medium' }), 'high', true)).toBe(false);
  });
});

describe('onchain status pill', () => {
  const keys = ['eth', 'bsc', 'sol', 'base', 'arb', 'op', 'polygon', 'avax', 'hyper'];
  const all = (ok: boolean) => Object.fromEntries(keys.map((k) => [k, { ok }]));
  it.each<[OnchainCfg, string]>([
    [{ status: all(true) }, 'live'],
    [{ status: { eth: { ok: true } } }, '1/8 chains'],
    [{ status: {} }, 'connecting'],
    [{ helius_key: '********', status: { eth: { ok: true }, sol: { ok: true } } }, '2/9 chains'],
    [{ eth: false, chains: { bsc: false, sol: false }, alchemy_key: '********', status: { base: { ok: true } } }, '1/6 chains'],
    [{ chains: Object.fromEntries(keys.map((k) => [k, false])) }, 'connecting'],
    // Offline: only Ethereum has tokens and it is down, the seven chains without tokens are fine.
    [{ watched: { eth: 1 }, status: { ...all(true), eth: { ok: false, note: 'x: timed out' } } }, 'Ethereum down'],
    [{ watched: { eth: 1 }, status: { ...all(true), eth: { ok: true } } }, 'live'],
    [{ watched: { eth: 3, bsc: 1 }, status: { eth: { ok: false }, bsc: { ok: true } } }, 'Ethereum down'],
    [{ watched: { eth: 3, bsc: 1 }, status: { bsc: { ok: true } } }, 'Ethereum down'],
    [{ watched: { eth: 3, bsc: 1, arb: 1 }, status: all(false) }, '0/3 chains'],
    [{ watched: { eth: 3 }, status: {} }, 'connecting'],
    [{ watched: {}, status: { map: { ok: true }, eth: { ok: true } } }, 'no tokens'],
    [{ watched: { sol: 2 }, status: { sol: { ok: false } } }, 'connecting'],
  ])('%j reads %s', (cfg, text) => expect(pill(cfg).text).toBe(text));

  it('names every chain down in its title', () => {
    const p = pill({ watched: { eth: 3, bsc: 1, arb: 1 }, status: all(false) });
    expect([p.lit, p.title]).toEqual([false, 'Down or not answering: Ethereum, BNB Chain, Arbitrum']);
  });
});

describe('onchain dialog', () => {
  const evm = '0x' + 'AB'.repeat(20);
  it('parses labels: bad lines dropped, later wins, EVM lower-cased', () => {
    const sol = '5Q544fKrFoe6tsEbD7S8EmxGTJYAKtTVhAW5Q5pge4j1';
    const text = [`${evm} First`, `0x${'a'.repeat(41)} Too long`, `${sol}`, `${sol} Exchange: Solana deposit `, `  ${evm}   Second name  `, 'nonsense-address Name'].join('\n');
    expect(parseLabels(text)).toEqual({ [evm.toLowerCase()]: 'Second name', [sol]: 'Exchange: Solana deposit' });
  });

  it('builds the payload in dollars; an emptied field keeps its value', () => {
    const opened: OnchainCfg = { min_usd: 100_000, min_pct_mcap: 0.25, min_pct_vol: 2, big_usd: 5e6, small_usd: 25_000, small_pct_mcap: 0.5, helius_key: '********' };
    const p = savePayload(opened, {
      numbers: { min_usd: '250', min_pct_mcap: '', min_pct_vol: 'x', small_pct_mcap: '0', small_usd: '10', big_usd: '2.5' },
      chains: { sol: false },
      show_internal: true,
      alchemy_key: ' ak ',
      helius_key: '********',
      labels: `${evm} Bybit cold 1`,
    });
    expect(p).toMatchObject({
      min_usd: 250_000,
      min_pct_mcap: 0.25,
      min_pct_vol: 2,
      small_pct_mcap: 0,
      small_usd: 10_000,
      big_usd: 2_500_000,
      eth: true,
      bsc: true,
      show_internal: true,
      alchemy_key: 'ak',
      helius_key: '********',
      labels: { [evm.toLowerCase()]: 'Bybit cold 1' },
    });
    expect((p['chains'] as Record<string, boolean>)['sol']).toBe(false);
    expect(Object.keys(p['chains'] as object)).toHaveLength(9);
  });

  it('words the built-in counts, 0 without a list', () => {
    expect(builtinNote(undefined)).toContain('Built in: no exchange wallets (this build carries no exchange-address list)');
    const shipped = { arb: 4, avax: 6, base: 0, bsc: 49, eth: 666, op: 4, polygon: 8, sol: 0 };
    expect(builtinNote(shipped)).toContain(
      'Built in: 666 exchange wallets on Ethereum (also used on the other EVM chains, where exchange wallets have the same address), ' +
        '49 on BNB Chain, 4 on Arbitrum, 4 on Optimism, 8 on Polygon, 6 on Avalanche; none on Solana or Base: label those yourself.',
    );
    expect(builtinNote({ eth: 2, bsc: 1, sol: 3, base: 1, arb: 1, op: 1, polygon: 1, avax: 1 })).not.toContain('none on');
    expect(builtinNote({ eth: 2, sol: 0 })).toContain('2 exchange wallets on Ethereum (also used on the other EVM chains, where exchange wallets have the same address); none on BNB Chain, Solana, Base, Arbitrum, Optimism, Polygon or Avalanche');
    expect(builtinNote({})).toMatch(/sets it yourself; a name starting with "Exchange" or "CEX" counts as an exchange too\.$/);
  });
});

describe('onchain links and subtitle', () => {
  it.each([
    [addressLink('sol', 'So1ana'), 'https://solscan.io/account/So1ana'],
    [addressLink('base', '0xab'), 'https://basescan.org/address/0xab'],
    [addressLink('zzz', '0xab'), 'https://etherscan.io/address/0xab'],
    [txLink('eth', '0x1/../x?y'), 'https://etherscan.io/tx/0x1%2F..%2Fx%3Fy'],
  ])('%s', (got, want) => expect(got).toBe(want));

  it.each([
    ['PEPEUSDT', 1, 1, '$PEPE · 1 alert · last 30 days'],
    ['1000PEPEUSDC', 3, 3, '$1000PEPE · 3 alerts · last 30 days'],
    ['PEPEUSDT', 150, 200, '$PEPE · 150+ alerts · last 30 days'],
    ['PEPEUSDT', 0, 4, '$PEPE · no alerts · last 30 days'],
  ])('%s %d of %d', (symbol, shown, held, text) => expect(panelSubtitle(symbol, shown, held)).toBe(text));
});

describe('onchain save reply', () => {
  it.each([
    [{ min_usd: 1 }, undefined],
    [{ min_usd: 1, not_stored: 'database or disk is full' }, 'database or disk is full'],
    [null, undefined],
    ['ok', undefined],
  ])('%j', (reply, want) => expect(notStoredReason(reply)).toBe(want));

  it('says the change does not outlive a restart', () => {
    expect(notStoredText('disk full')).toBe(
      'Applied, but not saved: disk full. Until a save succeeds, the settings go back to the last saved ones at the next start.',
    );
  });
});
