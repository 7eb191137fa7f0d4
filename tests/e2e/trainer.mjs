// End-to-end test of the trainer's storage: the real binary, started on a fresh data folder, creates
// the trainer database backtest.sqlite beside terminal.db and brings it to the current schema
// version; TARNWICK_BT_DB puts it elsewhere.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick node tests/e2e/trainer.mjs
import { existsSync } from 'node:fs';
import { mkdtemp, open, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { App, check, equal, guardRun, runTests } from './lib.mjs';

const bin = process.env.TARNWICK_BIN;
if (!bin || !existsSync(bin)) {
  console.error(`e2e trainer: TARNWICK_BIN does not name a built program (${bin ?? 'unset'})`);
  process.exit(2);
}
const work = await mkdtemp(join(tmpdir(), 'tw-e2e-trainer-'));
let app;
guardRun('e2e trainer', 60, () => [app?.proc]);

// SQLite keeps "user_version" as a big-endian 32-bit number at byte 60 of the file's header. The
// application closes its connections on exit, which folds the write-ahead log back into the file.
async function userVersion(path) {
  const file = await open(path, 'r');
  try {
    const header = Buffer.alloc(100);
    await file.read(header, 0, 100, 0);
    check(header.toString('latin1', 0, 15) === 'SQLite format 3', `${path} is not an SQLite file`);
    return header.readInt32BE(60);
  } finally {
    await file.close();
  }
}

async function runOnce(dataDir, env = {}) {
  app = new App(bin, dataDir, env);
  await app.address(1);
  await app.stderrHas('trainer database: ');
  equal((await app.stop()).code, 0, 'exit status');
}

const { passed, failed } = await runTests(
  [
    ['a fresh data folder gets backtest.sqlite at version 9', async () => {
      const dataDir = join(work, 'data');
      await runOnce(dataDir);
      const path = join(dataDir, 'backtest.sqlite');
      check(existsSync(path), 'backtest.sqlite was not created');
      equal(await userVersion(path), 9, 'user_version');
      // A second start opens the same file unchanged.
      await runOnce(dataDir);
      equal(await userVersion(path), 9, 'user_version after a restart');
    }],
    ['TARNWICK_BT_DB names another file', async () => {
      const dataDir = join(work, 'data2');
      const path = join(work, 'elsewhere.sqlite');
      await runOnce(dataDir, { TARNWICK_BT_DB: path });
      equal(await userVersion(path), 9, 'user_version');
      check(!existsSync(join(dataDir, 'backtest.sqlite')), 'backtest.sqlite was created despite TARNWICK_BT_DB');
    }],
  ],
  () => false,
);
if (app) await app.stop().catch(() => {});
await rm(work, { recursive: true, force: true });
console.log(`e2e trainer: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
