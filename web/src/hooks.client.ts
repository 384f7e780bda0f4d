import type { HandleClientError } from '@sveltejs/kit';
import { startClient } from '$lib/client-startup';
import { reportUnexpectedError } from '$lib/crash-reporting';

startClient();

export const handleError: HandleClientError = ({ error, status }) => {
  // A path that matches no route is not a fault of the page.
  if (status !== 404) reportUnexpectedError(error);
};
