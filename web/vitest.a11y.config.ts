import { mergeConfig } from 'vitest/config';
import base from './vite.config';

// The accessibility check of the built pages (src/a11y): Debian's chromium, driven by
// playwright-core, with axe-core. Kept out of the unit tests' run: it needs the browser and the
// built pages, and takes minutes rather than seconds.
const config = mergeConfig(base, { test: { environment: 'node' } });
config.test.include = ['src/a11y/**/*.a11y.ts'];
config.test.setupFiles = [];
config.test.maxWorkers = 1;
export default config;
