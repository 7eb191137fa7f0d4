// What the page benchmarks share: a bundle of page code (an entry given as source text, resolved
// from web/) run in headless Chromium on an empty page, with the answer of one function it defines.
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const requireWeb = createRequire(join(root, 'web', 'package.json'));

// Bundles `entry`, opens it at the given viewport and pixel ratio, and answers `window[fn]()`.
export async function runInPage(entry, fn, { width = 1400, height = 800, ratio = 1 } = {}) {
  const { chromium } = requireWeb('playwright-core');
  const { build } = requireWeb('esbuild');
  const out = await build({
    stdin: { contents: entry, resolveDir: join(root, 'web'), loader: 'ts' },
    bundle: true,
    format: 'iife',
    write: false,
    target: 'es2022',
    logLevel: 'error',
  });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
  try {
    const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: ratio });
    page.on('console', (m) => { if (m.type() === 'warning' || m.type() === 'error') console.log(`  page: ${m.text()}`); });
    await page.setContent(
      `<!doctype html><html><body style="margin:0"><div id="host" style="position:relative;width:${width}px;height:${height - 40}px"></div></body></html>`,
    );
    await page.addScriptTag({ content: out.outputFiles[0].text });
    return await page.evaluate((name) => window[name](), fn);
  } finally {
    await browser.close();
  }
}

// The stub of the chart commands the benchmarks' chart views load from; the footprint command
// answers the given bars (a range change asks for them again).
export const STUB_API = `
const stubApi = (candles, fpBars = []) => ({
  candles: async (_s, _tf, before) => (before ? { candles: [], reached_start: true } : { candles, reached_start: false, source: 'binance', partial: false }),
  tickCandles: async () => ({ candles: [] }),
  bufferInfo: async () => ({ buffer_start: 0, live_start: 0 }),
  footprint: async () => ({ bars: fpBars, buffer_start: 0 }),
  loadHistory: async () => ({ remaining: false, trades: 0 }),
  bigTrades: async () => [],
});
`;
