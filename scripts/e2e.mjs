// Runs the end-to-end files several at a time and prints each file's output whole, as one block, when
// it ends, so the outputs of files running side by side never interleave. Every file starts its own
// application, fake venue process and browser on a data folder and ports of its own, so any number
// can run at once; the limit is the machine.
//
//   node scripts/e2e.mjs [--jobs N] [--times FILE] [file.mjs ...]
//
// Without files: every tests/e2e/*.mjs but lib.mjs. --jobs (or E2E_JOBS, else one per two of JOBS or
// of the cores: a file keeps about two busy) caps how many run at once. --times names a file that
// keeps each file's last duration: the longest start first, so a long file does not start last and
// end the run alone (without it, or for a file not in it, the larger file counts as the longer).
// Exits 1 when any file failed, after all have run, and names the failed files last.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

function parseArgs(argv) {
  const cores = Number(process.env.JOBS) || availableParallelism();
  const args = { jobs: Number(process.env.E2E_JOBS) || Math.max(1, Math.ceil(cores / 2)), times: null, files: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--jobs') args.jobs = Number(argv[++i]);
    else if (argv[i] === '--times') args.times = argv[++i];
    else args.files.push(resolve(argv[i]));
  }
  if (!Number.isInteger(args.jobs) || args.jobs < 1) {
    console.error('e2e: --jobs wants a whole number of 1 or more');
    process.exit(2);
  }
  if (!args.files.length) {
    const dir = join(root, 'tests', 'e2e');
    args.files = readdirSync(dir)
      .filter((f) => f.endsWith('.mjs') && f !== 'lib.mjs')
      .map((f) => join(dir, f));
  }
  return args;
}

function readTimes(path) {
  if (!path || !existsSync(path)) return {};
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return {};
  }
}

// One file in a child node process; stdout and stderr go into one buffer in the order they come.
function runFile(file) {
  return new Promise((done) => {
    const started = Date.now();
    const chunks = [];
    const child = spawn(process.execPath, [file], { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(child);
    child.stdout.on('data', (d) => chunks.push(d));
    child.stderr.on('data', (d) => chunks.push(d));
    child.on('close', (code, signal) => {
      running.delete(child);
      done({ file, code, signal, output: Buffer.concat(chunks).toString(), seconds: (Date.now() - started) / 1000 });
    });
  });
}

const running = new Set();
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    for (const child of running) child.kill('SIGTERM');
    process.exit(1);
  });
}

const args = parseArgs(process.argv.slice(2));
const times = readTimes(args.times);
const key = (file) => relative(root, file);
const expected = (file) => times[key(file)] ?? statSync(file).size / 1000;
const queue = [...args.files].sort((a, b) => expected(b) - expected(a));

const started = Date.now();
const failed = [];
async function worker() {
  for (let file = queue.shift(); file; file = queue.shift()) {
    const r = await runFile(file);
    const ok = r.code === 0;
    if (!ok) failed.push(key(file));
    else times[key(file)] = Math.round(r.seconds * 10) / 10;
    const status = ok ? 'ok' : r.signal ? `failed (${r.signal})` : `failed (status ${r.code})`;
    process.stdout.write(`=== ${key(file)}: ${status}, ${r.seconds.toFixed(1)} s\n${r.output}${r.output.endsWith('\n') || !r.output ? '' : '\n'}`);
  }
}
await Promise.all(Array.from({ length: Math.min(args.jobs, queue.length) }, worker));

if (args.times) writeFileSync(args.times, `${JSON.stringify(times, null, 1)}\n`);
const total = args.files.length;
console.log(`e2e: ${total - failed.length} of ${total} files passed in ${((Date.now() - started) / 1000).toFixed(1)} s, ${args.jobs} at a time`);
if (failed.length) {
  console.log(`e2e: failed: ${failed.join(' ')}`);
  process.exit(1);
}
