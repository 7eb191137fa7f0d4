// End-to-end tests of the trainer page's "Stats" view, its two exports and the recorder part of the
// settings dialog with the "REC" pill: the real binary in browser mode, the trainer's history and the
// recorder's venues served by the fake venue process, driven in headless Chromium. The exports land
// in the downloads folder that the child's user-dirs.dirs names. Screenshots of the laptop and phone
// sizes go to tests/e2e/out.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues \
//     node tests/e2e/trainer_page_stats.mjs
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();
const started = Date.now();
// Two small coins beside BTCUSDT give the recorder something to store.
const run = await startMarketRun('trainer_page_stats', ['--symbols', 'PEPEUSDT,WIFUSDT']);
const { bin, work, fake, env } = run;
const downloads = join(work, 'Downloads');
const config = join(work, 'config');
await mkdir(downloads, { recursive: true });
await mkdir(config, { recursive: true });
await writeFile(join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
const app = new App(bin, run.dataDir, { ...env, XDG_CONFIG_HOME: config });
guardRun('e2e trainer_page_stats', 420, () => [app.proc, fake.proc]);

const HOUR = 3600000;
const DAY = 86400000;
const now = Date.now();
const today = Math.floor(now / DAY) * DAY;
const startAt = new Date(today - 20 * DAY + 13 * HOUR).toISOString().slice(0, 16);
const LAPTOP = { width: 1600, height: 1000 };
const PHONE = { width: 390, height: 844 };

let context;
let page;
const notice = () => page.locator('.tr-notice');
const statsView = () => page.locator('.tr-stats');
const recPill = () => page.locator('.tr-rec');
const shot = (name) => page.screenshot({ path: join(shots, `trainer-${name}.png`) });

async function atPhoneSize(fn) {
  await page.setViewportSize(PHONE);
  await eventually(() => page.evaluate(() => document.body.classList.contains('mobile')), 'the phone layout');
  try {
    await fn();
  } finally {
    await page.setViewportSize(LAPTOP);
    await eventually(() => page.evaluate(() => !document.body.classList.contains('mobile')), 'the laptop layout');
  }
}

// Nothing in `selector` sticks out of its element or out of the viewport's width.
async function fitsAcross(selector) {
  const over = await page.evaluate((sel) => {
    const width = document.documentElement.clientWidth;
    const out = [];
    for (const root of document.querySelectorAll(sel))
      for (const n of [root, ...root.querySelectorAll('*')]) {
        const r = n.getBoundingClientRect();
        if (r.width === 0 || (n.closest('svg') && n.tagName !== 'svg')) continue;
        if (r.right > width + 0.5 || (n.scrollWidth > n.clientWidth + 1 && getComputedStyle(n).overflowX === 'hidden'))
          out.push(`${n.tagName}.${n.className} ${Math.round(r.right)}/${width}`);
      }
    return out;
  }, selector);
  equal(over, [], `what sticks out of ${selector}`);
}

async function openStats() {
  await page.click('.tr-statsbtn');
  await statsView().waitFor();
  await eventually(async () => (await page.locator('.tr-statsbody').textContent()) !== '', 'the statistics');
}

// The notice after an export: its head line and the paths, one per line.
async function exported(button, head) {
  await page.click(button);
  await statsView().waitFor({ state: 'detached' });
  const lines = await eventually(async () => {
    const text = await notice().textContent();
    return text.startsWith(head) ? text.split('\n') : null;
  }, `the notice ${head}`);
  equal(lines[0], head, 'the head line');
  return lines.slice(1);
}

async function openSettings() {
  await page.click('.tr-settingsbtn');
  await page.locator('.tr-settings').waitFor();
  // The recorder fields are filled once the dialog's own recorder refresh came back.
  await eventually(async () => (await page.locator('.ts-recstatus').textContent()).startsWith('Recorder '), 'the recorder status line');
}

async function saveSettings() {
  await page.locator('.modal .btn.primary', { hasText: 'Save' }).click();
  await page.locator('.tr-settings').waitFor({ state: 'detached' });
}

const { passed, failed } = await runTests(
  [
    ['"Stats" before any finished session shows only the empty note', async () => {
      await fake.order(`history BTCUSDT ${today - 60 * DAY} ${now}`);
      await fake.order('spot_tickers');
      const address = await app.address(1);
      context = await launchBrowser(join(work, 'browser'));
      ({ page } = await openAt(context, address.url, LAPTOP));
      await page.waitForSelector('#tabbar .tab', { timeout: 15000 });
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="backtest"]').click();
      await page.locator('.tr-page').waitFor();
      check(await recPill().isHidden(), 'no REC pill while the recorder is off');
      await openStats();
      equal(await page.locator('.tr-statsbody').textContent(), 'No finished sessions match. Plan a trade (or pass) and finish it to see stats.', 'the body');
      equal(await page.locator('.ts-f-mode option').allTextContents(), ['All modes'], 'the mode list');
      await shot('stats-empty');
      await atPhoneSize(async () => {
        const box = await statsView().boundingBox();
        equal([box.x, box.y, box.width, box.height], [0, 0, PHONE.width, PHONE.height], 'the view on a phone');
        await fitsAcross('.tr-stats');
        await shot('stats-empty-phone');
      });
      await page.click('.ts-close');
      await statsView().waitFor({ state: 'detached' });
    }],
    ['a planned trade on BTC, finished from the page', async () => {
      await page.fill('.tr-ticker', 'BTC');
      await page.fill('.tr-start', startAt);
      await page.click('.tr-startbtn');
      await eventually(async () => (await page.locator('.tr-nosession').isHidden()) && (await page.locator('.tr-coinpill').textContent()) === 'BTCUSDT', 'the session');
      await page.click('.tr-plan');
      await page.locator('.tr-planbox').waitFor();
      // Levels beyond the fake's whole price range keep the plan valid wherever entry 1 fills.
      await page.fill('.tr-sl', '50');
      await page.fill('.tr-tp1', '400');
      await page.click('.tr-place');
      await eventually(async () => (await page.locator('.tr-tradebox').isVisible()) || (await page.locator('.tr-planerror').isVisible()), 'the trade box or an error');
      check(await page.locator('.tr-tradebox').isVisible(), `placing failed: ${await page.locator('.tr-planerror').allTextContents()}`);
      await eventually(async () => (await page.locator('.tr-status').textContent()) === 'open', 'the entry filled');
      await page.click('.tr-finish');
      await page.locator('.modal .btn.primary', { hasText: 'Finish' }).click();
      await page.locator('.tr-result').waitFor();
    }],
    ['"Stats" shows the tiles, one histogram bar, the filters and the split table', async () => {
      const reply = (await invoke(page, 'bt_get_stats', { mode: null, side: null, tf: null, tag: null, groupBy: 'side' })).ok;
      equal(reply?.stats?.count, 1, 'trades counted by the backend');
      const total = reply.stats.total_r;
      await openStats();
      const tiles = await page.locator('.ts-tile').evaluateAll((ns) => ns.map((n) => [n.firstChild.textContent, n.lastChild.textContent]));
      equal(tiles.map(([k]) => k), ['Trades', 'Win rate', 'Avg win', 'Avg loss', 'Expectancy', 'Total', 'Avg decision time'], 'tile labels');
      const tile = Object.fromEntries(tiles);
      equal(tile.Trades, '1', 'Trades');
      equal(tile.Total, `${total >= 0 ? '+' : ''}${total.toFixed(1)}R`, 'Total');
      check(/^\d+\.\d bars$/.test(tile['Avg decision time']), `Avg decision time ${tile['Avg decision time']}`);
      const heights = await page.locator('.ts-hist .ts-bar').evaluateAll((ns) => ns.map((n) => Number(n.getAttribute('height'))));
      equal(heights.length, 16, 'buckets drawn');
      equal(heights.filter((h) => h > 0).length, 1, 'bars with a trade');
      equal(await page.locator('.ts-hist .ts-zero').count(), 1, 'the 0R line');
      equal(await page.locator('.ts-equity .ts-dot').count(), 1, 'equity dots');
      equal(await page.locator('.ts-f-mode option').allTextContents(), ['All modes', 'majors'], 'the mode list');
      equal(await page.locator('.ts-f-side option').allTextContents(), ['All sides', 'long'], 'the side list');
      const split = page.locator('.ts-card', { hasText: 'Split by' });
      equal(await split.locator('.tr-subhead').textContent(), 'Split by side', 'the split head');
      equal(await split.locator('tbody td').first().textContent(), 'long', 'the split row');
      await page.selectOption('.ts-groupby', 'mode');
      await eventually(async () => (await split.locator('.tr-subhead').textContent()) === 'Split by mode' && (await split.locator('tbody td').first().textContent()) === 'majors', 'the split by mode');
      await page.selectOption('.ts-f-side', 'long');
      await eventually(async () => (await page.locator('.ts-tile').first().textContent()).endsWith('1'), 'the long trades');
      equal(await page.inputValue('.ts-f-side'), 'long', 'the side chosen');
      check((await page.locator('.ts-notrade').textContent()).includes('Passed0'), 'no passes');
      await shot('stats');
      await atPhoneSize(async () => {
        const box = await statsView().boundingBox();
        equal([box.x, box.y, box.width, box.height], [0, 0, PHONE.width, PHONE.height], 'the view on a phone');
        await fitsAcross('.tr-stats');
        await shot('stats-phone');
        await page.locator('.ts-card', { hasText: 'Split by' }).scrollIntoViewIfNeeded();
        await shot('stats-phone-end');
      });
    }],
    ['"table view" swaps the histogram for the table of filled buckets, "chart view" back', async () => {
      const card = page.locator('.ts-card', { hasText: 'R-multiple distribution' });
      await card.locator('.ts-swap', { hasText: 'table view' }).click();
      await card.locator('.ts-swap', { hasText: 'chart view' }).waitFor();
      equal(await card.locator('.ts-hist').count(), 0, 'the histogram gone');
      equal(await card.locator('th').allTextContents(), ['Range', 'Trades'], 'the table head');
      const rows = await card.locator('tbody tr').evaluateAll((ns) => ns.map((n) => [...n.children].map((c) => c.textContent)));
      equal(rows.length, 1, 'filled buckets');
      check(/^-?\d+\.\dR to -?\d+\.\dR$/.test(rows[0][0]) && rows[0][1] === '1', `the row ${rows[0]}`);
      await shot('stats-table');
      await card.locator('.ts-swap', { hasText: 'chart view' }).click();
      await card.locator('.ts-hist').waitFor();
    }],
    ['a failed export is said inside the Stats view, at both sizes, and the view stays usable', async () => {
      // A plain file where the downloads folder should be: nothing can be written there.
      await rm(downloads, { recursive: true });
      await writeFile(downloads, 'not a folder');
      try {
        for (const [size, split] of [['laptop', 'tf'], ['phone', 'mode']]) {
          const attempt = async () => {
            await page.click('.ts-csv');
            const line = page.locator('.tr-stats .ts-error');
            await line.waitFor({ state: 'visible' });
            check((await line.textContent()).startsWith('Export failed: '), `the error line: ${await line.textContent()}`);
            const box = await line.boundingBox();
            const view = page.viewportSize();
            check(box.y >= 0 && box.y + box.height <= view.height, `the error in view: ${JSON.stringify(box)}`);
            check(await statsView().isVisible(), 'the view still open');
            equal(await page.locator('.tr-statsbody .ts-tile').count(), 7, 'the tiles still shown');
            await shot(`stats-export-failed-${size}`);
            // A later good load takes the error away; the filters still work.
            await page.selectOption('.ts-groupby', split);
            await line.waitFor({ state: 'hidden' });
          };
          if (size === 'phone') await atPhoneSize(attempt);
          else await attempt();
        }
      } finally {
        await rm(downloads);
        await mkdir(downloads, { recursive: true });
      }
      await page.selectOption('.ts-groupby', 'side');
    }],
    ['"Export CSV" closes the view and names the two files it wrote', async () => {
      const paths = await exported('.ts-csv', 'Exported:');
      equal(paths.length, 2, `paths ${paths}`);
      for (const p of paths) check(dirname(p) === downloads && p.endsWith('.csv') && existsSync(p), `a written file: ${p}`);
      check(!(await notice().evaluate((n) => n.classList.contains('error'))), 'not an error');
    }],
    ['"Export for review" closes the view and names the report and the document', async () => {
      await openStats();
      const paths = await exported('.ts-review', 'Review exported (paste the .md to a reviewer; the .json has everything):');
      equal(paths.map((p) => p.slice(p.lastIndexOf('.'))), ['.md', '.json'], `paths ${paths}`);
      for (const p of paths) check(dirname(p) === downloads && existsSync(p), `a written file: ${p}`);
      await shot('exported');
    }],
    ['enabling the recorder in Settings saves its fields and shows the REC pill with the status text', async () => {
      await openSettings();
      check(!(await page.isChecked('.ts-recenabled')), 'the recorder box starts off');
      equal(await page.inputValue('.ts-recmin'), '5', 'the default interval');
      await page.check('.ts-recenabled');
      await page.fill('.ts-recmin', '7');
      await page.fill('.ts-recvol', '0');
      await page.fill('.ts-reccoins', '5');
      await page.fill('.ts-recdays', '30');
      await saveSettings();
      await recPill().waitFor({ state: 'visible' });
      check((await recPill().getAttribute('title')).startsWith(`Recorder running here`), `the title ${await recPill().getAttribute('title')}`);
      const got = await invoke(page, 'bt_recorder_get', {});
      equal(got.ok?.cfg, { concurrency: 8, enabled: true, interval_min: 7, max_coins: 5, min_volume: 0, retention_days: 30 }, 'the saved fields');
      // The first cycle's "bt-recorder-cycle" brings its figures into the title.
      const title = await eventually(async () => {
        const t = await recPill().getAttribute('title');
        return /; last cycle 2\/2 coins in \d+s\. Stored: \d+ snapshots, 2 coins, \d{4}-\d\d-\d\d to \d{4}-\d\d-\d\d$/.test(t) ? t : null;
      }, 'the title after the first cycle', 60000);
      check(title.startsWith(`Recorder running here; last cycle`), title);
      await shot('rec');
      await atPhoneSize(async () => {
        await recPill().scrollIntoViewIfNeeded();
        check(await recPill().isVisible(), 'the pill on a phone');
        await fitsAcross('.tr-rowa');
        await shot('rec-phone');
      });
    }],
    ['Settings shows the saved recorder fields and the status line of the pill', async () => {
      await openSettings();
      equal(await page.isChecked('.ts-recenabled'), true, 'enabled shown');
      equal(
        await Promise.all(['.ts-recmin', '.ts-recvol', '.ts-reccoins', '.ts-recdays'].map((s) => page.inputValue(s))),
        ['7', '0', '5', '30'],
        'the fields shown',
      );
      const [line, title] = await page.evaluate(() => [document.querySelector('.ts-recstatus').textContent, document.querySelector('.tr-rec').title]);
      equal(line, title, 'the status line');
      await shot('settings-rec');
      await page.locator('.tr-settings').evaluate((n) => n.closest('.modal').scrollTo(0, 0));
      await atPhoneSize(async () => {
        const box = await page.locator('.modal').boundingBox();
        equal([box.x, box.width], [0, PHONE.width], 'the dialog across the phone');
        await fitsAcross('.modal');
        await shot('settings-phone');
        await page.locator('.modal-foot').scrollIntoViewIfNeeded();
        await shot('settings-phone-end');
      });
      await page.keyboard.press('Escape');
      await page.locator('.tr-settings').waitFor({ state: 'detached' });
    }],
    ['disabling the recorder in Settings removes the pill', async () => {
      await openSettings();
      await page.uncheck('.ts-recenabled');
      await saveSettings();
      await recPill().waitFor({ state: 'hidden' });
      const got = await eventually(async () => {
        const info = (await invoke(page, 'bt_recorder_get', {})).ok;
        return info && !info.status.running ? info : null;
      }, 'the recorder stopped');
      equal(got.cfg.enabled, false, 'saved');
      equal(got.cfg.interval_min, 7, 'the other fields kept');
      check(!(await notice().evaluate((n) => !n.hidden && n.classList.contains('error'))), `an error notice: ${await notice().textContent()}`);
    }],
    ['a recorder lock held by another copy of the application reads so, with no owner id', async () => {
      // Another copy on the same database: its fresh lock row, written as that copy's loop writes it.
      const db = join(run.dataDir, 'backtest.sqlite');
      const lock = JSON.stringify({ owner: 'app-1', heartbeat_ms: Date.now() });
      execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, `INSERT OR REPLACE INTO settings (key, value) VALUES ('recorder_lock', '${lock}')`]);
      try {
        await page.setViewportSize({ width: 1366, height: 768 });
        await openSettings();
        const line = await eventually(async () => {
          const t = await page.locator('.ts-recstatus').textContent();
          return t.startsWith('Recorder held by another copy of the application') ? t : null;
        }, 'the status line of a lock held elsewhere');
        check(!line.includes('app-1'), line);
        await page.locator('.ts-recstatus').scrollIntoViewIfNeeded();
        await shot('settings-rec-elsewhere');
        await atPhoneSize(async () => {
          await page.locator('.ts-recstatus').scrollIntoViewIfNeeded();
          await fitsAcross('.modal');
          await shot('settings-rec-elsewhere-phone');
        });
        await page.keyboard.press('Escape');
        await page.locator('.tr-settings').waitFor({ state: 'detached' });
      } finally {
        execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, "DELETE FROM settings WHERE key = 'recorder_lock'"]);
      }
    }],
  ],
  () => false,
);
await finishMarketRun('trainer_page_stats', { started, passed, failed, context, app, fake, work });
