import type { LightBreakPosition } from '$lib/backend-api';

export const POSITION_OPTIONS: { value: LightBreakPosition; key: string }[] = [
  { value: 'bottom-right', key: 'settings.breakMode.position.bottomRight' },
  { value: 'bottom-left', key: 'settings.breakMode.position.bottomLeft' },
  { value: 'top-right', key: 'settings.breakMode.position.topRight' },
  { value: 'top-left', key: 'settings.breakMode.position.topLeft' },
  { value: 'center', key: 'settings.breakMode.position.center' }
];
