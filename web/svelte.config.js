import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // Every route is prerendered to its own file; the shell serves them from its
    // custom scheme, so there is no server and no fallback page.
    adapter: adapter({
      pages: 'build',
      assets: 'build',
      fallback: undefined,
      precompress: false,
      strict: true
    }),
    // Relative asset URLs keep the pages working under any origin the shell uses.
    paths: { relative: true },
    prerender: {
      entries: ['*'],
      handleHttpError: 'fail'
    }
  }
};

export default config;
