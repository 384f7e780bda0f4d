import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // Every route is prerendered to its own file ("/settings" → settings.html, "/" → index.html);
    // the shell serves them from its custom scheme. 404.html is served for any path that matches
    // no file: it starts the client router, which shows the framework's error page.
    adapter: adapter({
      pages: 'build',
      assets: 'build',
      fallback: '404.html',
      precompress: false,
      strict: true
    }),
    // Relative asset URLs keep the pages working under any origin the shell uses.
    paths: { relative: true },
    // The pages are carried inside the executable and never updated in place, so the version
    // only has to be the same for the same sources: the packaging's date of the last commit, or
    // a fixed name outside packaging, never the build's own time (two builds of the same sources
    // make the same files).
    version: { name: process.env.SOURCE_DATE_EPOCH || 'unpackaged' },
    prerender: {
      entries: ['*'],
      handleHttpError: 'fail'
    }
  }
};

export default config;
