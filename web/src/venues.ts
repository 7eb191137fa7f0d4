// The venues in the backend's exchange order, their source ids and the venue masks.

export const venueNames = ['binance', 'bybit', 'okx', 'bitget', 'gate', 'mexc', 'htx', 'kucoin'] as const;
export type VenueName = (typeof venueNames)[number];

// Source id: exchange index × 2, plus 1 for the spot market.
export function srcId(exchange: number, spot: boolean): number {
  return exchange * 2 + (spot ? 1 : 0);
}

// "binance:perp", "okx:spot": the same text the backend writes for a source id.
export function srcName(src: number): string {
  const venue = venueNames[src >> 1] ?? `venue${src >> 1}`;
  return `${venue}:${src & 1 ? 'spot' : 'perp'}`;
}

export const MASK_ALL = 65535;
export const MASK_PERPS = 0x5555;
export const MASK_SPOTS = 0xaaaa;
