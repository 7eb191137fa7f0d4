// End-to-end tests: the real binary with a fresh data folder, driven through Debian's chromium.
//
//   TARNWICK_BIN=build/test/src/app/tarnwick node tests/e2e/run.mjs
//
// One application process and one browser serve the whole run; the tests run in order and later
// ones build on earlier ones (the wipe test restarts the application).
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { App, check, equal, eventually, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, watchConsole } from './lib.mjs';

const bin = process.env.TARNWICK_BIN;

if (!bin || !existsSync(bin)) {
  console.error(`e2e: TARNWICK_BIN does not name the built program (${bin ?? 'unset'})`);
  process.exit(2);
}

// A WebSocket upgrade request from outside the page; resolves with the HTTP status.
function upgradeStatus(port, path) {
  return new Promise((resolveStatus, reject) => {
    const req = http.request({
      host: '127.0.0.1',
      port,
      path,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
      },
    });
    req.on('response', (res) => {
      res.resume();
      resolveStatus(res.statusCode);
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolveStatus(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

// The page's root custom properties.
function cssVars(page, names) {
  return page.evaluate(
    (list) => list.map((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim()),
    names,
  );
}

const kitUrl = (url) => `${url}&kit=1`;
const waitForFrame = (page) => page.waitForSelector('#tabbar .tab', { timeout: 10000 });
const texts = (page, selector) => page.locator(selector).allTextContents();

const work = await mkdtemp(join(tmpdir(), 'tw-e2e-'));
const dataDir = join(work, 'data');
const outDir = await screenshotFolder();
let app = new App(bin, dataDir);
guardRun('e2e', 120, () => [app.proc]);
let context;
let page;
let pageErrors;
let address;

const tests = [
  [
    'the page loads its frame without console errors and ping answers',
    async () => {
      address = await app.address(1);
      context = await launchBrowser(join(work, 'browser'));
      ({ page, errors: pageErrors } = await openAt(context, address.url));
      await waitForFrame(page);
      equal(await page.evaluate(async () => (await import('/main.js')).backendApi.ping()), 'pong', 'ping');
      await page.screenshot({ path: join(outDir, 'startup.png') });
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'ping answers through backendApi',
    async () => {
      const answer = await page.evaluate(async () => (await import('/main.js')).backendApi.ping());
      equal(answer, 'pong', 'ping');
    },
  ],
  [
    'an unknown command is rejected as not found',
    async () => equal(await invoke(page, 'pingx', {}), { err: 'Command pingx not found' }, 'pingx'),
  ],
  [
    'wrong argument types get the invalid-args text',
    async () =>
      equal(
        await invoke(page, 'log_js', { level: 5, msg: 'x' }),
        { err: 'invalid args `level` for command `log_js`: invalid type: integer `5`, expected a string' },
        'log_js',
      ),
  ],
  [
    'a call the backend cannot read is answered with why, and the process goes on',
    async () => {
      const got = await page.evaluate(async () => {
        const { backendApi } = await import('/main.js');
        const answer = (cmd, args) => backendApi.invoke(cmd, args).then((ok) => ({ ok }), (err) => ({ err: String(err) }));
        let arrays = [];
        for (let i = 0; i < 5000; i++) arrays = [arrays];
        let objects = {};
        for (let i = 0; i < 10000; i++) objects = { v: objects };
        return [await answer('ping', { x: arrays }), await answer('ping', { x: objects }), await answer('kv_set', { key: 'ui:x', value: '\ud83d' })];
      });
      equal(got[0], { err: 'call nested too deeply (more than 512 levels)' }, 'arrays 5,000 deep');
      equal(got[1], { err: 'call nested too deeply (more than 512 levels)' }, 'objects 10,000 deep');
      check(got[2].err?.startsWith('malformed call: ') && got[2].err.includes('surrogate'), `a lone surrogate: ${JSON.stringify(got[2])}`);
      equal(await invoke(page, 'kv_get', { key: 'ui:x' }), { ok: null }, 'nothing stored');
      equal(await invoke(page, 'ping', {}), { ok: 'pong' }, 'ping after them');
    },
  ],
  [
    'a console warning reaches standard error through log_js',
    async () => {
      await page.evaluate(() => console.warn('e2e warning', { n: 1 }));
      await app.stderrHas('[js:console.warn] e2e warning {"n":1}\n');
    },
  ],
  [
    'a socket without the secret, or a frame that is not JSON, is refused and the page goes on',
    async () => {
      equal(await upgradeStatus(address.port, '/__tw/ws'), 403, 'upgrade without secret');
      equal(await upgradeStatus(address.port, '/__tw/ws?s=' + '0'.repeat(64)), 403, 'upgrade with a wrong secret');
      await app.stderrHas('page connection refused from 127.0.0.1:');
      await page.evaluate(
        (url) =>
          new Promise((done, fail) => {
            const ws = new WebSocket(url);
            ws.onopen = () => {
              ws.send('this is not json');
              ws.close();
              done();
            };
            ws.onerror = () => fail(new Error('socket with the secret was refused'));
          }),
        `ws://127.0.0.1:${address.port}/__tw/ws?s=${new URL(address.url).searchParams.get('s')}`,
      );
      await app.stderrHas('page frame refused: not JSON');
      equal(await invoke(page, 'ping', {}), { ok: 'pong' }, 'ping after refusals');
    },
  ],
  [
    'the day log holds the data-folder line',
    async () => {
      const logs = await readdir(join(dataDir, 'logs'));
      check(logs.length === 1 && /^tarnwick-\d{4}-\d{2}-\d{2}\.log$/.test(logs[0]), `day files: ${logs}`);
      const text = await readFile(join(dataDir, 'logs', logs[0]), 'utf8');
      check(text.includes(` INFO  tarnwick data folder: ${dataDir} (release version)\n`), `day log:\n${text}`);
      check(!text.includes('[js:'), 'page lines reached the day file');
    },
  ],
  [
    'data_info reports the folder and no legacy folder',
    async () => {
      const { ok } = await invoke(page, 'data_info', {});
      equal(ok?.current?.path, dataDir, 'current path');
      check(ok.current.bytes > 0, 'the day log counts');
      equal(ok.legacy, [], 'legacy');
    },
  ],
  [
    'the kit sheet: a dialog closes on Escape, on a backdrop press, on its close mark and on its buttons',
    async () => {
      await page.goto(kitUrl(address.url));
      await page.waitForSelector('#kit-sheet');
      const open = async () => {
        await page.click('#kit-dialog');
        equal(await page.locator('#modal-root .backdrop').count(), 1, 'dialogs open');
      };
      await open();
      await page.keyboard.press('Escape');
      equal(await page.locator('#modal-root .backdrop').count(), 0, 'after Escape');
      await open();
      // A press inside the box does not close it; one on the backdrop does.
      await page.click('.modal-body');
      equal(await page.locator('#modal-root .backdrop').count(), 1, 'after a press in the box');
      await page.mouse.click(6, 6);
      equal(await page.locator('#modal-root .backdrop').count(), 0, 'after a backdrop press');
      await open();
      await page.click('.modal-x');
      await open();
      await page.click('.modal-foot .btn.primary');
      equal(await page.locator('#modal-root .backdrop').count(), 0, 'after Save');
      const log = await texts(page, '#kit-dialog-log > div');
      equal(log, ['closed', 'closed', 'closed', 'saved', 'closed'], 'dialog log');
    },
  ],
  [
    'a confirm dialog resolves once: Enter confirms, Escape, the backdrop and Cancel cancel',
    async () => {
      const ask = async () => {
        await page.click('#kit-confirm');
        await page.waitForSelector('.confirm-q');
      };
      await ask();
      equal(await page.evaluate(() => document.activeElement?.textContent), 'Delete', 'focused button');
      // The question is outside text: shown as text, never as markup.
      equal(await page.textContent('.confirm-q'), 'Delete the drawings of <b>BTCUSDT</b>?', 'question');
      equal(await page.locator('.confirm-q b').count(), 0, 'markup in the question');
      await page.keyboard.press('Enter');
      await ask();
      await page.keyboard.press('Escape');
      await ask();
      await page.mouse.click(6, 6);
      await ask();
      await page.click('.modal-foot .btn:not(.primary)');
      await ask();
      await page.click('.modal-foot .btn.primary');
      await eventually(async () => (await texts(page, '#kit-confirm-result > div')).length === 5, 'five answers');
      equal(await texts(page, '#kit-confirm-result > div'), ['true', 'false', 'false', 'false', 'true'], 'answers');
      equal(await page.locator('#modal-root .backdrop').count(), 0, 'dialogs left open');
    },
  ],
  [
    'a context menu opens its submenu beside it and runs the chosen item once',
    async () => {
      await page.click('#kit-menu-zone', { button: 'right', position: { x: 40, y: 20 } });
      equal(await page.locator('.ctx-menu').count(), 1, 'menus open');
      await page.hover('.ctx-item.has-sub');
      await page.waitForSelector('.ctx-submenu');
      const [root, row, sub] = await Promise.all(
        ['.ctx-menu:not(.ctx-submenu)', '.ctx-item.has-sub', '.ctx-submenu'].map((q) => page.locator(q).boundingBox()),
      );
      const rootRight = root.x + root.width;
      check(Math.abs(sub.x - (rootRight - 2)) < 1.5, `submenu left ${sub.x}, menu right ${rootRight}`);
      check(Math.abs(sub.y - (row.y - 4)) < 1.5, `submenu top ${sub.y}, item top ${row.y}`);
      // Hovering a plain item of the menu closes the submenu a moment later.
      await page.hover('.ctx-menu:not(.ctx-submenu) .ctx-item >> nth=0');
      await eventually(async () => (await page.locator('.ctx-submenu').count()) === 0, 'the submenu to close');
      await page.hover('.ctx-item.has-sub');
      await page.click('.ctx-submenu .ctx-item >> text=Right group');
      equal(await page.locator('.ctx-menu').count(), 0, 'menus after a choice');
      // A press outside closes every menu and chooses nothing.
      await page.click('#kit-menu-zone', { button: 'right', position: { x: 40, y: 20 } });
      // The outside-press watch starts a tick after the press that opened the menu.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 20)));
      await page.mouse.click(6, 6);
      equal(await page.locator('.ctx-menu').count(), 0, 'menus after a press outside');
      equal(await texts(page, '#kit-menu-result > div'), ['Right group'], 'chosen items');
    },
  ],
  [
    'the element builder, the icons and the colour picker',
    async () => {
      const got = await page.evaluate(async () => {
        const { kit, cssColor } = await import('/main.js');
        const input = kit.el('input', { value: 0, hidden: true, disabled: false, 'data-n': 5 });
        const svg = kit.icon('no-such-icon', 20);
        return {
          value: input.value,
          hidden: input.getAttribute('hidden'),
          disabled: input.hasAttribute('disabled'),
          data: input.getAttribute('data-n'),
          spell: input.getAttribute('spellcheck'),
          svg: [
            svg.getAttribute('width'),
            svg.getAttribute('stroke-width'),
            svg.innerHTML === kit.icon('grid').innerHTML,
          ],
          missing: cssColor('no-such-colour'),
        };
      });
      equal(
        got,
        {
          value: '0',
          hidden: '',
          disabled: false,
          data: '5',
          spell: 'false',
          svg: ['20', '1.7', true],
          missing: '#888',
        },
        'builder',
      );
      // The picker: a hex text that is not a colour is put back; a valid one reaches the field at once.
      await page.click('.form-row .swatch >> nth=0');
      await page.fill('.pick-hex', 'zz');
      await page.press('.pick-hex', 'Tab');
      equal(await page.inputValue('.pick-hex'), '#2ebd85', 'hex field after a bad colour');
      await page.fill('.pick-alpha-num', '50');
      await page.fill('.pick-hex', '#abc');
      check((await page.textContent('#kit-form-json')).includes('"up":"rgba(170, 187, 204, 0.5)"'), 'picked colour');
      await page.keyboard.press('Escape');
      equal(await page.locator('.popover').count(), 0, 'picker after Escape');
    },
  ],
  [
    'a toast shows outside text as text',
    async () => {
      await page.click('#kit-toast');
      equal(
        await page.textContent('#toast-root .toast'),
        'HTTP 503 for <b>venue</b>: <img src=x onerror=alert(1)>',
        'toast text',
      );
      equal(await page.locator('#toast-root img, #toast-root b').count(), 0, 'markup in the toast');
    },
  ],
  [
    'a theme switch rewrites the palette variables (screenshots of Dark and White)',
    async () => {
      const names = ['--bg', '--text', '--accent', '--cvd-perp', '--sev-high'];
      equal(await cssVars(page, names), ['#0e1116', '#cfd6e4', '#4c8dff', '#f6465d', '#b45cff'], 'dark');
      await page.screenshot({ path: join(outDir, 'kit-dark.png'), fullPage: true });
      await page.selectOption('#kit-theme', 'pellum');
      equal(await cssVars(page, ['--bg', '--accent', '--up']), ['#0e1116', '#aa00ff', '#ebebeb'], 'pellum');
      await page.selectOption('#kit-theme', 'light');
      equal(await cssVars(page, names), ['#ffffff', '#1b2230', '#2962ff', '#f23645', '#8a2be2'], 'white');
      await page.screenshot({ path: join(outDir, 'kit-light.png'), fullPage: true });
      equal(pageErrors, [], 'console errors on the kit sheet');
    },
  ],
  [
    'the page state survives a reload of the page',
    async () => {
      await eventually(async () => {
        const { ok } = await invoke(page, 'kv_get', { key: 'ui:state' });
        return ok && JSON.parse(ok).theme === 'light';
      }, 'the saved state in the key-value table');
      await page.reload();
      await page.waitForSelector('#kit-sheet');
      equal(await cssVars(page, ['--bg', '--accent']), ['#ffffff', '#2962ff'], 'colours after the reload');
      equal(await page.inputValue('#kit-theme'), 'light', 'theme after the reload');
    },
  ],
  [
    'the page state survives a restart of the binary',
    async () => {
      const { code, signal } = await app.stop();
      equal({ code, signal }, { code: 0, signal: null }, 'exit');
      app = new App(bin, dataDir);
      address = await app.address(1);
      await page.goto(kitUrl(address.url));
      await page.waitForSelector('#kit-sheet');
      // Only the backend's copy may count: forget the browser's own.
      await page.evaluate(() => localStorage.clear());
      await page.reload();
      await page.waitForSelector('#kit-sheet');
      equal(await cssVars(page, ['--bg', '--text']), ['#ffffff', '#1b2230'], 'colours after the restart');
      const { ok } = await invoke(page, 'kv_list', { prefix: 'ui:' });
      equal(ok.map(([k]) => k), ['ui:state'], 'stored page keys');
    },
  ],
  [
    'a wipe through data_wipe_current leaves a fresh data folder after the restart',
    async () => {
      await writeFile(join(dataDir, 'terminal.db'), 'old rows');
      await mkdir(join(dataDir, 'nested', 'deeper'), { recursive: true });
      await writeFile(join(dataDir, 'nested', 'deeper', 'file'), 'x');
      await page.evaluate(async () => {
        const { backendApi } = await import('/main.js');
        backendApi.invoke('data_wipe_current').catch(() => {});
      });
      const next = await app.address(2);
      check(next.url !== address.url, 'a restart makes a new address');
      // Only what the new start made: the day log, a fresh terminal database and the trainer's.
      const left = (await readdir(dataDir)).filter((f) => !/^(terminal\.db|backtest\.sqlite)(-wal|-shm)?$/.test(f));
      equal(left, ['logs'], 'data folder after the restart');
      const head = (await readFile(join(dataDir, 'terminal.db'))).subarray(0, 15).toString();
      equal(head, 'SQLite format 3', 'the new terminal database');
      equal((await readdir(work)).includes('.tarnwick-wipe'), false, 'marker left behind');
      await app.stderrHas(`data folder deleted: ${dataDir}`);
      pageErrors.length = 0;
      await page.goto(next.url);
      await waitForFrame(page);
      equal(pageErrors, [], 'console errors after the restart');
      // The fresh page may already have saved its default state; the old one (White theme) is gone.
      const after = await invoke(page, 'kv_get', { key: 'ui:state' });
      check(after.ok === null || JSON.parse(after.ok).theme === 'dark', `page state after the wipe: ${after.ok}`);
    },
  ],
  [
    'tabs: a New tab becomes a chart, is renamed, dragged to reorder and closed',
    async () => {
      const names = () => texts(page, '#tabbar .tab .tb-name');
      // A fresh start opens the chart and the main Overview board; closed, the board stays closed.
      equal(await names(), ['BTCUSDT', 'Overview'], 'tabs at start');
      await page.locator('#tabbar .tab', { hasText: 'Overview' }).locator('.tb-close').click();
      equal(await names(), ['BTCUSDT'], 'the Overview closed');
      await eventually(async () => {
        const { ok } = await invoke(page, 'kv_get', { key: 'ui:state' });
        return ok && JSON.parse(ok).tabs.length === 1;
      }, 'the closed Overview in the saved state');
      await page.reload();
      await waitForFrame(page);
      equal(await names(), ['BTCUSDT'], 'the Overview stays closed after a reload');
      await page.click('#tabbar .tb-add');
      equal(await names(), ['BTCUSDT', 'New tab'], 'after +');
      equal(await texts(page, '.chooser .choice-name'), ['Chart', 'Scanner', 'Analysis', 'Overview', 'Analyzer', 'Backtest'], 'kinds offered');
      await page.screenshot({ path: join(outDir, 'new-tab.png') });
      await page.click('.choice[data-kind="chart"]');
      equal(await names(), ['BTCUSDT', 'BTCUSDT'], 'after choosing Chart');
      await page.dblclick('#tabbar .tab >> nth=1');
      await page.fill('.tb-rename', '  Second  ');
      await page.press('.tb-rename', 'Enter');
      equal(await names(), ['BTCUSDT', 'Second'], 'after rename');
      // Renaming to blanks gives the symbol back.
      await page.dblclick('#tabbar .tab >> nth=0');
      await page.fill('.tb-rename', '   ');
      await page.press('.tb-rename', 'Enter');
      await page.keyboard.press('Control+t');
      equal(await names(), ['BTCUSDT', 'Second', 'New tab'], 'after Ctrl+T');
      // Drag the first tab onto the last: it lands after it.
      const from = await page.locator('#tabbar .tab >> nth=0').boundingBox();
      const to = await page.locator('#tabbar .tab >> nth=2').boundingBox();
      await page.mouse.move(from.x + 20, from.y + 10);
      await page.mouse.down();
      await page.mouse.move(from.x + 40, from.y + 10, { steps: 3 });
      await page.mouse.move(to.x + to.width / 2, to.y + 10, { steps: 5 });
      await page.mouse.up();
      equal(await names(), ['Second', 'New tab', 'BTCUSDT'], 'after the drag');
      const active = () => page.locator('#tabbar .tab.on .tb-name').textContent();
      equal(await active(), 'New tab', 'active after the drag');
      // Closing the active middle tab activates the one before it.
      // A busy machine can draw the bar a moment after the key or the click: wait for it.
      const namesBecome = (want, what) =>
        eventually(async () => JSON.stringify(await names()) === JSON.stringify(want), what);
      await page.click('#tabbar .tab.on .tb-close');
      await namesBecome(['Second', 'BTCUSDT'], 'the closed tab to leave the bar');
      equal(await active(), 'Second', 'active after closing');
      await page.keyboard.press('Control+w');
      await namesBecome(['BTCUSDT'], 'the first Ctrl+W to close a tab');
      await page.keyboard.press('Control+w');
      equal(await names(), ['BTCUSDT'], 'after two Ctrl+W');
      await page.keyboard.press('Control+w');
      equal(await names(), ['BTCUSDT'], 'the last tab stays');
      await eventually(async () => {
        const { ok } = await invoke(page, 'kv_get', { key: 'ui:state' });
        return ok && JSON.parse(ok).tabs.length === 1;
      }, 'the tab list in the saved state');
    },
  ],
  [
    'dock: the chart torn off into a window survives a reload and docks back at an edge',
    async () => {
      const tab = await page.locator('.dock-tab[data-tab="chart"]').boundingBox();
      await page.mouse.move(tab.x + 10, tab.y + 10);
      await page.mouse.down();
      await page.mouse.move(tab.x + 200, tab.y + 120, { steps: 6 });
      await page.mouse.move(tab.x + 300, tab.y + 160, { steps: 4 });
      await page.mouse.up();
      equal(await page.locator('.dock-float[data-float="chart"]').count(), 1, 'floating chart');
      // The widgets beside it stay docked.
      equal(await page.locator('.dock-group .dock-tab[data-tab="watch"]').count(), 1, 'the watchlist still docked');
      const before = await page.locator('.dock-float').boundingBox();
      await eventually(async () => {
        const { ok } = await invoke(page, 'kv_get', { key: 'ui:state' });
        return ok && JSON.parse(ok).tabs[0].dock?.floats?.length === 1;
      }, 'the floating window in the saved layout');
      await page.reload();
      await waitForFrame(page);
      await page.waitForSelector('.dock-float[data-float="chart"]');
      const after = await page.locator('.dock-float').boundingBox();
      equal([after.x, after.y], [before.x, before.y], 'window place after the reload');
      // Drag its header onto the marker of the area's left edge.
      const area = await page.locator('#workspace').boundingBox();
      const head = await page.locator('.dock-float-head').boundingBox();
      await page.mouse.move(head.x + 60, head.y + 10);
      await page.mouse.down();
      await page.mouse.move(head.x + 30, head.y + 20, { steps: 3 });
      await page.mouse.move(area.x + 18, area.y + area.height / 2, { steps: 8 });
      await page.mouse.up();
      equal(await page.locator('.dock-float').count(), 0, 'windows after docking');
      equal(await page.locator('.dock-group .dock-tab[data-tab="chart"]').count(), 1, 'chart docked');
      await page.screenshot({ path: join(outDir, 'desktop.png') });
    },
  ],
  [
    'status bar: the scripted health shows a stale and a throttled venue; a failing poll stays quiet',
    async () => {
      await page.evaluate(async () => {
        const { frame } = await import('/main.js');
        frame.renderHealth({
          streams: [
            { src: 'binance:perp', symbol: 'BTCUSDT', state: 'stale', note: 'no trades for 50 s' },
            { src: 'bybit:perp', symbol: 'BTCUSDT', state: 'live' },
            { src: 'okx:spot', symbol: 'BTCUSDT', state: 'unsupported' },
            { src: 'okx:perp', symbol: 'ETHUSDT', state: 'live' },
          ],
          throttled: [
            { exchange: 'binance', throttled: true },
            { exchange: 'bybit', throttled: false },
          ],
          ts: 1,
        });
      });
      const items = await texts(page, '#statusbar .sb-item');
      equal(items.slice(0, 3), ['streams 1/2 live', 'throttled: binance', '1 stale stream(s)'], 'status items');
      check(/^[A-Z][a-z]{2} \d{2}:\d{2}:\d{2} /.test(items.at(-1)), `clock ${items.at(-1)}`);
      // The health command does not exist yet: three polls later nothing was logged about it.
      const mark = app.stderr.length;
      await page.waitForTimeout(2700);
      check(!/health/.test(app.stderr.slice(mark)), `health lines: ${app.stderr.slice(mark)}`);
      equal(pageErrors, [], 'console errors');
    },
  ],
  [
    'appearance: White theme, then one edited colour makes it Custom; Dark restores it',
    async () => {
      await page.click('#topbar [title="Appearance"]');
      await page.waitForSelector('.dock-float .sd[data-dialog="appearance"]');
      await page.selectOption('.theme-pick', 'light');
      equal(await cssVars(page, ['--bg', '--accent']), ['#ffffff', '#2962ff'], 'white');
      await page.screenshot({ path: join(outDir, 'appearance-white.png') });
      await page.click('.sd-row[data-key="accent"] .swatch');
      await page.fill('.pick-hex', '#123456');
      await page.keyboard.press('Escape');
      equal(await page.inputValue('.theme-pick'), 'custom', 'theme after an edit');
      equal(await cssVars(page, ['--accent']), ['#123456'], 'edited accent');
      await page.selectOption('.theme-pick', 'dark');
      equal(await cssVars(page, ['--bg', '--accent']), ['#0e1116', '#4c8dff'], 'dark');
      await page.click('.sd-foot .btn.primary');
      equal(await page.locator('.dock-float').count(), 0, 'dialog closed');
    },
  ],
  [
    'settings: a changed density is stored, the section is remembered, DELETE guards the wipe',
    async () => {
      await page.click('#topbar [title="Settings"]');
      await page.waitForSelector('.sd[data-dialog="settings"]');
      await page.click('.sd-tab[data-section="layout"]');
      await page.selectOption('.sd-form select >> nth=1', 'compact');
      await page.click('.sd-foot .btn.primary');
      check(await page.evaluate(() => document.body.classList.contains('compact')), 'compact class');
      await eventually(async () => {
        const { ok } = await invoke(page, 'kv_get', { key: 'ui:state' });
        return ok && JSON.parse(ok).layout.density === 'compact';
      }, 'the density in the saved state');
      await page.click('#topbar [title="Settings"]');
      await page.waitForSelector('.sd-tab.on[data-section="layout"]');
      await page.click('.sd-tab[data-section="data"]');
      await page.waitForSelector('.df-path', { state: 'attached' });
      await page.screenshot({ path: join(outDir, 'settings.png') });
      equal(await page.textContent('.df-path'), dataDir, 'data folder');
      check(await page.locator('button:has-text("Remove legacy data…")').isDisabled(), 'legacy button disabled');
      await page.click('button:has-text("Clear all data…")');
      const action = page.locator('#modal-root .modal-foot .btn.primary');
      equal(await action.textContent(), 'Delete everything', 'action');
      check(await action.isDisabled(), 'enabled with an empty field');
      await page.fill('.typed-confirm', 'delete');
      check(await action.isDisabled(), 'enabled for lower case');
      await page.press('.typed-confirm', 'Enter');
      equal(await page.locator('#modal-root .backdrop').count(), 1, 'Enter while disabled');
      await page.fill('.typed-confirm', ' DELETE ');
      check(!(await action.isDisabled()), 'disabled for " DELETE "');
      await page.click('#modal-root .modal-foot .btn:not(.primary)');
      equal(await page.locator('#modal-root .backdrop').count(), 0, 'after Cancel');
      await page.click('.sd-foot .btn:not(.primary)');
      check(existsSync(join(dataDir, 'terminal.db')), 'the data survived');
      // Escape closes the dialog wherever the focus is, also from inside one of its fields.
      await page.click('#topbar [title="Settings"]');
      await page.waitForSelector('.sd[data-dialog="settings"]');
      await page.click('.sd-tab[data-section="layout"]');
      await page.focus('.sd-form select >> nth=1');
      await page.keyboard.press('Escape');
      await eventually(async () => (await page.locator('.sd[data-dialog="settings"]').count()) === 0, 'closed by Escape from a field');
      // Back to the comfortable density for the screenshots.
      await page.evaluate(async () => {
        const { appState } = await import('/main.js');
        appState.s.layout.density = 'comfortable';
        document.body.classList.remove('compact');
      });
    },
  ],
  [
    'saved workspaces: the current tab is saved under a generated name and opened in a new tab',
    async () => {
      await page.click('#topbar [title="Saved workspaces"]');
      equal(await page.textContent('.modal-body .dim'), 'No saved workspaces yet.', 'empty list');
      await page.click('.ws-save .btn');
      await page.click('.ws-save .btn');
      equal(await texts(page, '.ws-entry-name'), ['BTCUSDT 5m', 'BTCUSDT 5m (2)'], 'entries');
      await page.click('.ws-entry >> nth=1 >> button:has-text("Open in new tab")');
      equal(await texts(page, '#tabbar .tab .tb-name'), ['BTCUSDT', 'BTCUSDT 5m (2)'], 'tabs');
      equal(await page.locator('#tabbar .tab.on .tb-name').textContent(), 'BTCUSDT 5m (2)', 'active tab');
      await page.keyboard.press('Control+w');
    },
  ],
  [
    'phone layout at 390 x 844 (screenshot)',
    async () => {
      const phone = await context.newPage();
      await phone.setViewportSize({ width: 390, height: 844 });
      const errors = watchConsole(phone);
      const url = page.url();
      await phone.goto(url);
      await waitForFrame(phone);
      check(await phone.evaluate(() => document.body.classList.contains('mobile')), 'mobile class');
      check(await phone.locator('#mnav').isVisible(), 'navigation shown');
      check(!(await phone.locator('#statusbar').isVisible()), 'status bar hidden');
      equal(await texts(phone, '#mnav .mnav-btn span'), ['Chart', 'Watch', 'Tape', 'Data', 'DOM', 'More'], 'navigation buttons');
      await phone.screenshot({ path: join(outDir, 'phone.png') });
      const nav = await phone.locator('#mnav').boundingBox();
      equal(Math.round(nav.y + nav.height), 844, 'navigation at the bottom');
      // A long top bar scrolls by itself; it must not make the page wider than the screen.
      equal(Math.round(nav.width), 390, 'navigation as wide as the screen');
      equal(Math.round((await phone.locator('#mainwrap').boundingBox()).width), 390, 'chart column as wide as the screen');
      // m=0 turns it off even on a narrow window.
      await phone.goto(`${url}&m=0`);
      await waitForFrame(phone);
      check(!(await phone.evaluate(() => document.body.classList.contains('mobile'))), 'm=0');
      equal(errors, [], 'console errors on the phone');
      await phone.close();
    },
  ],
  [
    'a termination signal ends the application cleanly',
    async () => {
      await context.close();
      context = undefined;
      const { code, signal } = await app.stop();
      equal({ code, signal }, { code: 0, signal: null }, 'exit');
      check(app.stderr.includes('exit: shutting down'), 'no shutdown line');
    },
  ],
];

const started = Date.now();
// Without a page or an application the rest cannot run.
const { passed, failed } = await runTests(tests, () => !page || app.proc.exitCode !== null);

if (context) await context.close().catch(() => {});
await app.stop();
if (failed) console.log(`--- application standard error ---\n${app.stderr.slice(-4000)}`);
await rm(work, { recursive: true, force: true });
console.log(`e2e took ${((Date.now() - started) / 1000).toFixed(1)} s`);
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
