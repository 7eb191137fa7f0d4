// Instrument classes and display names for perpetuals whose underlying is not a crypto coin
// (gold, indices, stocks, funds, currencies, pre-IPO shares).

export const CLASS_LABELS = {
  crypto: 'Crypto',
  commodity: 'Commodity',
  stock: 'Stock',
  etf: 'ETF',
  index: 'Index',
  fx: 'FX',
  preipo: 'Pre-IPO',
} as const;

export type InstrumentClass = keyof typeof CLASS_LABELS | (string & {});

// Display names by base symbol (capitals).
export const TRADFI_NAMES: Readonly<Record<string, string>> = Object.freeze({
  XAU: 'Gold',
  XAG: 'Silver',
  XPT: 'Platinum',
  XPD: 'Palladium',
  COPPER: 'Copper',
  CL: 'WTI crude oil',
  BZ: 'Brent crude oil',
  NATGAS: 'Natural gas',
  US100: 'Nasdaq-100 index',
  US500: 'S&P 500 index',
  QQQ: 'Invesco QQQ Trust (Nasdaq-100 ETF)',
  SPY: 'SPDR S&P 500 ETF',
  IWM: 'iShares Russell 2000 ETF',
  DIA: 'SPDR Dow Jones Industrial Average ETF',
  EWY: 'iShares MSCI South Korea ETF',
  EWJ: 'iShares MSCI Japan ETF',
  EWT: 'iShares MSCI Taiwan ETF',
  EWZ: 'iShares MSCI Brazil ETF',
  XLE: 'Energy Select Sector SPDR ETF',
  XBI: 'SPDR S&P Biotech ETF',
  SMH: 'VanEck Semiconductor ETF',
  GDX: 'VanEck Gold Miners ETF',
  URNM: 'Sprott Uranium Miners ETF',
  UVXY: 'VIX futures 1.5x ETF',
  BITO: 'ProShares Bitcoin Strategy ETF',
  TMF: '20y+ Treasuries 3x ETF',
  TBT: 'ProShares UltraShort 20+ Year Treasury ETF',
  SOXL: 'Direxion Semiconductor Bull 3x ETF',
  SOXS: 'Direxion Semiconductor Bear 3x ETF',
  TQQQ: 'ProShares UltraPro QQQ (3x)',
  SQQQ: 'ProShares UltraPro Short QQQ (-3x)',
  TZA: 'Direxion Small Cap Bear 3x ETF',
  KORU: 'Direxion South Korea Bull 3x ETF',
  NVDL: 'GraniteShares 2x Long NVDA ETF',
  TSLL: 'Direxion Tesla Bull 2x ETF',
  MSTU: 'T-Rex 2x Long MSTR ETF',
  KODEX200: 'KOSPI 200 ETF',
  USDBRL: 'US dollar / Brazilian real',
  OPENAI: 'OpenAI (pre-IPO)',
  ANTHROPIC: 'Anthropic (pre-IPO)',
  SPCX: 'SpaceX (pre-IPO)',
  AAPL: 'Apple',
  MSFT: 'Microsoft',
  NVDA: 'NVIDIA',
  AMZN: 'Amazon',
  GOOGL: 'Alphabet (Google)',
  META: 'Meta Platforms',
  TSLA: 'Tesla',
  AVGO: 'Broadcom',
  TSM: 'TSMC',
  AMD: 'AMD',
  INTC: 'Intel',
  MU: 'Micron Technology',
  QCOM: 'Qualcomm',
  ORCL: 'Oracle',
  CSCO: 'Cisco',
  IBM: 'IBM',
  CRM: 'Salesforce',
  NOW: 'ServiceNow',
  ADBE: 'Adobe',
  NFLX: 'Netflix',
  DIS: 'Walt Disney',
  UBER: 'Uber',
  COIN: 'Coinbase',
  HOOD: 'Robinhood',
  MSTR: 'Strategy (MicroStrategy)',
  PLTR: 'Palantir',
  CRCL: 'Circle',
  PYPL: 'PayPal',
  SOFI: 'SoFi Technologies',
  V: 'Visa',
  JPM: 'JPMorgan Chase',
  GS: 'Goldman Sachs',
  BRKB: 'Berkshire Hathaway B',
  WMT: 'Walmart',
  COST: 'Costco',
  HD: 'Home Depot',
  KO: 'Coca-Cola',
  MCD: "McDonald's",
  NKE: 'Nike',
  LLY: 'Eli Lilly',
  NVO: 'Novo Nordisk',
  UNH: 'UnitedHealth',
  MRK: 'Merck',
  MRNA: 'Moderna',
  XOM: 'Exxon Mobil',
  CAT: 'Caterpillar',
  GEV: 'GE Vernova',
  BABA: 'Alibaba',
  PDD: 'PDD (Temu)',
  ASML: 'ASML',
  ARM: 'Arm Holdings',
  SMCI: 'Super Micro Computer',
  DELL: 'Dell Technologies',
  HPE: 'Hewlett Packard Enterprise',
  AMAT: 'Applied Materials',
  LRCX: 'Lam Research',
  KLAC: 'KLA',
  TXN: 'Texas Instruments',
  MRVL: 'Marvell Technology',
  ANET: 'Arista Networks',
  SNOW: 'Snowflake',
  CRWD: 'CrowdStrike',
  PANW: 'Palo Alto Networks',
  NET: 'Cloudflare',
  DDOG: 'Datadog',
  SHOP: 'Shopify',
  APP: 'AppLovin',
  RDDT: 'Reddit',
  GME: 'GameStop',
  AMC: 'AMC Entertainment',
  RIVN: 'Rivian',
  DKNG: 'DraftKings',
  EBAY: 'eBay',
  ZM: 'Zoom',
  HIMS: 'Hims & Hers Health',
  IONQ: 'IonQ',
  MARA: 'MARA Holdings',
  IREN: 'IREN',
  RKLB: 'Rocket Lab',
  ASTS: 'AST SpaceMobile',
  OKLO: 'Oklo',
  CRWV: 'CoreWeave',
  NBIS: 'Nebius Group',
  VRT: 'Vertiv',
  VST: 'Vistra',
  WDC: 'Western Digital',
  SNDK: 'SanDisk',
  SONY: 'Sony',
  NOK: 'Nokia',
  DJT: 'Trump Media & Technology Group',
  ACN: 'Accenture',
  SKHYNIX: 'SK hynix',
  SAMSUNG: 'Samsung Electronics',
  HYUNDAI: 'Hyundai Motor',
  NAVER: 'Naver',
  LGELECTRONICS: 'LG Electronics',
  TENCENT: 'Tencent',
  HK0700: 'Tencent (0700.HK)',
  HK1810: 'Xiaomi (1810.HK)',
  BYD: 'BYD',
  MEITUAN: 'Meituan',
  KUAISHOU: 'Kuaishou',
  POPMART: 'Pop Mart',
  CVNA: 'Carvana',
  TTWO: 'Take-Two Interactive',
  TEAM: 'Atlassian',
  MDB: 'MongoDB',
  ZS: 'Zscaler',
});

// symbol → class, filled from market lists; a symbol not in it is a crypto coin.
const classes = new Map<string, string>();

// Notes the classes that market-list entries carry; true when the map changed.
export function noteSymbolClasses(list: readonly { symbol?: unknown; class?: unknown }[]): boolean {
  let changed = false;
  for (const entry of list) {
    if (typeof entry?.symbol !== 'string' || typeof entry.class !== 'string' || !entry.class) continue;
    if (classes.get(entry.symbol) === entry.class) continue;
    classes.set(entry.symbol, entry.class);
    changed = true;
  }
  return changed;
}

export function classOf(symbol: string): InstrumentClass {
  return classes.get(symbol) ?? 'crypto';
}

// The market name of a non-crypto symbol ("Gold" for XAUUSDT once it is known as a commodity);
// empty for crypto coins and for names the table lacks.
export function displayName(symbol: string): string {
  if (classOf(symbol) === 'crypto') return '';
  const base = symbol.toUpperCase().replace(/USDT$/, '');
  return Object.hasOwn(TRADFI_NAMES, base) ? (TRADFI_NAMES[base] ?? '') : '';
}

// For tests: back to an empty map.
export function resetSymbolClasses(): void {
  classes.clear();
}
