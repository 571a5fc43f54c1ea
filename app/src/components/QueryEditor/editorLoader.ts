import { loader } from '@monaco-editor/react';
import { EDITOR_VS_PATH } from './editorPath';

// Runs when this module is first imported, so before any editor mounts: the binding's default
// address is a CDN, and the page has no network.
loader.config({ paths: { vs: EDITOR_VS_PATH } });
