// End-to-end tests of remote access: the real binary in browser mode with the remote-access server
// bound to 127.0.0.1 (TARNWICK_REMOTE_BIND), switched on in the desktop page's Settings → Phone
// access, the page it serves fetched with node's own HTTP client, and two phone-sized touch pages
// that open the shown address, sign in, get live "flow" events from the fake venues and are signed
// out by a new access code; a third signs in and works while one address floods the server with
// slow connections. Screenshots go to tests/e2e/out/.
//
//   TARNWICK_BIN=... TARNWICK_FAKE_VENUES=build/test/tests/fakes/tw_fake_venues node tests/e2e/remote.mjs
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { join } from 'node:path';

import { App, check, equal, eventually, finishMarketRun, guardRun, invoke, launchBrowser, openAt, runTests, screenshotFolder, startMarketRun, watchConsole } from './lib.mjs';

const shots = await screenshotFolder();
const { bin, work, dataDir, fake, env } = await startMarketRun('remote');
// The trainer's exports land in a downloads folder of the run's own.
const downloads = join(work, 'Downloads');
const config = join(work, 'config');
mkdirSync(downloads, { recursive: true });
mkdirSync(config, { recursive: true });
writeFileSync(join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
const app = new App(bin, dataDir, { ...env, TARNWICK_REMOTE_BIND: '127.0.0.1', XDG_CONFIG_HOME: config });
guardRun('e2e remote', 180, () => [app.proc, fake.proc]);

let context;
let phones;
let desk;
let deskErrors;
let port;
let address;
const phonePages = [];
let nextId = 7000;

function freePort() {
  return new Promise((resolvePort, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolvePort(p));
    });
  });
}

// One request with node's http; resolves with {status, headers (raw pairs), body}.
function fetchRaw(path, method = 'GET') {
  return new Promise((resolveGot, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const pairs = [];
        for (let i = 0; i < res.rawHeaders.length; i += 2) pairs.push([res.rawHeaders[i], res.rawHeaders[i + 1]]);
        resolveGot({ status: res.statusCode, headers: pairs, body: Buffer.concat(chunks).toString() });
      });
    });
    req.on('error', reject);
    req.end();
  });
}

// A WebSocket upgrade of /ws from node; resolves with the status and the Retry-After header.
function upgrade(headers = {}) {
  return new Promise((resolveStatus, reject) => {
    const req = http.request({
      host: '127.0.0.1',
      port,
      path: '/ws',
      agent: false,
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', ...headers },
    });
    req.on('response', (res) => {
      res.resume();
      resolveStatus({ status: res.statusCode, retryAfter: res.headers['retry-after'] });
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolveStatus({ status: res.statusCode });
    });
    req.on('error', reject);
    req.end();
  });
}

// Today's day log of the app (every file of logs/, joined).
function dayLog() {
  const folder = join(dataDir, 'logs');
  if (!existsSync(folder)) return '';
  return readdirSync(folder).filter((f) => f.endsWith('.log')).map((f) => readFileSync(join(folder, f), 'utf8')).join('');
}

async function shot(page, name) {
  await page.waitForTimeout(200);
  await page.screenshot({ path: join(shots, name) });
}

async function openPhoneAccess() {
  if ((await desk.locator('.sd[data-dialog="settings"]').count()) > 0) await desk.click('.sd-foot .btn:not(.primary)');
  await desk.click('#topbar [title="Settings"]');
  await desk.waitForSelector('.sd[data-dialog="settings"]');
  await desk.click('.sd-tab[data-section="phone"]');
  await desk.waitForSelector('.phoneblock .pb-enabled');
}

const block = () => desk.locator('.phoneblock');
const linkbar = (p) => p.evaluate(() => {
  const bar = document.getElementById('linkbar');
  return bar ? { hidden: bar.hidden, text: bar.textContent, bad: bar.classList.contains('bad') } : null;
});
const authText = (p) => p.evaluate(() => {
  const auth = document.getElementById('linkauth');
  return auth && !auth.hidden ? auth.querySelector('p')?.textContent ?? '' : null;
});

async function openPhone(url) {
  const page = await phones.newPage();
  const errors = watchConsole(page);
  await page.goto(url);
  await page.waitForSelector('#tabbar', { timeout: 10000 });
  phonePages.push({ page, errors });
  return page;
}

