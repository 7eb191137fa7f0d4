// End-to-end tests of the trainer page's hold on its session: a reply that comes back after another
// start is dropped, and a cancelled timeframe switch leaves the chart, its buttons and the step
// timeframe agreeing. The real binary in browser mode, the trainer's history served by the fake
// venue process (its `history` and `history_delay` orders), driven in headless Chromium.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues \
//     node tests/e2e/trainer_sessions.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();
const started = Date.now();
const run = await startMarketRun('trainer_sessions');
const { bin, work, fake, env } = run;
const app = new App(bin, run.dataDir, env);
guardRun('e2e trainer_sessions', 400, () => [app.proc, fake.proc]);

const HOUR = 3600000;
const DAY = 86400000;
const LISTED = 1598252400000; // the recorded perpetual's onboardDate
const now = Date.now();
const today = Math.floor(now / DAY) * DAY;
const field = (ms) => new Date(ms).toISOString().slice(0, 16);
const label = (ms) => `${field(ms).replace('T', ' ')} UTC`;
const laterAt = today - 20 * DAY + 13 * HOUR;
const earlierAt = laterAt - 5 * DAY;

let context;
let page;
const notice = () => page.locator('.tr-notice');
const cursor = () => page.locator('.tr-cursor').textContent();
const chart = (member) => page.evaluate((m) => document.querySelector('.tr-chart').trainerChart[m], member);
const onTf = () => page.locator('.tr-tf.on').textContent();
const shot = (name) => page.screenshot({ path: join(shots, `trainer-sessions-${name}.png`) });

async function startManual(at) {
  await page.fill('.tr-ticker', 'BTC');
  await page.fill('.tr-start', field(at));
  await page.click('.tr-startbtn');
  await eventually(async () => (await cursor()) === label(at) && (await chart('barCount')) > 0 && !(await page.locator('.tr-step').isDisabled()), `the session at ${label(at)}`, 30000);
}

// Every busy call has settled: the progress line, shown while one ran, is hidden again.
async function settled() {
  await page.locator('.tr-progress').waitFor({ state: 'hidden', timeout: 60000 });
}

