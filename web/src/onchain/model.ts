// What the on-chain views decide without the page: the chain table with its explorers, the kind
// titles and filter labels, an alert's title, direction and links, the filters of the board card and
// the coin panel, the status pill, the labels text and the settings payload of the dialog.

export interface OnchainAlert {
  id: string;
  ts: number;
  chain: string;
  symbol: string;
  usd: number;
  pct_mcap: number | null;
  pct_vol: number | null;
  from: string;
  to: string;
  from_label: string;
  to_label: string;
  from_tier: string;
  to_tier: string;
  kind: string;
  severity: string;
  tx: string;
}

export interface ChainRow {
  key: string;
  name: string;
  explorer: string;
}

export const CHAINS: readonly ChainRow[] = [
  { key: 'eth', name: 'Ethereum', explorer: 'https://etherscan.io' },
  { key: 'bsc', name: 'BNB Chain', explorer: 'https://bscscan.com' },
  { key: 'sol', name: 'Solana', explorer: 'https://solscan.io' },
  { key: 'base', name: 'Base', explorer: 'https://basescan.org' },
  { key: 'arb', name: 'Arbitrum', explorer: 'https://arbiscan.io' },
  { key: 'op', name: 'Optimism', explorer: 'https://optimistic.etherscan.io' },
  { key: 'polygon', name: 'Polygon', explorer: 'https://polygonscan.com' },
  { key: 'avax', name: 'Avalanche', explorer: 'https://snowtrace.io' },
  { key: 'hyper', name: 'HyperEVM', explorer: 'https://hyperevmscan.io' },
];

export const KINDS: readonly { kind: string; title: string; filter: string }[] = [
  { kind: 'wallet', title: 'WALLET TO WALLET', filter: 'Wallet to wallet' },
  { kind: 'deposit', title: 'TO EXCHANGE', filter: 'To exchange (deposits)' },
  { kind: 'withdrawal', title: 'FROM EXCHANGE', filter: 'From exchange (withdrawals)' },
  { kind: 'to_cold', title: 'TO COLD STORAGE', filter: 'Into cold storage (hot → cold)' },
  { kind: 'to_hot', title: 'COLD → HOT', filter: 'Out of cold storage (cold → hot)' },
  { kind: 'ex_to_ex', title: 'EXCHANGE TO EXCHANGE', filter: 'Exchange to another exchange' },
  { kind: 'contract', title: 'VIA CONTRACT', filter: 'Via a contract (DEX, bridge, multisig…); HIGH ones always show' },
  { kind: 'mint', title: 'MINT', filter: 'Mints' },
  { kind: 'burn', title: 'BURN', filter: 'Burns' },
  { kind: 'internal', title: 'EXCHANGE INTERNAL', filter: 'Shuffles inside one exchange' },
];

export const SEV_RANK: Readonly<Record<string, number>> = { minor: 0, medium: 1, high: 2 };
export const SIZE_CHIPS: readonly { sev: string; label: string }[] = [
  { sev: 'minor', label: 'Any size' },
  { sev: 'medium', label: 'Medium+' },
  { sev: 'high', label: 'High' },
];

export const ONCHAIN_CAP = 300;

export function chainName(key: string): string {
  return CHAINS.find((c) => c.key === key)?.name ?? key;
}

function explorerOf(chain: string): string {
  return (CHAINS.find((c) => c.key === chain) ?? CHAINS[0]!).explorer;
}

// Stored rows carry outside text: both parts are encoded, so no address can leave the explorer path.
export function addressLink(chain: string, address: string): string {
  return `${explorerOf(chain)}/${chain === 'sol' ? 'account' : 'address'}/${encodeURIComponent(address)}`;
}

export function txLink(chain: string, tx: string): string {
  return `${explorerOf(chain)}/tx/${encodeURIComponent(tx)}`;
}

const NAME_MAP: Readonly<Record<string, string>> = {
  'gate.io': 'Gate',
  huobi: 'HTX',
  okex: 'OKX',
  'mexc.com': 'MEXC',
  'crypto.com exchange': 'Crypto.com',
  'bybit exchange': 'Bybit',
};