const SECURITY = ['Content-Type', 'Cache-Control', 'X-Content-Type-Options', 'Content-Security-Policy', 'X-Frame-Options', 'Referrer-Policy'];

const tests = [
  [
    'Settings → Phone access: a port below 1024 sends nothing, a free port and the tick switch the server on',
    async () => {
      context = await launchBrowser(join(work, 'browser'));
      ({ page: desk, errors: deskErrors } = await openAt(context, (await app.address(1)).url, { width: 1280, height: 860 }));
      await desk.waitForSelector('#tabbar', { timeout: 10000 });
      equal((await invoke(desk, 'add_symbol', { symbol: 'BTCUSDT' })).ok?.symbol, 'BTCUSDT', 'add_symbol');
      await openPhoneAccess();
      check((await block().textContent()).includes('Off. When on, this app also serves itself'), 'the off text');
      await desk.fill('.phoneblock .pb-port', '80');
      await desk.dispatchEvent('.phoneblock .pb-port', 'change');
      await desk.waitForTimeout(300);
      equal((await invoke(desk, 'remote_status', {})).ok.port, 8787, 'port 80 was not sent');
      port = await freePort();
      await desk.fill('.phoneblock .pb-port', String(port));
      await desk.dispatchEvent('.phoneblock .pb-port', 'change');
      await eventually(async () => (await invoke(desk, 'remote_status', {})).ok.port === port, 'the new port stored');
      await desk.check('.phoneblock .pb-enabled');
      await desk.waitForSelector('.phoneblock .qr svg path');
      const status = (await invoke(desk, 'remote_status', {})).ok;
      equal([status.enabled, status.running, status.port], [true, true, port], 'status after');
      address = `http://127.0.0.1:${port}/#t=${status.token}`;
      equal(await desk.inputValue('.phoneblock .pb-url'), address, 'the address shown');
      const text = await block().textContent();
      check(text.includes('0 devices connected.'), 'no device yet');
      check(text.includes('This address is plain HTTP on your local network'), 'the LAN warning');
      check(text.includes(`Listening on 127.0.0.1, port ${port}. The address is set by TARNWICK_REMOTE_BIND, so "Tailscale only" is not in force.`), 'what really listens');
      check(!app.stderr.includes(status.token), 'the access code is not logged');
      await shot(desk, 'remote-phone-access.png');
    },
  ],
  [
    'the served page carries its headers; unsafe paths and other methods are refused',
    async () => {
      const page = await fetchRaw('/');
      equal(page.status, 200, 'status of /');
      equal(page.headers.map(([k]) => k).filter((k) => SECURITY.includes(k)), SECURITY, 'header order');
      const value = (name) => page.headers.find(([k]) => k === name)[1];
      equal(value('Content-Type'), 'text/html; charset=utf-8', 'type');
      equal(value('Cache-Control'), 'no-cache', 'cache');
      check(value('Content-Security-Policy').includes("img-src 'self' data: blob: https://assets.coingecko.com;"), 'icon host in the policy');
      check(value('Content-Security-Policy').endsWith("frame-ancestors 'none'"), 'policy ends with frame-ancestors');
      check(!page.body.includes('/__tw/bridge.js'), 'the page has no browser-shell bridge');
      const style = await fetchRaw('//style.css');
      equal([style.status, style.headers.find(([k]) => k === 'Content-Type')[1]], [200, 'text/css'], 'style sheet');
      for (const [path, method, status] of [['/a%5Cb', 'GET', 400], ['/%2e%2e/index.html', 'GET', 400], ['/', 'POST', 405]]) {
        const got = await fetchRaw(path, method);
        equal(got.status, status, `${method} ${path}`);
        check(!got.headers.some(([k]) => k === 'Content-Security-Policy' || k === 'Cache-Control'), `no page headers on ${path}`);
      }
    },
  ],
  [
    'a phone opens the shown address: the code is kept, the fragment goes, it signs in and gets live flow events',
    async () => {
      phones = await launchBrowser(join(work, 'phones'), { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
      const phone = await openPhone(address);
      await eventually(async () => (await linkbar(phone))?.hidden === true, 'the bar hidden once online');
      equal(await phone.evaluate(() => location.hash), '', 'the fragment is gone');
      equal(await phone.evaluate(() => localStorage.getItem('tw:token')), address.split('#t=')[1], 'tw:token');
      equal(await invoke(phone, 'watchlist', {}), { ok: ['BTCUSDT'] }, 'the watchlist through the phone');
      const view = { symbol: 'BTCUSDT', tf_min: 1, group: 1, mask: 65535 };
      await phone.evaluate(async (v) => {
        const { backendApi } = await import('/main.js');
        window.__flows = [];
        await backendApi.listen('flow', (p) => {
          if (p.symbol === v.symbol && p.tf_min === v.tf_min && p.mask === v.mask) window.__flows.push(p);
        });
      }, view);
      equal(await invoke(phone, 'set_view', { view }), { ok: null }, 'the phone\'s own set_view');
      equal(await invoke(phone, 'kv_get', { key: 'remote' }), { err: 'key not allowed remotely' }, 'the settings record');
      equal(await invoke(phone, 'remote_new_token', {}), { err: "unknown command 'remote_new_token'" }, 'a desktop command');
      // What a phone learns of the computer's folders: the exported files' names and texts, not their paths.
      for (const cmd of ['bt_export_csv', 'bt_export_review']) {
        const onDesk = (await invoke(desk, cmd, {})).ok;
        const onPhone = (await invoke(phone, cmd, {})).ok;
        check(Array.isArray(onDesk) && onDesk.every((p) => p.startsWith(`${downloads}/`)), `${cmd} on the desk: ${onDesk}`);
        check(
          Array.isArray(onPhone) && onPhone.length === 2 &&
            onPhone.every((f) => !f.name.includes('/') && existsSync(join(downloads, f.name)) && f.text === readFileSync(join(downloads, f.name), 'utf8')),
          `${cmd} on a phone: ${JSON.stringify(onPhone).slice(0, 300)}`,
        );
      }
      // A call the phone's socket cannot read is answered, not left waiting.
      const deep = await phone.evaluate(async () => {
        const { backendApi } = await import('/main.js');
        let v = [];
        for (let i = 0; i < 5000; i++) v = [v];
        const bad = async (args) => backendApi.invoke('ping', args).then((ok) => ({ ok }), (err) => ({ err: String(err) }));
        return [await bad({ x: v }), await bad({ s: '\ud800' })];
      });
      equal(deep[0], { err: 'request nested too deeply (more than 512 levels)' }, 'a call nested 5,000 deep');
      check(deep[1].err?.startsWith('malformed request: ') && deep[1].err.includes('surrogate'), `a lone surrogate: ${JSON.stringify(deep[1])}`);
      await fake.order('wait_stream aggTrade 1');
      // A trade sent before the stream's subscription took hold is not seen: keep trading until the
      // phone has its flow events, however long the connection took on a loaded machine.
      let sentAt = 0;
      await eventually(async () => {
        if ((await phone.evaluate(() => window.__flows.reduce((a, f) => a + f.n, 0))) >= 2) return true;
        if (Date.now() - sentAt > 1000) {
          for (const price of [65000.5, 65001]) await fake.order(`trade BTCUSDT ${nextId++} ${price} 0.5 ${Date.now()} 0`);
          sentAt = Date.now();
        }
        return false;
      }, 'flow events on the phone', 5000);
      await shot(phone, 'remote-phone.png');
    },
  ],
  [
    "a trainer export on a phone downloads the files to the phone and names them",
    async () => {
      const page = await openPhone(address.split('#')[0]);
      await eventually(async () => (await linkbar(page))?.hidden === true, 'the phone online (stored code)');
      await page.locator('.tb-add').click();
      await page.locator('.choice[data-kind="backtest"]').click();
      await page.locator('.tr-page').waitFor();
      // The panel buttons would only leave the trainer: the bar gives its height to the page, and
      // the tab strip leads back.
      await page.locator('#mnav').waitFor({ state: 'hidden' });
      await shot(page, 'remote-phone-trainer.png');
      await page.locator('#tabbar .tab').filter({ hasNotText: 'Backtest' }).first().click();
      await page.locator('#mnav .mnav-btn').first().waitFor();
      await page.locator('#tabbar .tab', { hasText: 'Backtest' }).first().click();
      await page.locator('.tr-page').waitFor();
      await page.locator('#mnav').waitFor({ state: 'hidden' });
      await page.click('.tr-statsbtn');
      await page.locator('.tr-stats').waitFor();
      const downloaded = [];
      const onDownload = (d) => downloaded.push(d);
      page.on('download', onDownload);
      await page.click('.ts-csv');
      await page.locator('.tr-stats').waitFor({ state: 'detached' });
      const lines = await eventually(async () => {
        const text = await page.locator('.tr-notice').textContent();
        return text.startsWith('Exported') ? text.split('\n') : null;
      }, 'the export notice');
      equal(lines[0], "Exported to this phone's downloads (a copy is in the computer's Downloads folder):", 'the head line');
      equal(lines.length, 3, 'two files');
      for (const name of lines.slice(1)) check(/^tarnwick-(trades|sessions)-\d{8}-\d{6}\.csv$/.test(name) && existsSync(join(downloads, name)), `a file name: ${name}`);
      await eventually(async () => downloaded.length === 2, 'two downloads on the phone');
      page.off('download', onDownload);
      equal(downloaded.map((d) => d.suggestedFilename()).sort(), lines.slice(1).sort(), 'the phone downloaded the named files');
      for (const d of downloaded) equal(readFileSync(await d.path(), 'utf8'), readFileSync(join(downloads, d.suggestedFilename()), 'utf8'), `the text of ${d.suggestedFilename()}`);
      await shot(page, 'remote-phone-trainer-export.png');
      await page.close();
      phonePages.pop();
    },
  ],
  [
    'two phones are counted; a page of another origin never connects',
    async () => {
      const second = await openPhone(address.split('#')[0]);
      await eventually(async () => (await linkbar(second))?.hidden === true, 'the second phone online (stored code)');
      await openPhoneAccess();
      await eventually(async () => (await block().textContent()).includes('2 devices connected.'), '2 devices connected.', 5000);
      // A page of another site (another port is another origin) opens /ws with the code itself.
      const other = http.createServer((req, res) => res.end('<!doctype html><title>other</title>'));
      await new Promise((r) => other.listen(0, '127.0.0.1', r));
      const page = await phones.newPage();
      await page.goto(`http://127.0.0.1:${other.address().port}/`);
      const foreign = await page.evaluate(([p, code]) => new Promise((resolveOpen) => {
        const ws = new WebSocket(`ws://127.0.0.1:${p}/ws`);
        ws.onopen = () => {
          ws.send(JSON.stringify({ auth: code }));
          resolveOpen('opened');
        };
        ws.onclose = () => resolveOpen('closed');
      }), [port, address.split('#t=')[1]]);
      equal(foreign, 'closed', 'a socket from another origin');
      await page.close();
      other.close();
      equal((await upgrade({ Host: `evil.example:${port}` })).status, 403, 'a rebound host name');
      equal((await upgrade({ Origin: 'http://evil.example' })).status, 403, 'another site\'s origin');
      equal((await invoke(desk, 'remote_status', {})).ok.clients, 2, 'still two');
    },
  ],
  [
    'one address holding slow connections keeps no one out: a phone loads the page, signs in and works',
    async () => {
      // 70 connections from 127.0.0.2 that each send a header slowly and never finish it, reopened
      // as soon as the server drops them: more than all the server's slots for connections that
      // have not signed in.
      const flood = new Set();
      let flooding = true;
      let opened = 0;
      const open = () => {
        if (!flooding) return;
        opened++;
        const socket = net.connect({ host: '127.0.0.1', port, localAddress: '127.0.0.2' });
        flood.add(socket);
        socket.on('connect', () => socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: '));
        const drip = setInterval(() => socket.writable && socket.write('x'), 500);
        socket.on('error', () => {});
        socket.on('close', () => {
          clearInterval(drip);
          flood.delete(socket);
          setTimeout(open, 100);  // pacing of the load only; nothing waits on it
        });
      };
      for (let i = 0; i < 70; i++) open();
      try {
        await eventually(async () => opened >= 140, 'the flood reopening dropped connections', 10000);
        const before = (await invoke(desk, 'remote_status', {})).ok.clients;
        const page = await openPhone(address);
        await eventually(async () => (await linkbar(page))?.hidden === true, 'the phone online during the flood', 15000);
        equal(await invoke(page, 'watchlist', {}), { ok: ['BTCUSDT'] }, 'the watchlist during the flood');
        // The document reader's folder reaches a phone relative to the data folder only.
        const deskFolder = (await invoke(desk, 'feeds_unlock_docs_get', {})).ok?.folder;
        const phoneFolder = (await invoke(page, 'feeds_unlock_docs_get', {})).ok?.folder;
        check(typeof deskFolder === 'string' && deskFolder.startsWith('/'), `the desk's folder ${deskFolder}`);
        check(typeof phoneFolder === 'string' && !phoneFolder.startsWith('/') && deskFolder.endsWith(`/${phoneFolder}`), `the phone's folder ${phoneFolder}`);
        equal((await fetchRaw('/')).status, 200, 'a page load from another address');
        equal((await invoke(desk, 'remote_status', {})).ok.clients, before + 1, 'the phone counted');
        await shot(page, 'remote-phone-during-flood.png');
        await page.close();
        phonePages.pop();
      } finally {
        flooding = false;
        for (const socket of flood) socket.destroy();
      }
      await eventually(async () => (await invoke(desk, 'remote_status', {})).ok.clients === 2, 'back to two phones');
      // What the server did to one address reaches the day log as a few lines a minute, not one per
      // connection.
      const log = dayLog();
      const lines = log.split('\n').filter((l) => l.includes('tarnwick::remote') && l.includes('127.0.0.2'));
      check(lines.length >= 1 && lines.length <= 12, `refusal lines in the day log: ${lines.length}`);
    },
  ],
  [
    'a new access code signs the phones out: the bar says so, then the code screen refuses the old code',
    async () => {
      const [phone] = phonePages.map((p) => p.page);
      // The lost bar shows for the half second before the first retry: watch for it from the start.
      await phone.evaluate(() => {
        window.__bars = [];
        const bar = document.getElementById('linkbar');
        new MutationObserver(() => window.__bars.push([bar.hidden, bar.textContent, bar.classList.contains('bad')]))
          .observe(bar, { attributes: true, childList: true, characterData: true, subtree: true });
      });
      await desk.click('.phoneblock button:has-text("New access code")');
      await eventually(async () => (await phone.evaluate(() => window.__bars))
        .some(([hidden, text, bad]) => !hidden && text === 'Connection lost — retrying…' && bad), 'the lost bar', 5000);
      await eventually(async () => (await desk.locator('#toast-root .toast').allTextContents()).includes('New access code: every connected phone was signed out'), 'the toast');
      // The two pages share one storage: whichever retries first is refused and drops the code, and the
      // other then finds no code and asks for one.
      const texts = async () => Promise.all(phonePages.map(({ page }) => authText(page)));
      await eventually(async () => (await texts()).includes('That code was not accepted.'), 'the refused screen', 15000);
      equal(await phone.evaluate(() => localStorage.getItem('tw:token')), null, 'the refused code is gone');
      await eventually(async () => (await texts()).every((t) => t !== null), 'both pages ask for a code', 15000);
      const refused = (await texts()).indexOf('That code was not accepted.');
      await shot(phonePages[refused].page, 'remote-phone-refused.png');
      await eventually(async () => (await invoke(desk, 'remote_status', {})).ok.clients === 0, 'no client left');
    },
  ],
  [
    'a wrong code typed on the phone is refused, and the address is then locked out for a while',
    async () => {
      const [phone] = phonePages.map((p) => p.page);
      await phone.fill('#linkauth input', 'not-the-code');
      await phone.click('#linkauth button:has-text("Connect")');
      equal(await phone.evaluate(() => localStorage.getItem('tw:token')), 'not-the-code', 'the typed code is tried');
      await eventually(async () => (await phone.evaluate(() => localStorage.getItem('tw:token'))) === null, 'the typed code refused', 8000);
      // The first lock-out lasts a second from the refusal: ask at once, before the slower checks.
      const locked = await upgrade();
      equal(locked.status, 429, 'an upgrade while locked out');
      check(Number(locked.retryAfter) >= 1, `Retry-After ${locked.retryAfter}`);
      equal(await authText(phone), 'That code was not accepted.', 'the screen after the typed code');
      await shot(phone, 'remote-phone-code-screen.png');
      for (const { errors } of phonePages) check(errors.every((e) => !e.includes('Uncaught')), `phone errors ${errors}`);
      equal(deskErrors, [], 'console errors');
    },
  ],
];

const started = Date.now();
const { passed, failed } = await runTests(tests, () => true, async () => {
  if (desk) await desk.screenshot({ path: join(shots, 'remote-failure.png') }).catch(() => {});
});
if (phones) await phones.close().catch(() => {});
await finishMarketRun('remote', { started, passed, failed, context, app, fake, work });
