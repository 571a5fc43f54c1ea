/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { EDITOR_VS_PATH } from './src/components/QueryEditor/editorPath.ts';
import { editorEmbed } from './vite/editorEmbed.ts';
import { mantineStyles } from './vite/mantineStyles.ts';

export default defineConfig({
  plugins: [react(), editorEmbed(EDITOR_VS_PATH), mantineStyles()],
  // The native host serves dist/ at the root of its private scheme.
  base: '/',
  server: { port: 1421, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The host embeds whatever dist/ holds, the views' chunks included.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 100_000,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'vite/**/*.test.ts'],
    css: false,
    pool: 'threads',
    // The machine is shared with other builds: a slow moment must not fail a rendering test.
    testTimeout: 20_000,
  },
});
