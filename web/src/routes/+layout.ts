// Every page is built ahead of time; the shell has no server to render on demand.
export const prerender = true;
export const ssr = true;
export const trailingSlash = 'never';
