// Favourites (the watchlist of the page) and what the backend's watchlist keeps: the favourites, the
// symbols of the chart tabs and the symbols of enabled alerts.

export interface PruneInputs {
  watchlist: unknown;
  favs: readonly string[];
  tabs: readonly { kind?: unknown; symbol?: unknown }[];
  alerts: unknown;
}

// The symbols of the backend's watchlist that nothing on the page needs any more, in list order.
export function symbolsToPrune(i: PruneInputs): string[] {
  if (!Array.isArray(i.watchlist)) return [];
  const keep = new Set<string>(i.favs);
  for (const t of i.tabs) {
    if ((t.kind === undefined || t.kind === 'chart') && typeof t.symbol === 'string') keep.add(t.symbol);
  }
  if (Array.isArray(i.alerts)) {
    for (const a of i.alerts) {
      if (typeof a === 'object' && a !== null) {
        const r = a as Record<string, unknown>;
        if (r.enabled === true && typeof r.symbol === 'string') keep.add(r.symbol);
      }
    }
  }
  return i.watchlist.filter((s): s is string => typeof s === 'string' && !keep.has(s));
}
