// Serves the code editor from the program's own files: the build output gets only the editor files a
// SQL editor requests, the dev server serves the same files, the loader binding's default address
// (a CDN) is replaced by the local one, and the build fails when any external address is left.
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, posix, resolve } from 'node:path';
import type { Plugin } from 'vite';
import { sqlEditorFiles } from './editorFiles.ts';
import { externalAddressesIn } from './externalAddresses.ts';

const require = createRequire(import.meta.url);

/** The editor distribution's `vs` folder in the installed package. */
export function editorVsDir(): string {
  return join(dirname(require.resolve('monaco-editor/package.json')), 'min', 'vs');
}

const CONTENT_TYPES: Record<string, string> = {
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

// The loader binding keeps its default `vs` address in one small module.
const LOADER_CONFIG_MODULE = /@monaco-editor[\\/]loader[\\/]lib[\\/]es[\\/]config[\\/]index\.js$/;

/**
 * `publicPath` is where the page finds the editor's `vs` folder (for example "/monaco/vs"); the
 * page configures the loader binding with the same path.
 */
export function editorEmbed(publicPath: string): Plugin[] {
  const vsDir = editorVsDir();
  const files = sqlEditorFiles(vsDir);
  const served = new Set(files);
  let outDir = 'dist';

  const build: Plugin = {
    name: 'sondrel-editor-embed',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    transform(code, id) {
      if (!LOADER_CONFIG_MODULE.test(id)) return null;
      const replaced = code.replace(
        /(vs:\s*)(['"])https?:\/\/[^'"]*\2/,
        `$1${JSON.stringify(publicPath)}`,
      );
      if (replaced === code) this.error('the loader binding no longer has its default vs address');
      return { code: replaced, map: null };
    },
    writeBundle() {
      const target = join(outDir, publicPath);
      for (const file of files) {
        mkdirSync(dirname(join(target, file)), { recursive: true });
        copyFileSync(join(vsDir, file), join(target, file));
      }
    },
    closeBundle() {
      const problems = externalAddressesIn(outDir);
      if (problems.length > 0) {
        this.error(`external addresses in the build output:\n  ${problems.join('\n  ')}`);
      }
    },
  };

  const dev: Plugin = {
    name: 'sondrel-editor-embed-dev',
    apply: 'serve',
    configureServer(server) {
      server.middlewares.use(publicPath, (req, res) => {
        const file = posix.normalize(decodeURIComponent((req.url ?? '').split('?')[0])).slice(1);
        // A file the build leaves out is missing here too, so dev shows the same failures.
        if (!served.has(file)) {
          res.statusCode = 404;
          res.end();
          return;
        }
        res.setHeader('Content-Type', CONTENT_TYPES[posix.extname(file)] ?? 'text/plain');
        res.end(readFileSync(join(vsDir, file)));
      });
    },
  };

  return [build, dev];
}
