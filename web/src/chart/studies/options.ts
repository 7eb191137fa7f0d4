// The study options record `so` of a chart tab: every option of the order-book, liquidation,
// bar-statistics, session, alert and footprint-signal layers with its default. Every reader goes
// through ensureSo, which fills what a stored tab lacks.

export interface SessionDef {
  on: boolean;
  name: string;
  tz: string;
  start: string;
  end: string;
  color: string;
  fill: number;
}

export const DEFAULT_SESSIONS: readonly SessionDef[] = [
  { on: true, name: 'Tokyo', tz: 'Asia/Tokyo', start: '09:00', end: '18:00', color: '#4c6fff', fill: 0.18 },
  { on: true, name: 'London', tz: 'Europe/London', start: '08:00', end: '17:00', color: '#ff9f43', fill: 0.18 },
  { on: true, name: 'New York', tz: 'America/New_York', start: '08:00', end: '17:00', color: '#3cb89a', fill: 0.18 },
];

// The list older pages stored by default: UTC hours, no time zone.
const FORMER_SESSIONS = [
  { name: 'Tokyo', start: '00:00', end: '09:00' },
  { name: 'London', start: '07:00', end: '16:00' },
  { name: 'New York', start: '13:00', end: '22:00' },
];

export const SO_DEFAULTS = {
  obRange: 3,
  obBucket: 0,
  heatWindow: 15,
  heatRamp: 'hue',
  heatBid: '#2ebd85',
  heatAsk: '#f6465d',
  heatOpacity: 0.85,
  depthMode: 'ladder',
  depthLevels: 12,
  depthGroup: 1,
  depthWidth: 150,
  profWidth: 140,
  profBid: '#2ebd85',
  profAsk: '#f6465d',
  profOpacity: 0.55,
  liqMin: 20000,
  liqLong: '#f6465d',
  liqShort: '#2ebd85',
  liqScale: 1,
  liqFeed: false,
  liqHours: 72,
  lev5: true,
  lev10: true,
  lev25: true,
  lev50: true,
  lev100: true,
  lhMmr: 0.5,
  lhOpacity: 0.7,
  lhLong: '#ff7a45',
  lhShort: '#36cfc9',
  lhDays: 14,
  bsOhlc: true,
  bsVol: true,
  bsBuySell: true,
  bsDelta: true,
  bsCount: true,
  bsAvg: true,
  bsMax: true,
  bubBuy: '',
  bubSell: '',
  vpUp: '',
  vpDown: '',
  vpLine: '',
  alColor: '',
  alStyle: 'dashed',
  alWidth: 1.5,
  alLabels: true,
  alOthers: true,
  alFont: 11,
  sessBox: true,
  sessHiLo: true,
  sessAvg: true,
  sessLabels: true,
  sessEdges: false,
  sessLineStyle: 'dashed',
  sessLineW: 1,
  sessFont: 12,
  sessPad: 6,
  sessDays: 14,
  sessLabelPos: 'below',
  sessList: DEFAULT_SESSIONS as readonly SessionDef[],
  sigRows: 'auto' as string | number,
  sigMinStrength: 40,
  sigStacked: true,
  sigAbsorption: true,
  sigDivergence: true,
  sigExhaustion: true,
  sigUa: true,
  sigTrappedPoc: true,
  sigNakedPoc: false,
  sigImbRatio: 3,
  sigZeroFloor: 1e-9,
  sigMinCell: 0.5,
  sigStackMin: 3,
  sigAbsorbMult: 4,
  sigAbsorbBand: 0.35,
  sigAbsorbProg: 2,
  sigAbsorbReject: 2,
  sigDivMult: 1,
  sigSwing: 10,
  sigExhaust: 0.15,
  sigUaMin: 0.25,
  sigNakedPct: 0.8,
  sigStatsWin: 100,
  sigWarmup: 10,
  sigFade: 30,
  sigCStackBull: '',
  sigCStackBear: '',
  sigCAbsBull: '',
  sigCAbsBear: '',
  sigCDivBull: '',
  sigCDivBear: '',
  sigCExhBull: '',
  sigCExhBear: '',
  sigCUaBull: '',
  sigCUaBear: '',
  sigCTrapBull: '',
  sigCTrapBear: '',
  sigCNakedBull: '',
  sigCNakedBear: '',
  sigStackFill: 0.18,
  sigAbsFill: 0.26,
  sigBorderW: 1,
  sigBorderStyle: 'dashed',
  sigConfirmedW: 1.6,
  sigLineW: 1.2,
  sigLineStyle: 'dashed',
  sigMarkerR: 6,
  sigMarkerRing: 1.2,
  sigStrongRing: 2.2,
  sigMarkerFont: 9,
  sigMarkerGap: 14,
  sigLabelFont: 9,
  sigLabels: true,
  sigLiqBadge: true,
  sigTriangles: true,
  sigProvAlpha: 0.5,
  sigFadeAlpha: 0.3,
  sigLetterDiv: 'D',
  sigLetterExh: 'E',
  sigLetterTrap: 'T',
  npGlobal: true,
  npTop: true,
  npPos: true,
  npRaw: false,
};

export type StudyOptions = { -readonly [K in keyof typeof SO_DEFAULTS]: (typeof SO_DEFAULTS)[K] } & Record<string, unknown>;

function isFormerSessions(list: unknown): boolean {
  if (!Array.isArray(list) || list.length !== FORMER_SESSIONS.length) return false;
  return FORMER_SESSIONS.every((f, i) => {
    const s = list[i] as Record<string, unknown> | null;
    return !!s && s.name === f.name && s.start === f.start && s.end === f.end && (s.tz === undefined || s.tz === '');
  });
}

// The tab's options, created when absent; each missing field gets a deep copy of its default.
export function ensureSo(tab: { so?: unknown }): StudyOptions {
  if (typeof tab.so !== 'object' || tab.so === null || Array.isArray(tab.so)) tab.so = {};
  const so = tab.so as Record<string, unknown>;
  for (const [k, v] of Object.entries(SO_DEFAULTS)) if (!(k in so)) so[k] = structuredClone(v);
  if (isFormerSessions(so.sessList)) so.sessList = structuredClone(DEFAULT_SESSIONS);
  return so as StudyOptions;
}

// A number option read defensively: a stored text or NaN falls back to the default.
export function soNum(so: StudyOptions, key: keyof typeof SO_DEFAULTS): number {
  const v = so[key];
  const d = SO_DEFAULTS[key];
  return typeof v === 'number' && Number.isFinite(v) ? v : typeof d === 'number' ? d : 0;
}

export function soText(so: StudyOptions, key: keyof typeof SO_DEFAULTS): string {
  const v = so[key];
  return typeof v === 'string' ? v : String(SO_DEFAULTS[key]);
}
