// The settings window's streak and achievement views are kept current only while the window is
// really on screen, and a new milestone seen for six seconds in the General section is
// acknowledged so later summaries stop reporting it as new.
import {
  acknowledgeGamificationSummary,
  getGamificationSummary,
  type GamificationSummary,
  type TimerState
} from '$lib/backend-api';
import { trackGamificationMilestoneShown, trackGamificationSurfaceSeen } from '$lib/gamification';

export const SETTINGS_GAMIFICATION_SURFACE = 'settings_overview';
export const ACKNOWLEDGEMENT_DELAY_MS = 6000;

export function hasNewGamification(summary: GamificationSummary | null | undefined): boolean {
  return !!summary && (summary.milestoneReached !== null || summary.newlyUnlockedAchievementIds.length > 0);
}

export function buildSettingsGamificationKey(summary: GamificationSummary): string {
  return [
    summary.milestoneReached ?? '',
    summary.bestBreakStreak,
    summary.newlyUnlockedAchievementIds.join(','),
    SETTINGS_GAMIFICATION_SURFACE
  ].join(':');
}

function workedMinute(state: TimerState): number {
  return Math.floor(Math.max(0, state.totalSeconds - state.remainingSeconds) / 60);
}

/** A summary is read again on a change of phase, pause or break count, and once per worked minute. */
export function shouldRefreshForTimerUpdate(previous: TimerState | null, next: TimerState): boolean {
  if (!previous) return true;
  if (
    previous.breaksCompleted !== next.breaksCompleted ||
    previous.state !== next.state ||
    previous.isPaused !== next.isPaused
  ) {
    return true;
  }
  if (next.state === 'working' && !next.isPaused) return workedMinute(previous) !== workedMinute(next);
  return false;
}

export function clearAcknowledged(summary: GamificationSummary): GamificationSummary {
  return { ...summary, milestoneReached: null, newlyUnlockedAchievementIds: [] };
}

export interface GamificationDeps {
  isWindowVisible(): Promise<boolean>;
  documentVisible(): boolean;
}

export class SettingsGamification {
  windowVisible = $state(false);
  summary = $state<GamificationSummary | null>(null);
  /** The section the page shows, mirrored here so visibility rules can read it. */
  section = $state<string>('general');

  private seenTracked = false;
  private handledKey: string | null = null;
  private ackTimer: ReturnType<typeof setTimeout> | null = null;
  private lastTimerState: TimerState | null = null;
  private visibilityRequest = 0;
  private disposed = false;

  constructor(private readonly deps: GamificationDeps) {}

  get hasNew(): boolean {
    return hasNewGamification(this.summary);
  }

  private get overviewVisible(): boolean {
    return this.windowVisible && this.section === 'general';
  }

  get statisticsVisible(): boolean {
    return this.windowVisible && this.section === 'statistics';
  }

  /** Asks the shell whether the window is on screen; only the latest of overlapping checks applies. */
  async syncVisibility(): Promise<void> {
    const request = ++this.visibilityRequest;
    let shellAnswer = false;
    try {
      shellAnswer = (await this.deps.isWindowVisible()) === true;
    } catch (err) {
      console.warn('[settings] Could not read the window visibility', err);
    }
    if (request !== this.visibilityRequest || this.disposed) return;
    const visible = this.deps.documentVisible() && shellAnswer;
    this.windowVisible = visible;
    if (visible) {
      this.trackSeenIfDue();
      await this.loadSummary();
    } else {
      this.cancelAcknowledgement();
    }
    this.evaluate();
  }

  onDocumentVisibilityChange(): void {
    this.visibilityRequest += 1;
    this.windowVisible = false;
    if (this.deps.documentVisible()) void this.syncVisibility();
    else this.cancelAcknowledgement();
  }

  async loadSummary(): Promise<void> {
    if (!this.windowVisible) return;
    try {
      const summary = await getGamificationSummary();
      if (this.disposed) return;
      this.summary = summary;
      this.trackSeenIfDue();
      this.evaluate();
    } catch (err) {
      console.warn('[settings] Failed to load the gamification summary', err);
    }
  }

  onTimerUpdate(state: TimerState): void {
    if (this.windowVisible && shouldRefreshForTimerUpdate(this.lastTimerState, state)) void this.loadSummary();
    this.lastTimerState = state;
  }

  setSection(section: string): void {
    this.section = section;
    this.evaluate();
  }

  /** The statistics section read a summary of its own; the page's views follow it. */
  onStatisticsSummary(summary: GamificationSummary | null): void {
    this.summary = summary;
    if (!hasNewGamification(summary)) this.cancelAcknowledgement();
    this.trackSeenIfDue();
  }

  private trackSeenIfDue(): void {
    if (this.windowVisible && !this.seenTracked && this.summary) {
      this.seenTracked = true;
      trackGamificationSurfaceSeen(SETTINGS_GAMIFICATION_SURFACE, this.summary);
    }
  }

  private cancelAcknowledgement(): void {
    if (this.ackTimer !== null) clearTimeout(this.ackTimer);
    this.ackTimer = null;
    this.handledKey = null;
  }

  /** Re-evaluated whenever the visibility, the section or the summary changes. */
  evaluate(): void {
    if (this.disposed) return;
    if (!this.overviewVisible) {
      this.cancelAcknowledgement();
      return;
    }
    this.trackSeenIfDue();
    const summary = this.summary;
    if (!summary || !hasNewGamification(summary)) return;
    const key = buildSettingsGamificationKey(summary);
    if (key === this.handledKey) return;
    this.handledKey = key;
    if (summary.milestoneReached) {
      trackGamificationMilestoneShown(SETTINGS_GAMIFICATION_SURFACE, summary, summary.milestoneReached);
    }
    if (this.ackTimer !== null) clearTimeout(this.ackTimer);
    this.ackTimer = setTimeout(() => void this.finishAcknowledgement(key), ACKNOWLEDGEMENT_DELAY_MS);
  }

  private async finishAcknowledgement(expectedKey: string): Promise<void> {
    this.ackTimer = null;
    const summary = this.summary;
    if (
      !summary ||
      !this.overviewVisible ||
      !hasNewGamification(summary) ||
      buildSettingsGamificationKey(summary) !== expectedKey
    ) {
      this.handledKey = null;
      return;
    }
    try {
      await acknowledgeGamificationSummary(
        summary.newlyUnlockedAchievementIds,
        summary.milestoneReached,
        summary.bestBreakStreak
      );
      if (!this.disposed) this.summary = clearAcknowledged(summary);
    } catch (err) {
      this.handledKey = null;
      console.warn('[settings] Failed to acknowledge the gamification summary', err);
    }
  }

  dispose(): void {
    this.disposed = true;
    this.cancelAcknowledgement();
  }
}
