import { loader, type Monaco } from '@monaco-editor/react';
import { EDITOR_VS_PATH } from './editorPath';

// Runs when this module is first imported, so before any editor mounts: the binding's default
// address is a CDN, and the page has no network.
loader.config({ paths: { vs: EDITOR_VS_PATH } });

let preloading = false;

/**
 * The library's first editor sets up its services, theme, SQL tokens and worker, which costs about
 * as much again as loading it: one editor made and dropped off screen takes that cost ahead.
 */
function warmUp(monaco: Monaco) {
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:-10000px;top:0;width:400px;height:100px;';
  document.body.appendChild(host);
  const warm = monaco.editor.create(host, {
    language: 'sql',
    value: 'SELECT 1',
    minimap: { enabled: false },
  });
  requestAnimationFrame(() => {
    const model = warm.getModel();
    warm.dispose();
    model?.dispose();
    host.remove();
  });
}

/**
 * Starts loading the editor library once per page: a few megabytes of script take seconds to
 * load and compile, which a first query tab would otherwise wait for.
 */
export function preloadEditor() {
  if (preloading) return;
  preloading = true;
  loader
    .init()
    .then(warmUp)
    .catch((error: unknown) => {
      preloading = false;
      console.warn('[QueryEditor] Editor preload failed:', error);
    });
}
