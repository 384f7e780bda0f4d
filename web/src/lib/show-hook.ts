// The page half of the back end's show signal. The back end runs
//   if (window.<hook>) { window.<hook>(); } else { window.<pending> = true; }
// after showing a window, which may happen before the page has mounted: the pending flag
// carries that signal over to registration.

type HookGlobals = Record<string, unknown>;

export interface ShowHookNames {
  hook: string;
  pending: string;
}

export const BREAK_SHOW_HOOK: ShowHookNames = { hook: '__tovraneScheduleShow', pending: '__tovranePendingShow' };
export const WELLNESS_SHOW_HOOK: ShowHookNames = {
  hook: '__tovraneWellnessScheduleShow',
  pending: '__tovraneWellnessPendingShow'
};
export const POSTURE_SHOW_HOOK: ShowHookNames = {
  hook: '__tovranePostureScheduleShow',
  pending: '__tovranePosturePendingShow'
};

/** Registers `onShow` as the show hook; the returned function removes the hook (not the flag). */
export function registerShowHook(names: ShowHookNames, onShow: () => void): () => void {
  const g = window as unknown as HookGlobals;
  const hook = () => {
    g[names.pending] = false;
    onShow();
  };
  g[names.hook] = hook;
  if (g[names.pending] === true) {
    g[names.pending] = false;
    onShow();
  }
  return () => {
    if (g[names.hook] === hook) delete g[names.hook];
  };
}
