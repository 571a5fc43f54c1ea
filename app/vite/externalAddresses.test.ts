// @vitest-environment node
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { externalAddresses, externalAddressesIn } from './externalAddresses.ts';

describe('externalAddresses', () => {
  it.each([
    [
      "paths:{vs:'https://cdn.jsdelivr.net/npm/monaco-editor@0.55.1/min/vs'}",
      ['https://cdn.jsdelivr.net/npm/monaco-editor@0.55.1/min/vs'],
    ],
    ['src="//unpkg.com/x.js"', ['//unpkg.com/x.js']],
    ['new WebSocket(`wss://example.org/live`)', ['wss://example.org/live']],
    ['createElementNS("http://www.w3.org/2000/svg","g")', []],
    ['url("https://react.dev/errors/"+e)', []],
    ['// a comment, then "/monaco/vs/loader.js"', []],
  ])('%s', (text, expected) => {
    expect(externalAddresses(text)).toEqual(expected);
  });

  it('names each file under a folder with its addresses', () => {
    const dir = mkdtempSync(join(tmpdir(), 'addresses-'));
    mkdirSync(join(dir, 'assets'));
    writeFileSync(join(dir, 'index.html'), '<script src="/assets/a.js"></script>');
    writeFileSync(
      join(dir, 'assets', 'a.js'),
      'fetch("https://api.example.com/x");fetch("https://api.example.com/x")',
    );
    expect(externalAddressesIn(dir)).toEqual(['assets/a.js: https://api.example.com/x']);
  });
});
