// The ticker search and the "Moving now" chips, both fed by the last board reply.

// One board row: 0 symbol, 1 price, 2 24-hour change %, 3 24-hour quote volume, 4 funding rate,
// 5 next funding time (ms, above 0 with funding data), 6 funding interval in hours, 7 traditional underlying.
export type BoardRow = [string, number | null, number | null, number | null, number | null, number, number | null, boolean];

export interface Board {
  ts: number;
  rows: BoardRow[];
  connected: boolean;
}

// The market a typed text names: "$pepe" -> 1000PEPEUSDT when only that is listed. Nothing for an
// empty text or when no candidate is on the board.
export function searchTarget(typed: string, board: Board | undefined): string | undefined {
  const text = searchText(typed);
  if (!text) return undefined;
  const candidates = text.endsWith('USDT') || text.endsWith('USDC') ? [text] : [`${text}USDT`, `1000${text}USDT`, `${text}USDC`];
  if (!board || board.rows.length === 0) return candidates[0];
  const listed = new Set(board.rows.map((r) => r[0]));
  return candidates.find((c) => listed.has(c));
}

// The cleaned text of a search, for the "no market" message.
export function searchText(typed: string): string {
  let text = typed.trim().toUpperCase();
  if (text.startsWith('$')) text = text.slice(1);
  return text.replace(/[^A-Z0-9]/g, '');
}

// Up to eight liquid coins with the largest 24-hour moves.
export function movingNow(board: Board | undefined): BoardRow[] {
  if (!board) return [];
  return board.rows
    .filter((r) => !r[7] && (r[3] ?? 0) >= 20_000_000)
    .sort((a, b) => Math.abs(b[2] ?? 0) - Math.abs(a[2] ?? 0))
    .slice(0, 8);
}
