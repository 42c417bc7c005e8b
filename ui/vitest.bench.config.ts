import { defineConfig } from 'vitest/config';

// The board benchmark (../bench/board) against the real `zarn serve` in Debian's chromium: it
// prints figures and fails only when a run cannot be carried out. Run by `make bench`.
export default defineConfig({
  test: {
    dir: '../bench',
    include: ['board/board.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
