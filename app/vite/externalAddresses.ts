// The page runs without any network: no file it is built from may hold an address it could fetch.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';

/**
 * Addresses that are names or texts, never fetched: XML namespace names, and links the libraries
 * only print in messages or comments. Each is matched whole, so a new address fails the build.
 */
export const INERT_ADDRESSES: ReadonlySet<string> = new Set([
  'http://www.w3.org/2000/svg',
  'http://www.w3.org/1999/xhtml',
  'http://www.w3.org/1999/xlink',
  'http://www.w3.org/1998/Math/MathML',
  'http://www.w3.org/XML/1998/namespace',
  'http://www.w3.org/2000/xmlns/',
  'https://react.dev/errors/',
  'https://mantine.dev/theming/colors/#primary-color',
  'https://github.com/suren-atoyan/monaco-loader#config',
  'https://github.com/microsoft/vscode/blob/main/LICENSE.txt',
  'https://github.com/microsoft/vscode/issues/new',
  'https://github.com/microsoft/vscode/issues/103170',
  'https://github.com/microsoft/monaco-editor#faq',
  'https://github.com/markedjs/marked.',
  'https://microsoft.com',
  'https://code.visualstudio.com/docs/editor/codebasics#_multicursor-modifier',
  'https://code.visualstudio.com/docs/editor/codebasics#_find-and-replace',
]);

const ADDRESS =
  /\b(?:https?|wss?|ftp):\/\/[^\s"'`()<>\\[\]{}]+|["'`(]\/\/[a-z0-9-]+(?:\.[a-z0-9-]+)+\b[^\s"'`()<>]*/gi;

/** The addresses in a text that are not inert, in order of appearance. */
export function externalAddresses(text: string): string[] {
  const found: string[] = [];
  for (const [match] of text.matchAll(ADDRESS)) {
    const address = /^["'`(]/.test(match) ? match.slice(1) : match;
    if (!INERT_ADDRESSES.has(address)) found.push(address);
  }
  return found;
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name));
}

/** "file: address" for every external address in the files under `dir`. */
export function externalAddressesIn(dir: string): string[] {
  const problems: string[] = [];
  for (const file of filesUnder(dir)) {
    for (const address of new Set(externalAddresses(readFileSync(file, 'latin1')))) {
      problems.push(`${relative(dir, file)}: ${address}`);
    }
  }
  return problems;
}
