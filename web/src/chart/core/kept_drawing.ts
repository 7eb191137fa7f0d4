// A drawing made of plain canvas calls, taken down as it is drawn and kept as a picture once two
// passes in a row made it alike: a pass that makes the same calls again onto the same canvas shows
// the kept picture with one copy instead of rastering thousands of translucent boxes and letters
// again.
//
// What it keys the picture on is the whole list of calls (every style, text, font and coordinate)
// with the canvas's size, transform, clip and the page's fonts. Whatever a drawing is worked out
// from (bars, range, scale, settings, colours) reaches the picture only through those calls, so a
// change of any of them makes other calls and draws again: nothing needs naming.
//
// The copy is exact only onto clear pixels: where something is already drawn under it, blending a
// picture of translucent boxes is not the same to the last bit as blending each box, so there the
// calls are made on the canvas itself.

// The canvas calls a kept drawing takes down.
export interface FlatCanvas {
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  globalAlpha: number;
  lineWidth: number;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  fillRect(x: number, y: number, w: number, h: number): void;
  strokeRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
  setLineDash(segments: number[]): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  stroke(): void;
}

// The calls' codes in the number list.
const Op = {
  FillStyle: 0,
  StrokeStyle: 1,
  GlobalAlpha: 2,
  LineWidth: 3,
  Font: 4,
  TextAlign: 5,
  TextBaseline: 6,
  FillRect: 7,
  StrokeRect: 8,
  FillText: 9,
  LineDash: 10,
  BeginPath: 11,
  MoveTo: 12,
  LineTo: 13,
  Stroke: 14,
} as const;

// Counts the page's font loads: a font that arrives draws the same calls differently.
let fontLoads = 0;
if (typeof document !== 'undefined' && document.fonts && typeof document.fonts.addEventListener === 'function') {
  document.fonts.addEventListener('loadingdone', () => fontLoads++);
}

function colourText(v: unknown): string {
  if (typeof v !== 'string') throw new Error('a kept drawing takes its colours as text');
  return v;
}

// The calls of one drawing: numbers (op codes and their arguments) and texts, in order.
class CallList implements FlatCanvas {
  nums: number[] = [];
  texts: string[] = [];
  private fill = '#000';
  private strokeColour = '#000';
  private alpha = 1;
  private width = 1;
  private fontText = '10px sans-serif';
  private align: CanvasTextAlign = 'start';
  private baseline: CanvasTextBaseline = 'alphabetic';

  // Starts again, from a canvas's first state.
  clear(): void {
    this.nums.length = 0;
    this.texts.length = 0;
    this.fill = '#000';
    this.strokeColour = '#000';
    this.alpha = 1;
    this.width = 1;
    this.fontText = '10px sans-serif';
    this.align = 'start';
    this.baseline = 'alphabetic';
  }

  get fillStyle(): string {
    return this.fill;
  }
  set fillStyle(v: string | CanvasGradient | CanvasPattern) {
    this.fill = colourText(v);
    this.nums.push(Op.FillStyle);
    this.texts.push(this.fill);
  }
  get strokeStyle(): string {
    return this.strokeColour;
  }
  set strokeStyle(v: string | CanvasGradient | CanvasPattern) {
    this.strokeColour = colourText(v);
    this.nums.push(Op.StrokeStyle);
    this.texts.push(this.strokeColour);
  }
  get globalAlpha(): number {
    return this.alpha;
  }
  set globalAlpha(v: number) {
    this.alpha = v;
    this.nums.push(Op.GlobalAlpha, v);
  }
  get lineWidth(): number {
    return this.width;
  }
  set lineWidth(v: number) {
    this.width = v;
    this.nums.push(Op.LineWidth, v);
  }
  get font(): string {
    return this.fontText;
  }
  set font(v: string) {
    this.fontText = v;
    this.nums.push(Op.Font);
    this.texts.push(v);
  }
  get textAlign(): CanvasTextAlign {
    return this.align;
  }
  set textAlign(v: CanvasTextAlign) {
    this.align = v;
    this.nums.push(Op.TextAlign);
    this.texts.push(v);
  }
  get textBaseline(): CanvasTextBaseline {
    return this.baseline;
  }
  set textBaseline(v: CanvasTextBaseline) {
    this.baseline = v;
    this.nums.push(Op.TextBaseline);
    this.texts.push(v);
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    this.nums.push(Op.FillRect, x, y, w, h);
  }
  strokeRect(x: number, y: number, w: number, h: number): void {
    this.nums.push(Op.StrokeRect, x, y, w, h);
  }
  fillText(text: string, x: number, y: number): void {
    this.nums.push(Op.FillText, x, y);
    this.texts.push(text);
  }
  setLineDash(segments: number[]): void {
    this.nums.push(Op.LineDash, segments.length, ...segments);
  }
  beginPath(): void {
    this.nums.push(Op.BeginPath);
  }
  moveTo(x: number, y: number): void {
    this.nums.push(Op.MoveTo, x, y);
  }
  lineTo(x: number, y: number): void {
    this.nums.push(Op.LineTo, x, y);
  }
  stroke(): void {
    this.nums.push(Op.Stroke);
  }

