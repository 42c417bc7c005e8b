import { defineConfig } from 'vitest/config';

// The build is embedded into the zarn binary (scripts/embed_page.py), so it must not reference
// anything outside dist/ and must work from the window's custom scheme as well as over HTTP.
export default defineConfig({
  base: './',
  esbuild: { jsx: 'automatic' },
  build: { outDir: 'dist', emptyOutDir: true, sourcemap: false, chunkSizeWarningLimit: 2000 },
  test: { include: ['src/**/*.test.ts', 'src/**/*.test.tsx'], environment: 'node' },
});
