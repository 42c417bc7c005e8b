import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';

// The version lives in one place, the project line of CMakeLists.txt, which `zarn --version`, the
// package and the AppStream file also read; the page is given it at build time.
function projectVersion(): string {
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const version = /^project\(zarn VERSION (\d+\.\d+\.\d+)/m.exec(cmake)?.[1];
  if (!version) throw new Error('CMakeLists.txt names no project version');
  return version;
}

// The build is embedded into the zarn binary (scripts/embed_page.py), so it must not reference
// anything outside dist/ and must work from the window's custom scheme as well as over HTTP.
export default defineConfig({
  base: './',
  define: { 'import.meta.env.ZARN_VERSION': JSON.stringify(projectVersion()) },
  esbuild: { jsx: 'automatic' },
  build: { outDir: 'dist', emptyOutDir: true, sourcemap: false, chunkSizeWarningLimit: 2000 },
  test: { include: ['src/**/*.test.ts', 'src/**/*.test.tsx'], environment: 'node' },
});
