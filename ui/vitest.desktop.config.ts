import { defineConfig } from 'vitest/config';

// The real window, driven by WebKitWebDriver. Run inside dbus-run-session and xvfb-run
// (`make test-desktop`): the test needs a display and a private session bus.
export default defineConfig({
  test: {
    include: ['e2e/**/*.desktop.ts'],
    environment: 'node',
    testTimeout: 120_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
