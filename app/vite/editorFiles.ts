// Which files of the code editor's minified distribution a SQL editor requests, worked out from the
// distribution itself so that the hashed chunk names of a new editor version need no edit here.
import { existsSync, readFileSync } from 'node:fs';
import { posix } from 'node:path';

/** The module the page requires, relative to the distribution's `vs` folder. */
const MAIN_MODULE = 'editor/editor.main';
/** The only editor language the page uses. */
const LANGUAGE = 'sql';

function read(vsDir: string, file: string): string {
  const path = posix.join(vsDir, file);
  if (!existsSync(path)) throw new Error(`code editor file missing: ${path}`);
  return readFileSync(path, 'utf8');
}

/** The dependency list of the first AMD `define` in a module's text. */
export function amdDependencies(text: string): string[] {
  const match = /define\(\s*"[^"]*"\s*,\s*\[([^\]]*)\]/.exec(text);
  if (!match) return [];
  return [...match[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
}

/**
 * The file of an AMD dependency of `from` (both relative to `vs`), or nothing for the loader's own
 * pseudo-modules. A loader plug-in ("x!") is a module of its own.
 */
export function dependencyFile(from: string, dependency: string): string | undefined {
  const name = dependency.endsWith('!') ? dependency.slice(0, -1) : dependency;
  if (name === 'require' || name === 'exports' || name === 'module') return undefined;
  const path = name.startsWith('.')
    ? posix.join(posix.dirname(from), name)
    : name.replace(/^vs\//, '');
  return `${path}.js`;
}

/** The chunk that the basic-languages table loads for one language id. */
export function languageChunk(contribution: string, language: string): string {
  const entry = new RegExp(`id:"${language}"[^}]*?\\(\\["([^"]+)"\\]`).exec(contribution);
  if (!entry) throw new Error(`code editor: no loader for the language "${language}"`);
  return entry[1];
}

/** The generic editor worker, the only worker a SQL editor starts. */
export function editorWorker(main: string): string {
  const worker = /toUrl\("\.\.\/(assets\/editor\.worker-[^"]+\.js)"\)/.exec(main);
  if (!worker) throw new Error('code editor: generic editor worker not found');
  return worker[1];
}

/**
 * Every file under `vs` that the loader fetches for a SQL editor: the AMD loader, the main module
 * with everything it requires, its style sheet, the SQL tokens and the generic worker. The other
 * language services, their workers and the translations are never requested and are left out.
 */
export function sqlEditorFiles(vsDir: string): string[] {
  const files = new Set<string>(['loader.js', `${MAIN_MODULE}.css`]);
  const pending = [`${MAIN_MODULE}.js`];
  while (pending.length > 0) {
    const file = pending.pop()!;
    if (files.has(file)) continue;
    files.add(file);
    for (const dependency of amdDependencies(read(vsDir, file))) {
      const next = dependencyFile(file, dependency);
      if (next && !files.has(next)) pending.push(next);
    }
  }
  const languages = 'basic-languages/monaco.contribution.js';
  if (!files.has(languages)) throw new Error(`code editor: ${languages} is no longer required`);
  files.add(dependencyFile(languages, languageChunk(read(vsDir, languages), LANGUAGE))!);
  files.add(editorWorker(read(vsDir, `${MAIN_MODULE}.js`)));
  for (const file of files) read(vsDir, file);
  return [...files].sort();
}