// "Binance: Hot Wallet 6" -> "Binance", "Exchange: Kraken 4" -> "Kraken", "okex" -> "OKX".
export function exchangeName(label: string): string {
  let parts = label.split(':').map((p) => p.trim());
  if (parts.length >= 2 && /^(exchange|cex)$/i.test(parts[0]!)) parts = parts.slice(1);
  const first = parts[0] ? parts[0] : label;
  const words = first.split(/\s+/).filter(Boolean);
  while (words.length > 1 && /^(#\d+|\d+|hot|cold|wallet|storage)$/i.test(words[words.length - 1]!)) words.pop();
  const name = words.length ? words.join(' ') : label;
  return NAME_MAP[name.toLowerCase()] ?? name;
}

function tierTag(tier: string): string {
  return tier === 'hot' ? ' HOT' : tier === 'cold' ? ' COLD' : '';
}

export function kindTitle(a: Pick<OnchainAlert, 'kind' | 'from_label' | 'to_label' | 'from_tier' | 'to_tier'>): string {
  const f = a.from_label ? exchangeName(a.from_label).toUpperCase() : '';
  const t = a.to_label ? exchangeName(a.to_label).toUpperCase() : '';
  if (a.kind === 'deposit' && t) return `TO ${t}${tierTag(a.to_tier)}`;
  if (a.kind === 'withdrawal' && f) return `FROM ${f}${tierTag(a.from_tier)}`;
  if (a.kind === 'to_cold' && t) return a.from_tier === 'hot' && f === t ? `${t} HOT → COLD` : `TO ${t} COLD`;
  if (a.kind === 'to_hot' && t) return `${t} COLD → HOT`;
  if (a.kind === 'ex_to_ex' && f && t) return `${f} → ${t}`;
  return KINDS.find((k) => k.kind === a.kind)?.title ?? a.kind.toUpperCase();
}

export function direction(kind: string): 'bearish' | 'bullish' | '' {
  if (kind === 'deposit' || kind === 'to_hot') return 'bearish';
  if (kind === 'withdrawal' || kind === 'to_cold') return 'bullish';
  return '';
}

function rank(sev: string): number {
  return SEV_RANK[sev] ?? 0;
}

export interface BoardFilter {
  chain: string;
  minSev: string;
  hideKinds: string[];
}

export function boardFilter(settings: Record<string, unknown>): BoardFilter {
  const chain = typeof settings['chain'] === 'string' ? (settings['chain'] as string) : 'all';
  const minSev = typeof settings['minSev'] === 'string' && settings['minSev'] in SEV_RANK ? (settings['minSev'] as string) : 'minor';
  const hide = settings['hideKinds'];
  const hideKinds = Array.isArray(hide) ? hide.filter((k): k is string => typeof k === 'string') : ['contract'];
  return { chain, minSev, hideKinds };
}

export function passesBoard(a: OnchainAlert, f: BoardFilter): boolean {
  if (f.chain !== 'all' && f.chain !== a.chain) return false;
  if (rank(a.severity) < rank(f.minSev)) return false;
  return !f.hideKinds.includes(a.kind) || (a.kind === 'contract' && a.severity === 'high');
}

export function passesPanel(a: OnchainAlert, minSev: string, contracts: boolean): boolean {
  return rank(a.severity) >= rank(minSev) && (contracts || a.kind !== 'contract' || a.severity === 'high');
}

// Newest first by time, once per id, at most 300.
export function mergeOnchain(list: OnchainAlert[], items: unknown[]): OnchainAlert[] {
  const known = new Set(list.map((a) => a.id));
  const added: OnchainAlert[] = [];
  for (const item of items) {
    const a = item as OnchainAlert;
    if (!a || typeof a !== 'object' || typeof a.id !== 'string' || known.has(a.id)) continue;
    known.add(a.id);
    added.push(a);
  }
  if (!added.length) return list;
  return [...list, ...added].sort((x, y) => y.ts - x.ts).slice(0, ONCHAIN_CAP);
}

// What feeds_onchain_get answers, as far as the views read it.
export interface OnchainCfg {
  eth?: boolean;
  bsc?: boolean;
  chains?: Record<string, boolean>;
  helius_key?: string;
  alchemy_key?: string;
  min_usd?: number;
  min_pct_mcap?: number;
  min_pct_vol?: number;
  big_usd?: number;
  small_usd?: number;
  small_pct_mcap?: number;
  show_internal?: boolean;
  labels?: Record<string, string>;
  status?: Record<string, { ok?: boolean; note?: string }>;
  builtin_labels?: Record<string, number>;
  // Token contracts watched per chain; a chain without any is absent.
  watched?: Record<string, number>;
  // Set on a save's reply when the settings were applied but could not be stored.
  not_stored?: string;
}

export function chainSwitch(cfg: OnchainCfg, key: string): boolean {
  if (key === 'eth' && cfg.eth === false) return false;
  if (key === 'bsc' && cfg.bsc === false) return false;
  return cfg.chains?.[key] !== false;
}

// "live", "{g}/{n} chains" or "connecting"; Solana counts only with a key (a set key shows masked).
// The card's pill counts only the chains that matter: switched on (Solana also needs a key) and, once
// the reply says which, with tokens to watch. A chain that is down (or not heard from) is named, so
// a pill never reads like a healthy count while the one chain with tokens is down.
export function pill(cfg: OnchainCfg): { text: string; lit: boolean; title: string } {
  const keyed = Boolean(cfg.helius_key) || Boolean(cfg.alchemy_key);
  const on = CHAINS.filter((c) => chainSwitch(cfg, c.key) && (c.key !== 'sol' || keyed));
  const watched = cfg.watched;
  const matter = watched ? on.filter((c) => (watched[c.key] ?? 0) > 0) : on;
  const heard = matter.filter((c) => cfg.status?.[c.key] !== undefined);
  if (matter.length === 0 || heard.length === 0) {
    const map = cfg.status?.['map'];
    if (watched && on.length > 0 && matter.length === 0 && map?.ok === true)
      return { text: 'no tokens', lit: false, title: 'No coin of the Binance futures has a token on the chains switched on' };
    return { text: 'connecting', lit: false, title: map?.note ? `Tokens: ${map.note}` : 'Waiting for the first answers' };
  }
  const down = matter.filter((c) => cfg.status?.[c.key]?.ok !== true);
  if (down.length === 0) return { text: 'live', lit: true, title: `Watching ${matter.map((c) => c.name).join(', ')}` };
  const names = down.map((c) => c.name);
  const title = `Down or not answering: ${names.join(', ')}`;
  if (down.length <= 2) return { text: `${names.join(', ')} down`, lit: false, title };
  return { text: `${matter.length - down.length}/${matter.length} chains`, lit: false, title };
}

const EVM_ADDRESS = /^0x[0-9a-fA-F]{40}$/;
const SOL_ADDRESS = /^[1-9A-HJ-NP-Za-km-z]{32,44}$/;

// "address name" per line; other lines dropped; EVM addresses lower-cased; the later line wins.
export function parseLabels(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const raw of text.split('\n')) {
    const m = /^(\S+)\s+(.+)$/.exec(raw.trim());
    if (!m) continue;
    let address = m[1]!;
    const name = m[2]!.trim();
    if (!name) continue;
    if (EVM_ADDRESS.test(address)) address = address.toLowerCase();
    else if (!SOL_ADDRESS.test(address)) continue;
    out[address] = name;
  }
  return out;
}

export function labelsText(labels: Record<string, string> | undefined): string {
  return Object.entries(labels ?? {})
    .map(([address, name]) => `${address} ${name}`)
    .join('\n');
}

// The dialog's numbers in their form units, as typed ('' when emptied).
export interface FormNumbers {
  min_usd: string;
  min_pct_mcap: string;
  min_pct_vol: string;
  small_pct_mcap: string;
  small_usd: string;
  big_usd: string;
}

const FORM_SCALE: Readonly<Record<keyof FormNumbers, number>> = {
  min_usd: 1_000,
  min_pct_mcap: 1,
  min_pct_vol: 1,
  small_pct_mcap: 1,
  small_usd: 1_000,
  big_usd: 1_000_000,
};

// The form's opening values: thousands and millions of dollars, percents as they are.
export function formNumbers(cfg: OnchainCfg): Record<keyof FormNumbers, number> {
  return {
    min_usd: (cfg.min_usd ?? 100_000) / 1_000,
    min_pct_mcap: cfg.min_pct_mcap ?? 0.25,
    min_pct_vol: cfg.min_pct_vol ?? 2,
    small_pct_mcap: cfg.small_pct_mcap ?? 0.5,
    small_usd: (cfg.small_usd ?? 25_000) / 1_000,
    big_usd: (cfg.big_usd ?? 5_000_000) / 1_000_000,
  };
}

export interface DialogInput {
  numbers: FormNumbers;
  chains: Record<string, boolean>;
  show_internal: boolean;
  alchemy_key: string;
  helius_key: string;
  labels: string;
}

// The feeds_onchain_set payload. A field left empty (or not a number) keeps the value the dialog
// opened with: sending 0 would, for the market-cap share, let every transfer of a coin through.
export function savePayload(opened: OnchainCfg, input: DialogInput): Record<string, unknown> {
  const start = formNumbers(opened);
  const num = (key: keyof FormNumbers): number => {
    const typed = input.numbers[key].trim();
    const v = typed === '' ? NaN : Number(typed);
    return (Number.isFinite(v) && v >= 0 ? v : start[key]) * FORM_SCALE[key];
  };
  const chains: Record<string, boolean> = {};
  for (const c of CHAINS) chains[c.key] = input.chains[c.key] ?? true;
  return {
    eth: chains['eth'],
    bsc: chains['bsc'],
    chains,
    helius_key: input.helius_key.trim(),
    alchemy_key: input.alchemy_key.trim(),
    min_usd: num('min_usd'),
    min_pct_mcap: num('min_pct_mcap'),
    min_pct_vol: num('min_pct_vol'),
    big_usd: num('big_usd'),
    small_usd: num('small_usd'),
    small_pct_mcap: num('small_pct_mcap'),
    show_internal: input.show_internal,
    labels: parseLabels(input.labels),
  };
}

export function shortAddress(address: string): string {
  if (!address) return '?';
  return address.length > 12 ? `${address.slice(0, 6)}..${address.slice(-4)}` : address;
}

export function sideTitle(address: string, label: string, tier: string): string {
  if (!label) return address;
  return `${address} (${label}${tier ? `, ${tier} wallet` : ''})`;
}

export function panelSubtitle(symbol: string, shown: number, held: number): string {
  const short = symbol.replace(/USD[TC]$/, '');
  const count = shown === 0 ? 'no alerts' : `${shown}${held >= 200 ? '+' : ''}${shown === 1 ? ' alert' : ' alerts'}`;
  return `$${short} · ${count} · last 30 days`;
}

// The counts come from the reply, so the note names what this build carries, and the chains it has
// no exchange wallets for (there only the user's own labels tell an exchange).
export function builtinNote(counts: Record<string, number> | undefined): string {
  const n = (k: string) => counts?.[k] ?? 0;
  const others = CHAINS.filter((c) => c.key !== 'eth' && c.key !== 'hyper');
  const listed = others.filter((c) => n(c.key) > 0).map((c) => `${n(c.key)} on ${c.name}`);
  const none = others.filter((c) => n(c.key) <= 0).map((c) => c.name);
  const noneText = none.length === 0 ? '' : `; none on ${none.length > 1 ? `${none.slice(0, -1).join(', ')} or ${none[none.length - 1]}` : none[0]}: label those yourself`;
  const builtIn =
    n('eth') > 0
      ? `Built in: ${n('eth')} exchange wallets on Ethereum (also used on the other EVM chains, where exchange wallets have ` +
        `the same address)${listed.length ? `, ${listed.join(', ')}` : ''}${noneText}.`
      : listed.length
        ? `Built in: no exchange wallets on Ethereum, ${listed.join(', ')}${noneText}.`
        : 'Built in: no exchange wallets (this build carries no exchange-address list): label them yourself.';
  return (
    `One per line: address, space, name. ${builtIn} Whether an exchange wallet is hot or cold is read from how much it ` +
    'sends (hot wallets pay out withdrawals all day, cold ones rarely move). A name with "hot" or "cold" in it (e.g. ' +
    '"Bybit cold 2") sets it yourself; a name starting with "Exchange" or "CEX" counts as an exchange too.'
  );
}

// The reason a save's reply gives for settings that were applied but could not be stored.
export function notStoredReason(reply: unknown): string | undefined {
  if (typeof reply !== 'object' || reply === null) return undefined;
  const reason = (reply as { not_stored?: unknown }).not_stored;
  return typeof reason === 'string' ? reason : undefined;
}

export function notStoredText(reason: string): string {
  return `Applied, but not saved: ${reason || 'the database refused the write'}. Until a save succeeds, the settings go back to the last saved ones at the next start.`;
}
