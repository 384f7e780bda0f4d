import { sveltekit } from '@sveltejs/kit/vite';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The pages run inside Qt WebEngine 6.4 (Chromium 102): nothing newer may ship.
const TARGET = 'chrome102';

// The shipped build (scripts/package.sh) leaves the source maps out: they would travel inside the
// executable. Every other build keeps them.
const SOURCE_MAPS = process.env.TOVRANE_WEB_SOURCEMAPS !== 'off';

// Writes the modules the pages' code is bundled from, one id a line, to
// .svelte-kit/output/bundled-modules.txt (beside the built pages, not among them), from which the
// package's check (packaging/linux/check-copyright.mjs) names the npm packages the pages carry.
// Only the browser's build counts: the server build only prerenders the pages.
function bundledModules(): Plugin {
  let ssr = true;
  let out = '';
  return {
    name: 'tovrane-bundled-modules',
    apply: 'build',
    configResolved(config) {
      ssr = Boolean(config.build.ssr);
      out = path.join(config.root, '.svelte-kit', 'output', 'bundled-modules.txt');
    },
    generateBundle(_options, bundle) {
      if (ssr) return;
      const ids = new Set<string>();
      for (const item of Object.values(bundle)) {
        if (item.type === 'chunk') for (const id of item.moduleIds) ids.add(id);
      }
      fs.mkdirSync(path.dirname(out), { recursive: true });
      fs.writeFileSync(out, [...ids].sort().join('\n') + '\n');
    }
  };
}

export default defineConfig({
  plugins: [sveltekit(), bundledModules()],
  build: {
    target: TARGET,
    cssTarget: TARGET,
    sourcemap: SOURCE_MAPS,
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
    // A limit for a test that hangs, not a speed: on a loaded machine a page test that renders,
    // waits for its texts and clicks through can take several seconds of someone else's cores.
    testTimeout: 30000,
    hookTimeout: 30000,
    // The runner itself mostly waits for its workers: one worker per core, not one fewer, which on
    // a 2-core machine meant one file at a time.
    maxWorkers: Math.max(os.availableParallelism(), 1)
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined
});
