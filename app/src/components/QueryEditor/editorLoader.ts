import { loader } from '@monaco-editor/react';
import { EDITOR_VS_PATH } from './editorPath';

// Runs when this module is first imported, so before any editor mounts: the binding's default
// address is a CDN, and the page has no network.
loader.config({ paths: { vs: EDITOR_VS_PATH } });

let preloading = false;

/**
 * Starts loading the editor library once per page: a few megabytes of script take seconds to
 * load and compile, which a first query tab would otherwise wait for.
 */
export function preloadEditor() {
  if (preloading) return;
  preloading = true;
  loader.init().catch((error: unknown) => {
    preloading = false;
    console.warn('[QueryEditor] Editor preload failed:', error);
  });
}
