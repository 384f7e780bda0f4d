import { sveltekit } from '@sveltejs/kit/vite';
import os from 'node:os';
import { defineConfig } from 'vitest/config';

// The pages run inside Qt WebEngine 6.4 (Chromium 102): nothing newer may ship.
const TARGET = 'chrome102';

export default defineConfig({
  plugins: [sveltekit()],
  build: {
    target: TARGET,
    cssTarget: TARGET,
    sourcemap: true,
    // Analytics and crash reporting make the start-up module large; it is read from memory.
    chunkSizeWarningLimit: 1024
  },
  esbuild: {
    target: TARGET
  },
  optimizeDeps: {
    esbuildOptions: { target: TARGET }
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['./src/vitest-setup.ts'],
    restoreMocks: true,
    // The runner itself mostly waits for its workers: one worker per core, not one fewer, which on
    // a 2-core machine meant one file at a time.
    maxWorkers: Math.max(os.availableParallelism(), 1)
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined
});
