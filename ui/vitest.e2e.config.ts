import { defineConfig } from 'vitest/config';

// Browser journeys against the real `zarn serve` in Debian's chromium. One file at a time: each
// starts its own server and browser, and the machine has two cores.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
