// CVD line records and where they live: the main chart (`mainCvds`), CVD panes (`o.cvds`) and other
// panes (`o.guests`). Moving and removing lines between those hosts, pure over the tab record; the
// chart view rebuilds what changed.
import { newId } from '../../state/ids';
import type { Pane, TabRecord } from '../../state/document';
import { MASK_FOR_ROLE, type CvdLine } from './pane_data';

export const NO_MARKET_TEXT = 'Keep at least one market';
export const NEW_CVD_PANE_H = 120;

export function newCvdLine(role: string, extra: Partial<CvdLine> = {}): CvdLine {
  return {
    id: newId('cv'),
    role,
    mask: MASK_FOR_ROLE[role] ?? 65535,
    color: '',
    width: 2,
    values: 'global',
    visible: true,
    ownScale: role === 'spot',
    marker: true,
    ...extra,
  };
}

// A mask without any venue bit is refused: a line must sum at least one market.
export function maskError(mask: unknown): string | null {
  return typeof mask === 'number' && Number.isFinite(mask) && (mask & 0xffff) !== 0 ? null : NO_MARKET_TEXT;
}

export function paneOptions(p: Pane): Record<string, unknown> {
  if (typeof p.o !== 'object' || p.o === null) p.o = {};
  return p.o as Record<string, unknown>;
}

function lineList(v: unknown): CvdLine[] | undefined {
  return Array.isArray(v) ? (v as CvdLine[]) : undefined;
}

// The lines of a CVD pane; made from the tab's `cvdLines` (spot, perp, all) the first time.
export function paneCvds(p: Pane, ws: Pick<TabRecord, 'cvdLines'>): CvdLine[] {
  const o = paneOptions(p);
  const have = lineList(o.cvds);
  if (have) return have;
  const want = ws.cvdLines ?? { all: true, perp: true, spot: true, per: false };
  const lines: CvdLine[] = [];
  if (want.spot) lines.push(newCvdLine('spot', { ownScale: o.spotScale !== false }));
  if (want.perp) lines.push(newCvdLine('perp'));
  if (want.all) lines.push(newCvdLine('all'));
  o.cvds = lines;
  return lines;
}

export function paneGuests(p: Pane): CvdLine[] {
  return lineList(paneOptions(p).guests) ?? [];
}

export interface CvdHost {
  // "main" or a pane id.
  id: string;
  label: string;
  lines: CvdLine[];
  cvdPane: boolean;
}

// Every place a CVD line can live, the main chart first.
export function cvdHosts(ws: TabRecord, titleOf: (p: Pane) => string, mainLabel: string): CvdHost[] {
  const main = lineList(ws.mainCvds) ?? [];
  const hosts: CvdHost[] = [{ id: 'main', label: mainLabel, lines: main, cvdPane: false }];
  const panes = (ws.panes ?? []).filter((p) => p.kind !== 'volume');
  const cvdCount = panes.filter((p) => p.kind === 'cvd').length;
  let k = 0;
  for (const p of panes) {
    if (p.kind === 'cvd') {
      k++;
      hosts.push({ id: p.id, label: cvdCount > 1 ? `CVD ${k}` : 'CVD', lines: paneCvds(p, ws), cvdPane: true });
    } else {
      hosts.push({ id: p.id, label: titleOf(p), lines: paneGuests(p), cvdPane: false });
    }
  }
  return hosts;
}

export function findLine(hosts: readonly CvdHost[], lineId: string): { host: CvdHost; line: CvdLine; index: number } | undefined {
  for (const host of hosts) {
    const index = host.lines.findIndex((l) => l.id === lineId);
    if (index >= 0) return { host, line: host.lines[index] as CvdLine, index };
  }
  return undefined;
}

function storeLines(ws: TabRecord, hostId: string, lines: CvdLine[]): void {
  if (hostId === 'main') {
    ws.mainCvds = lines;
    return;
  }
  const p = ws.panes.find((x) => x.id === hostId);
  if (!p) return;
  paneOptions(p)[p.kind === 'cvd' ? 'cvds' : 'guests'] = lines;
}

export interface LineChange {
  // Hosts whose lines changed (rebuild them).
  touched: string[];
  // A CVD pane left without lines: the caller removes it.
  emptiedPane?: string;
  // A new CVD pane record appended to the tab's panes.
  newPane?: Pane;
}

export function removeLine(ws: TabRecord, hosts: readonly CvdHost[], lineId: string): LineChange | null {
  const found = findLine(hosts, lineId);
  if (!found) return null;
  const rest = found.host.lines.filter((l) => l.id !== lineId);
  storeLines(ws, found.host.id, rest);
  if (found.host.cvdPane && !rest.length) return { touched: [], emptiedPane: found.host.id };
  return { touched: [found.host.id] };
}

// Moves a line to another host, or into a new CVD pane ("new"); a line moved into a host that is not
// a CVD pane gets its own scale.
export function moveLine(ws: TabRecord, hosts: readonly CvdHost[], lineId: string, to: string): LineChange | null {
  const found = findLine(hosts, lineId);
  if (!found || found.host.id === to) return null;
  let target: CvdHost | undefined;
  let newPane: Pane | undefined;
  if (to === 'new') {
    if (found.host.cvdPane && found.host.lines.length === 1) return null;
    newPane = { id: newId('p'), kind: 'cvd', h: NEW_CVD_PANE_H, o: { cvds: [] } };
    ws.panes.push(newPane);
    target = { id: newPane.id, label: 'CVD', lines: [], cvdPane: true };
  } else {
    target = hosts.find((h) => h.id === to);
  }
  if (!target) return null;
  const line = found.line;
  if (!target.cvdPane) line.ownScale = true;
  storeLines(
    ws,
    found.host.id,
    found.host.lines.filter((l) => l.id !== lineId),
  );
  storeLines(ws, target.id, [...target.lines, line]);
  const change: LineChange = { touched: [target.id] };
  if (newPane) change.newPane = newPane;
  if (found.host.cvdPane && found.host.lines.length === 1) change.emptiedPane = found.host.id;
  else change.touched.push(found.host.id);
  return change;
}
