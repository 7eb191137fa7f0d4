// Builds the page into dist/: one script module, one style sheet, index.html and the wordmark font. The backend's
// build compiles whatever is in dist/ into the executable.
import { build } from 'esbuild';
import { copyFile, mkdir, rm } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(fileURLToPath(import.meta.url));
const dist = join(root, 'dist');

await rm(dist, { recursive: true, force: true });
await mkdir(dist, { recursive: true });
await build({
  entryPoints: [join(root, 'src', 'main.ts')],
  outfile: join(dist, 'main.js'),
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  logLevel: 'warning',
});
await copyFile(join(root, 'index.html'), join(dist, 'index.html'));
await copyFile(join(root, 'style.css'), join(dist, 'style.css'));

// The wordmark's font (SIL Open Font License, shipped beside it): only the weight and the Latin
// letters the word uses.
const fontFiles = join(root, 'node_modules', '@fontsource', 'unbounded');
await mkdir(join(dist, 'fonts'), { recursive: true });
await copyFile(
  join(fontFiles, 'files', 'unbounded-latin-800-normal.woff2'),
  join(dist, 'fonts', 'unbounded-latin-800-normal.woff2'),
);
await copyFile(join(fontFiles, 'LICENSE'), join(dist, 'fonts', 'unbounded-LICENSE.txt'));
