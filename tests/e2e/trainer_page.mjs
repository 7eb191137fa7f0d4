// End-to-end tests of the trainer's page: the real binary in browser mode with the trainer's history
// served by the fake venue process (its `history` order), driven in headless Chromium. Screenshots of
// the laptop and phone sizes go to tests/e2e/out.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues \
//     node tests/e2e/trainer_page.mjs
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun } from './lib.mjs';

const shots = await screenshotFolder();
const started = Date.now();
const run = await startMarketRun('trainer_page');
const { bin, work, fake, env } = run;
const app = new App(bin, run.dataDir, env);
guardRun('e2e trainer_page', 600, () => [app.proc, fake.proc]);

const HOUR = 3600000;
const DAY = 86400000;
const LISTED = 1598252400000; // the recorded perpetual's onboardDate
const now = Date.now();
const today = Math.floor(now / DAY) * DAY;
const startAt = new Date(today - 20 * DAY + 13 * HOUR).toISOString().slice(0, 16);

const LAPTOP = { width: 1600, height: 1000 };
const LAPTOP_SMALL = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844 };

let context;
let page;
const trainer = () => page.locator('.tr-page');
const notice = () => page.locator('.tr-notice');
const cursor = () => page.locator('.tr-cursor').textContent();
// The chart draws on a canvas; its lines, bars and time labels are read from the chart object.
const chart = (member, ...args) =>
  page.evaluate(([m, a]) => {
    const c = document.querySelector('.tr-chart').trainerChart;
    return typeof c[m] === 'function' ? c[m](...a) : c[m];
  }, [member, args]);
const titles = () => chart('levelTitles');
const shot = (name) => page.screenshot({ path: join(shots, `trainer-${name}.png`) });

async function startManual(ticker, { blind = false } = {}) {
  await page.fill('.tr-ticker', ticker);
  await page.fill('.tr-start', startAt);
  if ((await page.isChecked('.tr-blind')) !== blind) await page.click('.tr-blind');
  const before = await page.locator('.tr-session').textContent();
  await page.click('.tr-startbtn');
  await eventually(async () => (await page.locator('.tr-nosession').isHidden()) && (await page.locator('.tr-session').textContent()) !== before && (await chart('barCount')) > 0, 'the session chart');
}

