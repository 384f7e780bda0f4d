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
    prerender: {
      entries: ['*'],
      handleHttpError: 'fail'
    }
  }
};

export default config;
