// What the end-to-end runners share: the application under test as a child process, the browser, and
// small assertion and polling helpers.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { once } from 'node:events';
import { join, resolve, dirname } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const { chromium } = createRequire(join(root, 'web', 'package.json'))('playwright-core');

export function childEnv() {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

export const ADDRESS = /^Tarnwick page: (http:\/\/127\.0\.0\.1:(\d+)\/\?s=([0-9a-f]{64}))$/;

// The application under test, with what it printed so far.
export class App {
  constructor(bin, dataDir, extraEnv = {}) {
    this.bin = bin;
    this.dataDir = dataDir;
    this.extraEnv = extraEnv;
    this.stdout = '';
    this.stderr = '';
    this.waiters = new Set();
    this.proc = spawn(bin, [], {
      // No display for the child: it must take the browser shell and print its page address.
      // Every outside service refuses unless the caller points it at a fake: a test never leaves loopback.
      env: { ...childEnv(), TARNWICK_ENDPOINTS: '{"*":"127.0.0.1:1"}', ...extraEnv, TARNWICK_DATA_DIR: dataDir, TARNWICK_LOG: extraEnv.TARNWICK_LOG ?? 'info', TARNWICK_LOG_STYLE: 'never' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.exited = once(this.proc, 'exit');
    this.proc.stdout.on('data', (d) => this.#got('stdout', d));
    this.proc.stderr.on('data', (d) => this.#got('stderr', d));
    this.proc.on('exit', () => this.#got('stdout', ''));
  }

  #got(stream, data) {
    this[stream] += data.toString();
    for (const w of this.waiters) w();
  }

  // Resolves with test()'s first truthy answer; fails after ms (20 s by default, as eventually's least).
  until(test, what, ms = 20000) {
    return new Promise((resolveWait, reject) => {
      const check = () => {
        const value = test();
        if (value) {
          clearTimeout(timer);
          this.waiters.delete(check);
          resolveWait(value);
        } else if (this.proc.exitCode !== null) {
          clearTimeout(timer);
          this.waiters.delete(check);
          reject(new Error(`the application ended (status ${this.proc.exitCode}) while waiting for ${what}`));
        }
      };
      const timer = setTimeout(() => {
        this.waiters.delete(check);
        reject(new Error(`timed out waiting for ${what}`));
      }, ms);
      this.waiters.add(check);
      check();
    });
  }

  // The nth page address printed (a restart prints a new one). A sanitized program starting beside
  // other files' programs and browsers on a busy machine can take ten seconds and more to print it.
  address(nth = 1) {
    return this.until(() => {
      const found = this.stdout
        .split('\n')
        .map((line) => ADDRESS.exec(line))
        .filter(Boolean);
      return found.length >= nth ? { url: found[nth - 1][1], port: Number(found[nth - 1][2]) } : null;
    }, `page address #${nth}`, 60000);
  }

  stderrHas(text) {
    return this.until(() => this.stderr.includes(text), JSON.stringify(text));
  }

  async stop() {
    if (this.proc.exitCode === null) this.proc.kill('SIGTERM');
    const [code, signal] = await this.exited;
    return { code, signal };
  }

  // Stops this copy, which must exit with status 0, and starts another on the same data folder.
  async restart() {
    equal((await this.stop()).code, 0, 'exit status');
    return new App(this.bin, this.dataDir, this.extraEnv);
  }
}


export function check(cond, message) {
  if (!cond) throw new Error(message);
}

export function equal(got, want, what) {
  if (JSON.stringify(got) !== JSON.stringify(want))
    throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}

// Calls a command through the page's backendApi; resolves with {ok} or {err}.
export function invoke(page, cmd, args) {
  return page.evaluate(
    async ([c, a]) => {
      const { backendApi } = await import('/main.js');
      try {
        return { ok: await backendApi.invoke(c, a) };
      } catch (e) {
        return { err: String(e) };
      }
    },
    [cmd, args],
  );
}

// Calls one backendApi wrapper by name (backendApi.cvd, backendApi.getStats, ...); resolves with {ok} or {err}.
export function callApi(page, name, ...args) {
  return page.evaluate(
    async ([n, a]) => {
      const { backendApi } = await import('/main.js');
      try {
        return { ok: await backendApi[n](...a) };
      } catch (e) {
        return { err: String(e) };
      }
    },
    [name, args],
  );
}

// True for an address on this machine; the browser of a test reaches nothing else.
export function isLoopback(url) {
  try {
    const { protocol, hostname } = new URL(url);
    if (protocol !== 'http:' && protocol !== 'https:' && protocol !== 'ws:' && protocol !== 'wss:') return true;
    return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
  } catch {
    return true;
  }
}

// The page's console errors, less the refused loads of outside addresses (project icons, say),
// which launchBrowser stops before they leave the machine.
export function watchConsole(page) {
  const errors = [];
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    if (m.text().startsWith('Failed to load resource') && !isLoopback(m.location()?.url ?? '')) return;
    errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  return errors;
}


// The folder the runners write their screenshots to (tests/e2e/out), made when missing.
export async function screenshotFolder() {
  const folder = join(here, 'out');
  await mkdir(folder, { recursive: true });
  return folder;
}

// The context's first page (a new one when it has none), sized to `viewport` when given, its console
// watched, at `url`. Answers the page and its console errors.
export async function openAt(context, url, viewport) {
  const page = context.pages()[0] ?? (await context.newPage());
  if (viewport) await page.setViewportSize(viewport);
  const errors = watchConsole(page);
  await page.goto(url);
  return { page, errors };
}

// Switches one study of the "Indicators" dialog on or off by its name, the dialog closed again.
export async function toggleStudy(page, name) {
  const dialog = page.locator('.modal:has(.ind-dlg)');
  await page.click('#topbar .tb-ind');
  await dialog.waitFor();
  await dialog.locator(`.ind-row[data-name="${name}"]`).click();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

// Resolves once fn() answers truthy; polls every 50 ms for at most ms, and never less than 20 s: the
// suite runs beside sanitized builds and other browsers, where a step that takes 100 ms alone can take
// several seconds, and a longer deadline only costs time when the condition never comes.
export async function eventually(fn, what, ms = 5000) {
  const end = Date.now() + Math.max(ms, 20000);
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}


// Debian's chromium, headless, with its own profile folder; `options` adds context options (a
// phone's viewport and touch, for instance). A request to any address off this machine is refused
// by the browser itself, before a name lookup.
export async function launchBrowser(profileDir, options = {}) {
  const context = await chromium.launchPersistentContext(profileDir, {
    ...options,
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  await context.route((url) => !isLoopback(url.href), (route) => route.abort('blockedbyclient'));
  return context;
}

// The fake venue process: one order per line on its standard input, one answer line per order.
export class FakeVenues {
  constructor(path, args = []) {
    this.proc = spawn(path, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    this.exited = once(this.proc, 'exit');
    this.lines = [];
    this.waiting = [];
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const w = this.waiting.shift();
      if (w) w(line);
      else this.lines.push(line);
    });
  }
  #next() {
    const line = this.lines.shift();
    return line !== undefined ? Promise.resolve(line) : new Promise((r) => this.waiting.push(r));
  }
  async endpoints() {
    const line = await this.#next();
    check(line.startsWith('endpoints '), `fake venues said ${line}`);
    return line.slice('endpoints '.length);
  }
  async order(text) {
    this.proc.stdin.write(`${text}\n`);
    const answer = await this.#next();
    check(answer.startsWith('ok'), `fake venues: ${text} -> ${answer}`);
    return answer;
  }
  async stop() {
    if (this.proc.exitCode === null) this.proc.kill('SIGTERM');
    await this.exited;
  }
}


// Whatever happens to a runner, the processes it started do not outlive it, nor does a hung run last
// longer than twice `seconds` (a file's time alone on the machine, with room): the files run side by
// side, each slowed by the others. `procs` answers the processes to kill at exit (they can change on a
// restart).
export function guardRun(label, seconds, procs) {
  process.on('exit', () => {
    for (const p of procs()) if (p && p.exitCode === null) p.kill('SIGKILL');
  });
  const limit = 2 * seconds;
  setTimeout(() => {
    console.log(`${label}: the run took longer than ${limit} s; stopping`);
    console.log(`${label}: 0 passed, 1 failed`);
    process.exit(1);
  }, limit * 1000).unref();
}

// Runs [name, fn] pairs in order. After a failure the rest is skipped when stopHere() says so (a run
// whose later tests build on the earlier ones). Answers the counts.
export async function runTests(tests, stopHere = () => true, onFail = async () => {}) {
  let passed = 0;
  let failed = 0;
  for (const [index, [name, run]] of tests.entries()) {
    try {
      await run();
      passed++;
      console.log(`ok - ${name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
      await onFail();
      if (stopHere()) {
        for (const [rest] of tests.slice(index + 1)) console.log(`skipped - ${rest}`);
        break;
      }
    }
  }
  return { passed, failed };
}

// The start of a run against the fake venues: the two programs named by TARNWICK_BIN and
// TARNWICK_FAKE_VENUES, a fresh work folder, the fake venue process and the endpoints that point
// the application at it. `fakeArgs` go to the fake venue process (`--trading okx,mexc`).
export async function startMarketRun(label, fakeArgs = []) {
  const bin = process.env.TARNWICK_BIN;
  const fakeBin = process.env.TARNWICK_FAKE_VENUES;
  for (const [name, path] of [['TARNWICK_BIN', bin], ['TARNWICK_FAKE_VENUES', fakeBin]]) {
    if (!path || !existsSync(path)) {
      console.error(`e2e ${label}: ${name} does not name a built program (${path ?? 'unset'})`);
      process.exit(2);
    }
  }
  const work = await mkdtemp(join(tmpdir(), `tw-e2e-${label}-`));
  const fake = new FakeVenues(fakeBin, fakeArgs);
  const env = { TARNWICK_ENDPOINTS: await fake.endpoints() };
  return { bin, work, dataDir: join(work, 'data'), fake, env };
}

// The end of such a run: everything stopped, the application's last words on a failure, the counts.
export async function finishMarketRun(label, { started, passed, failed, context, app, fake, work }) {
  if (context) await context.close().catch(() => {});
  await app.stop();
  await fake.stop();
  if (failed) console.log(`--- application standard error ---\n${app.stderr.slice(-8000)}`);
  await rm(work, { recursive: true, force: true });
  console.log(`e2e ${label} took ${((Date.now() - started) / 1000).toFixed(1)} s`);
  console.log(`e2e ${label}: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