const { passed, failed } = await runTests(
  [
    ['the New-tab chooser offers Backtest, which opens the page', async () => {
      await fake.order(`history BTCUSDT ${LISTED} ${now}`);
      await fake.order(`history BLZUSDT ${today - 40 * DAY} ${now}`);
      await fake.order(`bitunix_pair ONLYUSDT ONLY ${now - 300 * DAY}`);
      const address = await app.address(1);
      context = await launchBrowser(join(work, 'browser'));
      ({ page } = await openAt(context, address.url, { width: 1600, height: 1000 }));
      await page.waitForSelector('#tabbar .tab', { timeout: 15000 });
      await page.locator('.tb-add').click();
      const card = page.locator('.choice[data-kind="backtest"]');
      check((await card.textContent()).includes('Backtest'), 'the Backtest card');
      await card.click();
      await trainer().waitFor();
      await page.locator('.tr-nosession', { hasText: 'No session' }).waitFor();
      check(await page.locator('.tr-nosession').textContent().then((t) => t.includes('Pick a coin and a start time and press Start, or press Random.')), 'the empty text');
      check(await page.locator('.tr-step').isDisabled(), 'Step starts disabled');
      await shot('empty');
    }],
    ['the majors list fills the coin list and the start time', async () => {
      await eventually(async () => (await page.locator('.tr-coins option').count()) > 0, 'the majors list');
      equal(await page.locator('.tr-coins option').first().textContent(), 'BTC · Bitcoin', 'the first entry');
      const start = await page.inputValue('.tr-start');
      const back = (now - Date.parse(`${start}:00Z`)) / DAY;
      check(back > 29.9 && back < 30.1, `default start ${start} (${back.toFixed(2)} days back)`);
      equal(await page.locator('.tr-startwrap .tr-zone').textContent(), 'UTC', 'the zone the start field is read in');
      check(await page.locator('.tr-zone').isVisible(), 'the zone shown');
    }],
    ['"From pack" on an empty pack says what to do', async () => {
      await page.check('.tr-frompack');
      await eventually(async () => (await invoke(page, 'bt_get_setting', { key: 'from_pack' })).ok === true, 'from_pack saved');
      await page.click('.tr-random');
      await eventually(async () => (await notice().textContent()) === 'No unused majors cases in the pack: download more, or reset the used flags', 'the empty-pack notice');
      await page.uncheck('.tr-frompack');
    }],
    ['Start without a coin sends nothing and says so', async () => {
      await page.fill('.tr-ticker', '');
      await page.evaluate(() => {
        document.querySelector('.tr-coins').replaceChildren();
      });
      await page.click('.tr-startbtn');
      await eventually(async () => (await notice().textContent()) === 'Pick a coin and a start time.', 'the notice');
      check(await notice().evaluate((n) => n.classList.contains('error')), 'in the error colour');
    }],
    ['typing BTC and a start time starts a session with its bars, pill and cursor label', async () => {
      await startManual('BTC');
      const pill = await page.locator('.tr-coinpill').textContent();
      equal(pill, 'BTCUSDT', 'coin pill');
      const label = await cursor();
      check(label.endsWith('UTC'), `cursor label ${label}`);
      check(!(await page.locator('.tr-step').isDisabled()), 'Step enabled');
      check(await page.locator('.tr-side').isVisible(), 'the side column');
      check(await page.locator('.tr-panelcol').isHidden(), 'no data panel for majors');
      const t = await chart('lastTime');
      check(/^\d{4}-\d\d-\d\d \d\d:\d\d$/.test(await chart('timeText', t)), 'real dates');
      await shot('session');
    }],
    ['Step and Step N move the cursor; the right arrow in the ticker field does not', async () => {
      const before = await cursor();
      await page.click('.tr-step');
      await eventually(async () => (await cursor()) !== before, 'the cursor after Step');
      const one = await cursor();
      await page.fill('.tr-n', '3');
      await page.click('.tr-stepn');
      await eventually(async () => (await cursor()) !== one, 'the cursor after Step N');
      const three = await cursor();
      const gap = (Date.parse(three.replace(' UTC', 'Z').replace(' ', 'T')) - Date.parse(one.replace(' UTC', 'Z').replace(' ', 'T'))) / HOUR;
      equal(gap, 3, 'hours stepped by Step N');
      await page.focus('.tr-ticker');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('ArrowRight');
      await page.locator('.tr-chart').click({ position: { x: 40, y: 40 } });
      await page.keyboard.press('ArrowRight');
      await eventually(async () => (await cursor()) !== three, 'the arrow key on the chart steps');
      const after = await cursor();
      const steps = (Date.parse(after.replace(' UTC', 'Z').replace(' ', 'T')) - Date.parse(three.replace(' UTC', 'Z').replace(' ', 'T'))) / HOUR;
      equal(steps, 1, 'one step from the arrow keys (none from the ticker field)');
    }],
    ['five quick right-arrow presses move five bars, also while a step is in flight', async () => {
      const hours = (label) => Date.parse(label.replace(' UTC', 'Z').replace(' ', 'T')) / HOUR;
      const before = await cursor();
      // All five arrive in one task: the first step is surely still waiting on the backend for the rest.
      await page.evaluate(() => {
        for (let i = 0; i < 5; i++) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      });
      await eventually(async () => hours(await cursor()) - hours(before) === 5, 'the cursor five bars on');
      await page.click('.tr-step');
      await eventually(async () => hours(await cursor()) - hours(before) >= 6, 'the next Step');
      equal(hours(await cursor()) - hours(before), 6, 'bars moved by the presses and one Step (none lost, none extra)');
    }],
    ['space plays and pauses', async () => {
      const before = await cursor();
      await page.keyboard.press(' ');
      await eventually(async () => (await page.locator('.tr-play').textContent()) === 'Pause', 'Pause on the button');
      await eventually(async () => (await cursor()) !== before, 'playback moves the cursor');
      await page.keyboard.press(' ');
      await eventually(async () => (await page.locator('.tr-play').textContent()) === 'Play', 'Play on the button');
    }],
    ['a slow load shows the progress line, and Cancel ends it with "Cancelled"', async () => {
      await fake.order('history_delay 60000');
      await page.click('.tr-tf[data-tf="5m"]');
      await page.locator('.tr-progress').waitFor({ state: 'visible', timeout: 20000 });
      await page.click('.tr-cancel');
      await eventually(async () => (await notice().textContent()) === 'Cancelled', 'the Cancelled notice');
      check(!(await notice().evaluate((n) => n.classList.contains('error'))), 'in the warning colour');
      await fake.order('history_delay 0');
      await page.locator('.tr-progress').waitFor({ state: 'hidden' });
      await page.click('.tr-tf[data-tf="1h"]');
      await eventually(async () => (await page.locator('.tr-notice').isHidden()) || (await notice().textContent()) === 'Cancelled', 'the reload');
    }],
    ['Plan a trade draws its lines; dragging SL rewrites its field; Place plan fills the entry', async () => {
      await page.click('.tr-plan');
      await page.locator('.tr-planbox').waitFor();
      equal((await titles()).sort(), ['ENTRY (mkt)', 'SL', 'TP1'], 'plan lines');
      const before = await page.inputValue('.tr-sl');
      const y = await chart('lineY', 'sl');
      const box = await page.locator('.tr-chart').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, box.y + y + 15, { steps: 5 });
      await page.mouse.move(box.x + box.width / 2, box.y + y + 30, { steps: 5 });
      await page.mouse.up();
      const after = await page.inputValue('.tr-sl');
      check(after !== before && Number(after) < Number(before), `SL field ${before} -> ${after}`);
      check((await page.locator('.tr-readout').textContent()).includes('Risk (1R)'), 'readout');
      await shot('plan');
      // The fake's price path jumps from 349 back to 100, so the fill may be far from the last close:
      // typed levels beyond the whole range keep the plan valid wherever entry 1 fills.
      await page.fill('.tr-sl', '50');
      await page.fill('.tr-tp1', '400');
      await page.click('.tr-place');
      await eventually(async () => (await page.locator('.tr-tradebox').isVisible()) || (await page.locator('.tr-planerror').isVisible()), 'the trade box or an error');
      check(await page.locator('.tr-tradebox').isVisible(), `placing failed: ${await page.locator('.tr-planerror').allTextContents()}`);
      await eventually(async () => (await page.locator('.tr-status').textContent()) === 'open', 'the entry filled by the 1m step');
      check((await page.locator('.tr-tradebox').textContent()).includes('Avg entry'), 'Avg entry line');
      check((await titles()).includes('AVG'), 'AVG line');
    }],
    ['"Close 50%" is logged; "Finish & reveal" shows the result and the reveal', async () => {
      await page.click('.tr-close:has-text("Close 50%")');
      await eventually(async () => (await page.locator('.tr-log').textContent()).includes('Manual close 50% requested'), 'the log line');
      await page.click('.tr-finish');
      await page.locator('.modal .btn.primary', { hasText: 'Finish' }).click();
      await page.locator('.tr-result').waitFor();
      await eventually(async () => (await page.locator('.tr-notice').isHidden()), 'the notice cleared');
      const text = await page.locator('.tr-result').textContent();
      for (const part of ['Result', 'Net P&L', 'Coin', 'BTCUSDT', 'Random again', 'Fills']) check(text.includes(part), `result box has ${part}`);
      const lines = await titles();
      check(lines.includes('ENTRY 1') && lines.some((t) => t.startsWith('SL')), `reveal lines ${lines}`);
      check(await page.locator('.tr-step').isDisabled(), 'stepping off after finishing');
      await shot('result');
    }],
    ['a blind Random session shows D+n dates until it is decided, then real dates and the coin; No trade judges the pass', async () => {
      if (!(await page.isChecked('.tr-blind'))) await page.click('.tr-blind');
      const before = await cursor();
      await page.click('.tr-random');
      await eventually(async () => (await page.locator('.tr-coinpill').textContent()) === 'Blind' && (await cursor()) !== before && (await chart('barCount')) > 0, 'the blind session', 60000);
      await page.click('.tr-blind');
      equal(await page.locator('.tr-coinpill').textContent(), 'Blind', 'pill');
      const t = await chart('lastTime');
      check(/^D[+-]\d+ \d\d:\d\d$/.test(await chart('timeText', t)), 'blind dates');
      const label = await cursor();
      check(/^D[+-]\d+ \d\d:\d\d$/.test(label), `the cursor label ${label} written as the axis writes dates`);
      await page.click('.tr-notrade');
      await page.locator('.modal .btn.primary', { hasText: 'Pass' }).click();
      await page.locator('.tr-result').waitFor();
      const text = await page.locator('.tr-result').textContent();
      check(text.includes('Good pass') || text.includes('Missed move'), 'the verdict');
      for (const part of ['Long', 'Short', 'Result', 'Exit', 'Took', 'Decided at']) check(text.includes(part), `no-trade box has ${part}`);
      equal(await page.locator('.tr-coinpill').textContent(), 'BTCUSDT', 'the coin after the decision');
      const first = await chart('firstTime');
      check(/^\d{4}-\d\d-\d\d \d\d:\d\d$/.test(await chart('timeText', first)), 'real dates after the pass');
      await eventually(async () => (await titles()).includes('DECISION PRICE'), 'the decision line');
      check((await cursor()).endsWith('UTC'), `a real cursor label after the pass: ${await cursor()}`);
      await shot('pass');
    }],
    ['Settings save the risk, the maker fee, the horizon and the pause box', async () => {
      await page.click('.tr-settingsbtn');
      await page.locator('.tr-settings').waitFor();
      await page.fill('.ts-risk', '2');
      await page.fill('.ts-maker', '0.01');
      await page.fill('.ts-horizon', '9');
      await page.uncheck('.ts-pause');
      await page.screenshot({ path: join(shots, 'trainer-settings.png') });
      await page.locator('.modal .btn.primary', { hasText: 'Save' }).click();
      await eventually(async () => {
        const sim = (await invoke(page, 'bt_get_setting', { key: 'sim_cfg' })).ok;
        return sim && sim.risk_pct === 2 && Math.abs(sim.maker_fee - 0.0001) < 1e-12;
      }, 'sim_cfg saved');
      await eventually(async () => (await invoke(page, 'bt_get_setting', { key: 'pause_on_event' })).ok === false, 'pause saved');
      equal((await invoke(page, 'bt_get_setting', { key: 'horizon_days' })).ok, 9, 'horizon');
      if (await page.locator('.tr-settings').isVisible()) await page.keyboard.press('Escape');
      await page.click('.tr-settingsbtn');
      await page.locator('.tr-settings').waitFor();
      equal(await page.inputValue('.ts-risk'), '2', 'risk shown again');
      equal(await page.inputValue('.ts-maker'), '0.01', 'maker shown again');
      equal(await page.inputValue('.ts-horizon'), '9', 'horizon shown again');
      equal(await page.isChecked('.ts-pause'), false, 'pause shown again');
      await page.keyboard.press('Escape');
      await page.locator('.tr-settings').waitFor({ state: 'detached' });
    }],
    ['the pack dialog follows a two-case download; the offline box turns the OFFLINE pill on', async () => {
      equal(await invoke(page, 'bt_set_setting', { key: 'horizon_days', value: 1 }), { ok: null }, 'a short horizon');
      await page.click('.tr-packbtn');
      await page.locator('.tr-packdlg').waitFor();
      const counts = page.locator('.tr-packcount');
      await counts.nth(0).fill('2');
      await counts.nth(1).fill('0');
      await page.click('.tr-download');
      await eventually(async () => (await page.locator('.tr-packbars').textContent()).includes('Majors: 2/2'), 'both cases downloaded', 150000);
      await eventually(async () => (await page.locator('.tr-packline').textContent()).startsWith('In the pack: 2 majors (2 unused)'), 'the status line');
      const width = await page.locator('.tr-packbars .tr-progress-fill').first().evaluate((n) => n.style.width);
      equal(width, '100%', 'the majors bar');
      await page.screenshot({ path: join(shots, 'trainer-pack.png') });
      await page.check('.tr-offlinebox');
      await page.locator('.tr-offline').waitFor({ state: 'visible' });
      await page.uncheck('.tr-offlinebox');
      await page.locator('.tr-offline').waitFor({ state: 'hidden' });
      await page.keyboard.press('Escape');
      await page.locator('.tr-packdlg').waitFor({ state: 'detached' });
      await eventually(async () => (await page.locator('.tr-left').textContent()) === '(2 left)', 'the From pack count');
    }],
    ['the pack dialog asks before a download of the default size; each mode ends with its final word', async () => {
      await page.setViewportSize(LAPTOP_SMALL);
      await page.click('.tr-packbtn');
      await page.locator('.tr-packdlg').waitFor();
      await eventually(async () => (await page.locator('.tr-packbars').textContent()).includes('Majors: 2/2, done'), 'the last job\'s final word');
      check(!(await page.locator('.tr-packbars').textContent()).includes('Shitcoins: 0/0,'), 'no word for a mode that had no target');
      const counts = page.locator('.tr-packcount');
      await counts.nth(0).fill('100');
      await counts.nth(1).fill('100');
      await page.click('.tr-download');
      const confirm = page.locator('.modal', { has: page.locator('.confirm-q') });
      await confirm.waitFor();
      equal(await confirm.locator('.confirm-q').textContent(),
        'Download 100 majors and 100 shitcoin cases? Expect about 3.50 GB on disk (about 10 MB per majors case, roughly 25 MB per shitcoin case). Finished cases are kept if you cancel.',
        'the question');
      await shot('pack-confirm');
      await page.setViewportSize(PHONE);
      await eventually(() => page.evaluate(() => document.body.classList.contains('mobile')), 'the phone layout');
      await shot('pack-confirm-phone');
      const box = await confirm.boundingBox();
      check(box.height < PHONE.height / 2, `the confirm sized to its content on a phone: ${JSON.stringify(box)}`);
      await page.setViewportSize(LAPTOP_SMALL);
      await confirm.locator('.modal-foot .btn:not(.primary)').click();
      await confirm.waitFor({ state: 'detached' });
      equal((await invoke(page, 'bt_pack_status', {})).ok?.progress?.running, false, 'nothing started after "Cancel"');

      // Below a gigabyte the download starts at once; a cancel ends the mode with "cancelled".
      await counts.nth(0).fill('40');
      await counts.nth(1).fill('0');
      await page.click('.tr-download');
      await eventually(async () => !(await page.locator('.tr-packcancel').isDisabled()), 'the job running');
      check(!(await page.locator('.confirm-q').count()), 'no question for 400 MB');
      await page.click('.tr-packcancel');
      await eventually(async () => (await page.locator('.tr-packbars').textContent()).includes(', cancelled'), 'the cancelled word', 60000);
      equal(await page.locator('.tr-packcancel').textContent(), 'Cancel', 'the button back to Cancel');
      check(await page.locator('.tr-packcancel').isDisabled(), 'Cancel off once the job ended');
      await shot('pack-cancelled');
      await page.setViewportSize(PHONE);
      await eventually(() => page.evaluate(() => document.body.classList.contains('mobile')), 'the phone layout');
      await shot('pack-cancelled-phone');
      await page.setViewportSize(LAPTOP);
      await page.keyboard.press('Escape');
      await page.locator('.tr-packdlg').waitFor({ state: 'detached' });
    }],
    ['the Shitcoins tab lists the Bitunix pair', async () => {
      await page.click('.tr-tab[data-mode="shitcoins"]');
      await page.locator('.tr-options').waitFor();
      await eventually(async () => (await page.locator('.tr-coins option').allTextContents()).includes('ONLY · Bitunix only (price action)'), 'the Bitunix pair');
    }],
    ['a small-coin session shows the data panel with its stress pill and both mini charts', async () => {
      equal(await invoke(page, 'bt_set_setting', { key: 'show_mini_charts', value: true }), { ok: null }, 'mini charts on');
      await page.reload();
      await page.locator('.tr-page').waitFor();
      await page.click('.tr-tab[data-mode="shitcoins"]');
      await page.locator('.tr-options').waitFor();
      check((await page.locator('.tr-hint').textContent()).startsWith('≈ last 28 days'), 'the options hint');
      await startManual('BLZ');
      await page.locator('.tr-panelcol .tr-stress').waitFor({ timeout: 30000 });
      check((await page.locator('.tr-stress').textContent()).startsWith('Stress score'), 'stress pill');
      check((await page.locator('.tr-rows tr').count()) > 10, 'metric rows');
      await page.locator('.tr-minis').waitFor();
      await eventually(async () => (await page.locator('.tr-minis .tr-subhead').count()) === 2, 'both mini charts');
      const minis = await page.locator('.tr-minis').textContent();
      check(minis.includes('Funding settlements (%)') && minis.includes('Open interest (USD, hourly)'), 'mini chart titles');
      await shot('panel');
    }],
    ['the panel says which cursor its figures are as of, and follows a step made inside its refresh interval', async () => {
      const asOf = () => page.locator('.tr-panelcol .tr-asof').textContent();
      const shown = async () => `Figures as of ${(await cursor()).replace(' UTC', '')}`;
      await eventually(async () => (await asOf()) === (await shown()), 'the as-of line of the start', 30000);
      const before = await cursor();
      await page.click('.tr-step');
      await eventually(async () => (await cursor()) !== before, 'the first step');
      const one = await cursor();
      await eventually(async () => (await asOf()) === (await shown()), 'the panel on the first step', 30000);
      // At once after that refresh landed: the second step falls within the throttle's interval, and
      // a refresh must still follow it, or the panel keeps the first step's figures.
      await page.click('.tr-step');
      await eventually(async () => (await cursor()) !== one, 'the second step');
      await eventually(async () => (await asOf()) === (await shown()), 'the panel on the last cursor', 30000);
      await page.setViewportSize({ width: 1366, height: 768 });
      await shot('panel-laptop');
      await page.setViewportSize({ width: 1600, height: 1000 });
    }],
    ['a panel load that does not answer says so within seconds', async () => {
      // The backend is held still (as a machine without network holds the downloads); pausing
      // playback asks the panel for a refresh without waiting for any other answer first.
      await page.locator('.tr-chart').click({ position: { x: 40, y: 40 } });
      await page.keyboard.press(' ');
      await eventually(async () => (await page.locator('.tr-play').textContent()) === 'Pause', 'playing');
      process.kill(app.proc.pid, 'SIGSTOP');
      try {
        await page.keyboard.press(' ');
        await page.locator('.tr-panelcol .tr-pstatus').waitFor({ state: 'visible', timeout: 15000 });
        check((await page.locator('.tr-pstatus').textContent()).startsWith("Can't load the metrics for this cursor yet"), 'the not-answering line');
        await shot('panel-slow');
      } finally {
        process.kill(app.proc.pid, 'SIGCONT');
      }
      await page.locator('.tr-panelcol .tr-pstatus').waitFor({ state: 'hidden', timeout: 60000 });
    }],
    ['at a phone size the columns stack and the chart takes 60 % of the height', async () => {
      await page.setViewportSize({ width: 390, height: 844 });
      await eventually(() => page.evaluate(() => document.body.classList.contains('mobile')), 'the phone layout');
      const chart = await page.locator('.tr-chartcol').boundingBox();
      const side = await page.locator('.tr-panelcol').boundingBox();
      check(Math.abs(chart.height - 0.6 * 844) < 2, `chart height ${chart.height}`);
      check(side.y >= chart.y + chart.height - 1 && side.width > 350, `panel under the chart: ${JSON.stringify(side)}`);
      const zone = await page.locator('.tr-zone').boundingBox();
      const field = await page.locator('.tr-start').boundingBox();
      check(zone.x >= field.x + field.width - 1 && zone.x + zone.width <= 390, `the zone beside the start field: ${JSON.stringify({ zone, field })}`);
      await shot('phone');
      await page.locator('.tr-panelcol .tr-asof').scrollIntoViewIfNeeded();
      await shot('phone-panel');
      await page.locator('.tr-side').scrollIntoViewIfNeeded();
      await shot('phone-side');
      await page.setViewportSize({ width: 1600, height: 1000 });
    }],
    ['a new small-coin session never shows the mini charts of the session before, at both sizes', async () => {
      for (const [size, view, day] of [['laptop', { width: 1366, height: 768 }, 19], ['phone', { width: 390, height: 844 }, 18]]) {
        await page.setViewportSize(view);
        await eventually(async () => (await page.locator('.tr-minis .tr-minisvg').count()) > 0 && (await page.locator('.tr-minis').isVisible()), `the mini charts of the session shown (${size})`);
        // What the row holds the moment the new session is on the page, before its panel could answer.
        await page.evaluate(() => {
          const pill = document.querySelector('.tr-session');
          const seen = new MutationObserver(() => {
            seen.disconnect();
            const minis = document.querySelector('.tr-minis');
            window.minisAtStart = { hidden: minis.hidden, drawn: minis.querySelectorAll('svg, .tr-subhead').length };
          });
          window.minisAtStart = null;
          seen.observe(pill, { childList: true, characterData: true, subtree: true });
        });
        await page.fill('.tr-ticker', 'BLZ');
        await page.fill('.tr-start', new Date(today - day * DAY + 13 * HOUR).toISOString().slice(0, 16));
        await page.click('.tr-startbtn');
        const atStart = await eventually(() => page.evaluate(() => window.minisAtStart), `the new session (${size})`);
        equal(atStart, { hidden: true, drawn: 0 }, `the mini chart row as the session began (${size})`);
        await eventually(async () => (await page.locator('.tr-minis .tr-subhead').count()) === 2 && (await page.locator('.tr-minis').isVisible()), `this session's mini charts (${size})`, 30000);
        await shot(`minis-${size}`);
      }
      await page.setViewportSize({ width: 1600, height: 1000 });
    }],
    ['the trade buttons are in view or one tap away, and a plan error shows beside Place plan, at both sizes', async () => {
      const inView = (selector) =>
        page.locator(selector).evaluate((n) => {
          const r = n.getBoundingClientRect();
          return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
        });
      for (const [size, view] of [['laptop', { width: 1366, height: 768 }], ['phone', { width: 390, height: 844 }]]) {
        await page.setViewportSize(view);
        await page.evaluate(() => document.querySelector('.tr-page').scrollTo(0, 0));
        if (size === 'phone') {
          await eventually(() => page.evaluate(() => document.body.classList.contains('mobile')), 'the phone layout');
          check(await inView('.tr-jump'), 'the "Trade ↓" button in view');
          await page.click('.tr-jump');
          await eventually(() => inView('.tr-plan'), '"Plan a trade" scrolled into view');
          check(await inView('.tr-notrade'), '"No trade" beside it');
        } else {
          // The layout follows the media query's change event, which lands after the resize.
          await eventually(() => page.evaluate(() => !document.body.classList.contains('mobile')), 'the laptop layout');
          check(await page.locator('.tr-jump').isHidden(), 'no jump button at a laptop size');
          check(await inView('.tr-plan'), '"Plan a trade" in view');
        }
        await page.click('.tr-plan');
        await page.fill('.tr-sl', '');
        await page.click('.tr-place');
        const line = page.locator('.tr-planbox .tr-planerror');
        await line.waitFor({ state: 'visible' });
        equal(await line.textContent(), 'Cannot place: the plan needs an entry and a stop loss.', 'the error text');
        check(await inView('.tr-planbox .tr-planerror'), 'the error in view');
        const place = await page.locator('.tr-place').boundingBox();
        const err = await line.boundingBox();
        check(err.y + err.height <= place.y + 1 && place.y - (err.y + err.height) < 40, `the error right above Place plan: ${JSON.stringify({ err, place })}`);
        await shot(`plan-error-${size}`);
        await page.click('.tr-plancancel');
      }
      await page.setViewportSize({ width: 1600, height: 1000 });
    }],
    ['a drag of a plan line stays on the plot, follows only the pointer that grabbed it, and a cancelled drag keeps its last place', async () => {
      await page.click('.tr-plan');
      const plot = await page.evaluate(() => document.querySelector('.tr-chart').clientHeight);
      const drag = (moves, end) =>
        page.evaluate(([mv, endType]) => {
          const host = document.querySelector('.tr-chart');
          const c = host.trainerChart;
          const top = host.getBoundingClientRect().top;
          const x = host.getBoundingClientRect().left + host.clientWidth / 2;
          const at = (y, id, type) => new PointerEvent(type, { pointerId: id, pointerType: 'touch', isPrimary: id === 1, clientX: x, clientY: top + y, button: 0, bubbles: true, cancelable: true });
          host.dispatchEvent(at(c.lineY('sl'), 1, 'pointerdown'));
          let last = 0;
          for (const [y, id] of mv) {
            window.dispatchEvent(at(y, id, 'pointermove'));
            if (id === 1) last = y;
          }
          window.dispatchEvent(at(endType === 'pointercancel' ? -4000 : last, 1, endType));
        }, [moves, end]);
      // Far below the chart, then a second finger high above it.
      await drag([[4000, 1], [-4000, 2]], 'pointerup');
      const y = await chart('lineY', 'sl');
      check(y !== null && y >= 0 && y <= plot + 1, `the stop on the plot at ${y} (plot ${plot})`);
      const sl = Number(await page.inputValue('.tr-sl'));
      check(sl > 0 && sl < (await chart('lastClose')), `the long's stop ${sl} below the price`);
      // A cancelled gesture (its point far above the chart) leaves the line where it was moved to.
      await drag([[y - 10, 1]], 'pointercancel');
      const kept = Number(await page.inputValue('.tr-sl'));
      check(kept > 0 && kept < (await chart('lastClose')), `the stop ${kept} after a cancelled drag`);
      check(Math.abs((await chart('lineY', 'sl')) - (y - 10)) < 2, 'the line where the pointer left it');
      await page.click('.tr-plancancel');
    }],
    ['at 1366x768 the small-coin chart keeps its width, Save in Settings and "Random again" are in view', async () => {
      await page.setViewportSize({ width: 1366, height: 768 });
      const inView = (selector) =>
        page.locator(selector).evaluate((n) => {
          const r = n.getBoundingClientRect();
          return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
        });
      await eventually(async () => (await page.locator('.tr-chartcol').boundingBox()).width >= 780, 'a chart column of 780 px or more');
      await shot('laptop-shitcoins');
      await page.click('.tr-settingsbtn');
      await page.locator('.tr-settings').waitFor();
      check(await inView('.modal .btn.primary:has-text("Save")'), 'Save in view');
      await shot('laptop-settings');
      await page.keyboard.press('Escape');
      await page.locator('.tr-settings').waitFor({ state: 'detached' });
      await page.click('.tr-notrade');
      await page.locator('.modal .btn.primary', { hasText: 'Pass' }).click();
      await page.locator('.tr-result').waitFor();
      check(await inView('.tr-again'), '"Random again" in view');
      await shot('laptop-result');
      await page.setViewportSize({ width: 1600, height: 1000 });
    }],
  ],
  () => false,
);
await finishMarketRun('trainer_page', { started, passed, failed, context, app, fake, work });