const { passed, failed } = await runTests(
  [
    ['the trainer page opens', async () => {
      await fake.order(`history BTCUSDT ${LISTED} ${now}`);
      const address = await app.address(1);
      context = await launchBrowser(join(work, 'browser'));
      ({ page } = await openAt(context, address.url, { width: 1366, height: 768 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 15000 });
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="backtest"]').click();
      await page.locator('.tr-nosession', { hasText: 'No session' }).waitFor();
      await eventually(async () => (await page.locator('.tr-coins option').count()) > 0, 'the majors list');
    }],
    ['a step held back while another session starts is not drawn into the new session', async () => {
      // The earlier window is stored first, so its second start answers at once.
      await startManual(earlierAt);
      await startManual(laterAt);
      await fake.order('history_delay 3000');
      // Past the three days the start prefetched: the step has to wait for the venue.
      await page.fill('.tr-n', '80');
      await page.click('.tr-stepn');
      await page.locator('.tr-progress').waitFor({ state: 'visible', timeout: 20000 });
      await startManual(earlierAt);
      await settled();
      await fake.order('history_delay 0');
      equal(await cursor(), label(earlierAt), 'the cursor label of the session shown');
      const last = await chart('lastTime');
      check(last < earlierAt / 1000, `the chart's last bar ${label(last * 1000)} lies before the cursor ${label(earlierAt)}`);
      // The new session steps at once, from its own cursor.
      await page.click('.tr-step');
      await eventually(async () => (await cursor()) === label(earlierAt + HOUR), 'one hour stepped');
      equal((await chart('lastTime')) - last, 3600, 'one 1h bar appended');
      await shot('after-held-step');
    }],
    ['a cancelled timeframe switch leaves the buttons, the chart and Step on the old timeframe', async () => {
      equal(await onTf(), '1h', 'the timeframe before');
      await fake.order('history_delay 60000');
      await page.click('.tr-tf[data-tf="4h"]');
      await page.locator('.tr-progress').waitFor({ state: 'visible', timeout: 20000 });
      await page.click('.tr-cancel');
      await eventually(async () => (await notice().textContent()) === 'Cancelled', 'the Cancelled notice');
      await fake.order('history_delay 0');
      await settled();
      equal(await onTf(), '1h', 'the highlighted timeframe after the cancel');
      const before = await chart('lastTime');
      const at = await cursor();
      await page.click('.tr-step');
      await eventually(async () => (await cursor()) !== at, 'the step');
      equal((await chart('lastTime')) - before, 3600, 'Step appends a 1h bar');
      await shot('after-cancelled-switch');
    }],
    ['a reload comes back to the blind session with its typed plan, then its open trade, which steps and finishes', async () => {
      await page.check('.tr-blind');
      await page.fill('.tr-ticker', 'BTC');
      await page.fill('.tr-start', field(laterAt - 2 * DAY));
      await page.click('.tr-startbtn');
      await eventually(async () => (await page.locator('.tr-coinpill').textContent()) === 'Blind' && (await chart('barCount')) > 0 && !(await page.locator('.tr-step').isDisabled()), 'the blind session', 30000);
      await page.click('.tr-plan');
      await page.locator('.tr-planbox').waitFor();
      // Beyond the fake's whole price range, so the market entry stays valid wherever it fills.
      const last = await chart('lastClose');
      await page.fill('.tr-sl', String(Number((last * 0.25).toFixed(4))));
      await page.fill('.tr-tp1', String(Number((last * 4).toFixed(4))));
      // The plan being typed comes back after a reload.
      const typed = await page.inputValue('.tr-sl');
      await page.reload();
      await page.locator('.tr-planbox').waitFor({ timeout: 30000 });
      equal(await page.inputValue('.tr-sl'), typed, 'the typed stop after a reload');
      await page.click('.tr-place');
      await eventually(async () => (await page.locator('.tr-status').textContent()) === 'open', 'the open trade', 30000);
      const before = { cursor: await cursor() };
      await page.reload();
      await page.locator('.tr-page').waitFor();
      await eventually(async () => (await cursor()) === before.cursor && (await chart('barCount')) > 0, 'the session after the reload', 30000);
      equal(await page.locator('.tr-coinpill').textContent(), 'Blind', 'the pill');
      check(await page.isChecked('.tr-blind'), 'the Blind box');
      check(await page.locator('.tr-nosession').isHidden(), 'no "No session"');
      equal(await page.locator('.tr-status').textContent(), 'open', 'the trade box');
      check(/^D[+-]\d+ \d\d:\d\d$/.test(await page.evaluate((t) => document.querySelector('.tr-chart').trainerChart.timeText(t), await chart('lastTime'))), 'blind dates');
      const lines = await page.evaluate(() => document.querySelector('.tr-chart').trainerChart.levelTitles());
      check(lines.includes('AVG') && lines.includes('SL') && lines.includes('TP1'), `trade lines ${lines}`);
      await shot('reloaded');
      await page.click('.tr-step');
      await eventually(async () => (await cursor()) !== before.cursor, 'a step after the reload');
      await page.click('.tr-finish');
      await page.locator('.modal .btn.primary', { hasText: 'Finish' }).click();
      await page.locator('.tr-result').waitFor({ timeout: 30000 });
      check((await page.locator('.tr-result').textContent()).includes('BTCUSDT'), 'the result names the coin');
      // A decided session is not brought back.
      await page.reload();
      await page.locator('.tr-page').waitFor();
      await page.locator('.tr-nosession', { hasText: 'No session' }).waitFor();
      await page.uncheck('.tr-blind');
    }],
    ['Settings refuse a fee the simulator would not take, at a laptop and a phone size', async () => {
      await page.click('.tr-settingsbtn');
      await page.locator('.tr-settings').waitFor();
      await page.fill('.ts-taker', '12');
      await page.locator('.modal .btn.primary', { hasText: 'Save' }).click();
      await page.locator('.ts-problem').waitFor({ state: 'visible' });
      equal(await page.locator('.ts-problem').textContent(), 'Taker fee must be 0% or more and below 10%.', 'the message');
      check(await page.locator('.tr-settings').isVisible(), 'the dialog stays open');
      await page.locator('.ts-problem').scrollIntoViewIfNeeded();
      await shot('settings-refused');
      await page.setViewportSize({ width: 390, height: 844 });
      await eventually(() => page.evaluate(() => document.body.classList.contains('mobile')), 'the phone layout');
      await page.locator('.ts-problem').scrollIntoViewIfNeeded();
      await shot('settings-refused-phone');
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.keyboard.press('Escape');
      await page.locator('.tr-settings').waitFor({ state: 'detached' });
    }],
  ],
  () => false,
);
await finishMarketRun('trainer_sessions', { started, passed, failed, context, app, fake, work });
