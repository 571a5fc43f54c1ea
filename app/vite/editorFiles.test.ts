// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { editorVsDir } from './editorEmbed.ts';
import { amdDependencies, dependencyFile, sqlEditorFiles } from './editorFiles.ts';

/** A file name without the content tag the editor's build gives its chunks. */
const untagged = (file: string) => file.replace(/-[A-Za-z0-9_-]{8}\.js$/, '.js');

describe('sqlEditorFiles', () => {
  it('picks the files a SQL editor requests from the installed editor, and nothing else', () => {
    const files = sqlEditorFiles(editorVsDir());
    expect(files.map(untagged)).toEqual([
      'assets/editor.worker.js',
      'basic-languages/monaco.contribution.js',
      'editor.api.js',
      'editor/editor.main.css',
      'editor/editor.main.js',
      'loader.js',
      'monaco.contribution.js',
      'monaco.contribution.js',
      'monaco.contribution.js',
      'monaco.contribution.js',
      'nls.messages-loader.js',
      'sql.js',
      'workers.js',
    ]);
  });

  it.each([
    ['editor/editor.main.js', '../editor.api-AbCdEf12', 'editor.api-AbCdEf12.js'],
    ['editor/editor.main.js', 'vs/nls.messages-loader!', 'nls.messages-loader.js'],
    ['monaco.contribution-X.js', './editor.api-AbCdEf12', 'editor.api-AbCdEf12.js'],
    ['editor/editor.main.js', 'exports', undefined],
    ['editor/editor.main.js', 'require', undefined],
  ])('resolves %s -> %s as %s', (from, dependency, file) => {
    expect(dependencyFile(from, dependency)).toBe(file);
  });

  it('reads the dependency list of an AMD module', () => {
    expect(amdDependencies('define("vs/a",["exports","./b-1"],(function(e,b){}))')).toEqual([
      'exports',
      './b-1',
    ]);
  });
});
