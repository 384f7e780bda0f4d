// The ranges of the work and break lengths, one set for every place that edits them (the
// first-run wizard and the settings window), so a value chosen in one can be shown and moved in
// the other.
export const DURATION_RANGES = {
  workDurationMinutes: { min: 1, max: 90 },
  shortBreakMinutes: { min: 1, max: 30 },
  longBreakMinutes: { min: 1, max: 60 },
  breaksUntilLong: { min: 2, max: 10 }
} as const;
