// The geometry of the break trend: each completed break one up, each skipped one down.
import type { BreakRecord } from './backend-api';

export interface TrendPoint {
  index: number;
  score: number;
  outcome: string;
}

export const TREND_MARGIN = { top: 30, right: 60, bottom: 40, left: 40 } as const;
export const TREND_GREEN = '#4ade80';
export const TREND_RED = '#f87171';
export const TREND_YELLOW = '#fbbf24';

export function buildTrendPoints(history: readonly BreakRecord[]): TrendPoint[] {
  let score = 0;
  return history.map((record, index) => {
    score += record.outcome === 'completed' ? 1 : -1;
    return { index, score, outcome: record.outcome };
  });
}

export interface TrendScales {
  x(index: number): number;
  y(score: number): number;
  plotWidth: number;
  plotHeight: number;
}

export function trendScales(points: readonly TrendPoint[], width: number, height: number): TrendScales {
  const plotWidth = width - TREND_MARGIN.left - TREND_MARGIN.right;
  const plotHeight = height - TREND_MARGIN.top - TREND_MARGIN.bottom;
  const scores = points.map((p) => p.score);
  const lo = Math.min(0, ...scores);
  const hi = Math.max(1, ...scores);
  const range = Math.max(hi - lo, 1);
  const span = Math.max(points.length, 2) - 1;
  return {
    plotWidth,
    plotHeight,
    x: (index) => TREND_MARGIN.left + (index / span) * plotWidth,
    y: (score) =>
      points.length === 0
        ? TREND_MARGIN.top + plotHeight / 2
        : TREND_MARGIN.top + plotHeight - ((score - lo) / range) * plotHeight
  };
}

/** A smooth path that leaves and enters every point horizontally. */
export function trendPath(points: readonly TrendPoint[], scales: TrendScales): string {
  if (points.length === 0) return '';
  const xy = points.map((p) => [scales.x(p.index), scales.y(p.score)] as const);
  let d = `M ${xy[0][0]} ${xy[0][1]}`;
  for (let i = 1; i < xy.length; i++) {
    const [x0, y0] = xy[i - 1];
    const [x1, y1] = xy[i];
    const mid = (x0 + x1) / 2;
    d += ` C ${mid} ${y0}, ${mid} ${y1}, ${x1} ${y1}`;
  }
  return d;
}

export function trendColor(points: readonly TrendPoint[]): string {
  if (points.length < 2) return TREND_GREEN;
  const delta = points[points.length - 1].score - points[0].score;
  if (delta > 0) return TREND_GREEN;
  if (delta < 0) return TREND_RED;
  return TREND_YELLOW;
}

export function trendTitleKey(streak: number): string {
  if (streak <= 0) return 'overlay.trend.startStreak';
  if (streak === 1) return 'overlay.trend.firstBreak';
  if (streak <= 3) return 'overlay.trend.keepGoing';
  if (streak <= 7) return 'overlay.trend.onARoll';
  return 'overlay.trend.amazing';
}
