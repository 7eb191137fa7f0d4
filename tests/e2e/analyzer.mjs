// End-to-end tests of the move analyzer's commands: the real binary on a fresh data folder, driven
// from headless Chromium through the page transport. A run stored in the data folder's "analyzer"
// folder before the start is listed and read back; ids that are not run ids never reach a path.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick node tests/e2e/analyzer.mjs
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { App, equal, guardRun, invoke, launchBrowser, openAt, runTests } from './lib.mjs';

const bin = process.env.TARNWICK_BIN;
if (!bin || !existsSync(bin)) {
  console.error(`e2e analyzer: TARNWICK_BIN does not name a built program (${bin ?? 'unset'})`);
  process.exit(2);
}
const started = Date.now();
const work = await mkdtemp(join(tmpdir(), 'tw-e2e-analyzer-'));
const dataDir = join(work, 'data');

// A run stored before the start: its record and its summary.
const stored = {
  moves: [],
  notes: ['stored before the start'],
  patterns: [],
  run_id: 'm1700000000',
  summary: { coins: 3, finished: 1700000100000, run_id: 'm1700000000', started: 1700000000000 },
};
await mkdir(join(dataDir, 'analyzer'), { recursive: true });
await writeFile(join(dataDir, 'analyzer', 'm1700000000.json'), JSON.stringify(stored));
await writeFile(join(dataDir, 'analyzer', 'm1700000000.sum.json'), JSON.stringify(stored.summary));

const app = new App(bin, dataDir);
let context;
guardRun('e2e analyzer', 120, () => [app.proc]);

const address = await app.address(1);
context = await launchBrowser(join(work, 'browser'));
const { page } = await openAt(context, address.url, { width: 1400, height: 1000 });
await page.waitForSelector('#tabbar .tab', { timeout: 10000 });

const { passed, failed } = await runTests(
  [
    ['no run before the first start', async () => {
      equal(await invoke(page, 'analyzer_status', {}), { ok: null }, 'analyzer_status');
      equal(await invoke(page, 'analyzer_cancel', {}), { ok: null }, 'analyzer_cancel');
    }],
    ['the stored run is listed and readable', async () => {
      equal(await invoke(page, 'analyzer_runs', {}), { ok: [stored.summary] }, 'analyzer_runs');
      equal(await invoke(page, 'analyzer_run', { id: 'm1700000000' }), { ok: stored }, 'analyzer_run by id');
      equal(await invoke(page, 'analyzer_run', { id: 'latest' }), { ok: stored }, 'analyzer_run latest');
    }],
    ['unknown and bad ids are no stored run', async () => {
      for (const id of ['m1', '../x', '../../analyzer/m1700000000', 'M1700000000'])
        equal(await invoke(page, 'analyzer_run', { id }), { err: `no stored run '${id}'` }, id);
    }],
    ['without stored runs there is no latest', async () => {
      await rm(join(dataDir, 'analyzer'), { recursive: true, force: true });
      equal(await invoke(page, 'analyzer_runs', {}), { ok: [] }, 'analyzer_runs');
      equal(await invoke(page, 'analyzer_run', { id: 'latest' }), { err: "no stored run 'latest'" }, 'latest');
    }],
  ],
  () => false,
);

await context.close().catch(() => {});
equal((await app.stop()).code, 0, 'exit status');
if (failed) console.log(`--- application standard error ---\n${app.stderr.slice(-8000)}`);
await rm(work, { recursive: true, force: true });
console.log(`e2e analyzer took ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`e2e analyzer: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
