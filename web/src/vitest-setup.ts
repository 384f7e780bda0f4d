import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/svelte';
import { afterEach } from 'vitest';

// findBy and waitFor wait for what a page does; on a busy machine it can take longer than the
// default second, and the wait ends as soon as it is seen.
configure({ asyncUtilTimeout: 10000 });

afterEach(() => cleanup());