  // Makes the calls on a canvas.
  replay(ctx: CanvasRenderingContext2D): void {
    const n = this.nums;
    const t = this.texts;
    let k = 0;
    let s = 0;
    const num = () => n[k++] as number;
    const text = () => t[s++] as string;
    while (k < n.length) {
      switch (num()) {
        case Op.FillStyle:
          ctx.fillStyle = text();
          break;
        case Op.StrokeStyle:
          ctx.strokeStyle = text();
          break;
        case Op.GlobalAlpha:
          ctx.globalAlpha = num();
          break;
        case Op.LineWidth:
          ctx.lineWidth = num();
          break;
        case Op.Font:
          ctx.font = text();
          break;
        case Op.TextAlign:
          ctx.textAlign = text() as CanvasTextAlign;
          break;
        case Op.TextBaseline:
          ctx.textBaseline = text() as CanvasTextBaseline;
          break;
        case Op.FillRect:
          ctx.fillRect(num(), num(), num(), num());
          break;
        case Op.StrokeRect:
          ctx.strokeRect(num(), num(), num(), num());
          break;
        case Op.FillText:
          ctx.fillText(text(), num(), num());
          break;
        case Op.LineDash: {
          const len = num();
          ctx.setLineDash(n.slice(k, k + len));
          k += len;
          break;
        }
        case Op.BeginPath:
          ctx.beginPath();
          break;
        case Op.MoveTo:
          ctx.moveTo(num(), num());
          break;
        case Op.LineTo:
          ctx.lineTo(num(), num());
          break;
        case Op.Stroke:
          ctx.stroke();
          break;
      }
    }
  }
}

function sameList<T>(a: readonly T[], b: readonly T[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!Object.is(a[i], b[i])) return false;
  return true;
}

// What a kept picture's canvas must offer.
export interface PictureCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): CanvasRenderingContext2D | null;
}

// What a pass did with its drawing (the tests read it).
export type PaintKind = 'drawn' | 'kept' | 'copied';

export class KeptDrawing {
  private calls = new CallList();
  // The calls of the pass before and the canvas they were drawn on (empty when it was not clear):
  // a picture is made only of a drawing two passes make alike, so a drag, whose every pass makes
  // other calls, draws each one directly and pays for no picture.
  private before = new CallList();
  private beforeFrame: number[] = [];
  // The calls, canvas and fonts the kept picture was made from.
  private made = new CallList();
  private madeFrame: number[] = [];
  private picture: PictureCanvas | undefined;
  private held = false;
  // How many times a picture was rastered (the tests read it).
  rasters = 0;

  constructor(private readonly makeCanvas: () => PictureCanvas = () => document.createElement('canvas')) {}

  // Starts a drawing: the calls made on the answer until paint().
  begin(): FlatCanvas {
    this.calls.clear();
    return this.calls;
  }

  // Puts the drawing on `ctx`, clipped to the plot (CSS px from the top left) as the canvas is.
  // `blank` says nothing is drawn on the canvas under it yet: only then is a picture kept.
  paint(ctx: CanvasRenderingContext2D, plot: { width: number; height: number }, blank: boolean): PaintKind {
    if (!blank) return this.direct(ctx, []);
    const m = ctx.getTransform();
    const frame = [ctx.canvas.width, ctx.canvas.height, m.a, m.b, m.c, m.d, m.e, m.f, plot.width, plot.height, fontLoads];
    let kind: PaintKind = 'copied';
    if (!(this.held && sameCalls(this.calls, frame, this.made, this.madeFrame))) {
      if (!sameCalls(this.calls, frame, this.before, this.beforeFrame) || !this.raster(frame, m, plot)) return this.direct(ctx, frame);
      kind = 'kept';
    }
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.drawImage(this.picture as unknown as CanvasImageSource, 0, 0);
    ctx.restore();
    return kind;
  }

  // Lets the picture's pixels go (a pass that draws none). The canvas itself stays: the first
  // drawing on a new one costs many times a later one.
  forget(): void {
    this.held = false;
    if (this.picture && this.picture.width > 0) {
      this.picture.width = 0;
      this.picture.height = 0;
    }
    this.made.clear();
    this.before.clear();
    this.beforeFrame = [];
  }

  // The calls made on the canvas itself; they become the pass before.
  private direct(ctx: CanvasRenderingContext2D, frame: number[]): PaintKind {
    this.calls.replay(ctx);
    [this.before, this.calls] = [this.calls, this.before];
    this.beforeFrame = frame;
    return 'drawn';
  }

  private raster(frame: number[], m: DOMMatrix, plot: { width: number; height: number }): boolean {
    this.held = false;
    const picture = (this.picture ??= this.makeCanvas());
    // Setting the size clears the canvas and its state, also at the same size.
    picture.width = frame[0] as number;
    picture.height = frame[1] as number;
    const pc = picture.getContext('2d');
    if (!pc) return false;
    pc.setTransform(m.a, m.b, m.c, m.d, m.e, m.f);
    pc.beginPath();
    pc.rect(0, 0, plot.width, plot.height);
    pc.clip();
    this.calls.replay(pc);
    this.rasters++;
    // The calls just drawn become the kept ones; the next drawing reuses the other list.
    [this.made, this.calls] = [this.calls, this.made];
    this.madeFrame = frame;
    this.held = true;
    return true;
  }
}

function sameCalls(a: CallList, aFrame: readonly number[], b: CallList, bFrame: readonly number[]): boolean {
  return bFrame.length > 0 && sameList(aFrame, bFrame) && sameList(a.nums, b.nums) && sameList(a.texts, b.texts);
}
