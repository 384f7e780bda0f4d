// Work time by the user's local calendar day. The back end files a work session under the date on
// which it ended; a session that crosses local midnight is shared out here between the days it
// touches, in proportion to the time it spent in each, so every day shows what was worked on it.
import type { DailyWorkSummary, UserStatistics, WorkSession } from './backend-api';

export interface SessionSegment {
  dateKey: string;
  session: WorkSession;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The local calendar date of a moment, "YYYY-MM-DD". */
export function toLocalDateKey(value: string | Date): string {
  const d = typeof value === 'string' ? new Date(value) : value;
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function parseTime(value: string | null | undefined): number | null {
  if (typeof value !== 'string' || value === '') return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/** The first instant of the local day after the one holding `ms`; days may last 23 or 25 hours. */
function startOfNextLocalDay(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, 0, 0, 0, 0).getTime();
}

/**
 * Shares `total` whole seconds out over pieces by their lengths, largest remainder first; equal
 * remainders favour the earlier piece. Exact integer arithmetic, whatever the sizes.
 */
function distribute(lengths: number[], total: number): number[] {
  const sum = lengths.reduce((a, b) => a + BigInt(b), 0n);
  const d = BigInt(total);
  const shares = lengths.map((len) => (BigInt(len) * d) / sum);
  const remainders = lengths.map((len) => (BigInt(len) * d) % sum);
  let missing = d - shares.reduce((a, b) => a + b, 0n);
  const order = lengths
    .map((_, i) => i)
    .sort((a, b) => (remainders[a] === remainders[b] ? a - b : remainders[a] > remainders[b] ? -1 : 1));
  while (missing > 0n && order.length > 0) {
    for (const i of order) {
      if (missing === 0n) break;
      shares[i] += 1n;
      missing -= 1n;
    }
  }
  return shares.map((s) => Number(s));
}

/** One work session as the local days it touches. */
export function splitSessionByLocalDay(session: WorkSession, now: Date = new Date()): SessionSegment[] {
  const open = session.endTime === null || session.endTime === undefined;
  const start = parseTime(session.startTime);
  const end = open ? now.getTime() : parseTime(session.endTime);
  if (start === null || end === null || !Number.isFinite(end)) return [];

  const duration = Number(session.durationSeconds);
  if (!(duration > 0)) return [{ dateKey: toLocalDateKey(new Date(start)), session }];
  if (end <= start) return [];

  const elapsed = Math.max(0, Math.floor((end - start) / 1000));
  if (open && duration >= elapsed && toLocalDateKey(new Date(start)) === toLocalDateKey(new Date(end))) {
    return [{ dateKey: toLocalDateKey(new Date(end)), session: { ...session, endTime: null } }];
  }

  const pieces: { start: number; end: number }[] = [];
  let cursor = start;
  while (cursor < end) {
    const pieceEnd = Math.min(end, startOfNextLocalDay(cursor));
    if (pieceEnd > cursor) pieces.push({ start: cursor, end: pieceEnd });
    cursor = pieceEnd;
  }
  const seconds = distribute(
    pieces.map((p) => p.end - p.start),
    Math.floor(duration)
  );

  const segments: SessionSegment[] = [];
  pieces.forEach((piece, i) => {
    if (seconds[i] < 1) return;
    const last = i === pieces.length - 1;
    let endTime: string | null;
    if (!last) endTime = new Date(piece.end).toISOString();
    else endTime = open ? null : new Date(end).toISOString();
    segments.push({
      dateKey: toLocalDateKey(new Date(piece.start)),
      session: { startTime: new Date(piece.start).toISOString(), endTime, durationSeconds: seconds[i] }
    });
  });
  return segments;
}

/** The stored work history regrouped by local date, oldest date first. */
export function buildLocalDailyWorkHistory(
  statistics: UserStatistics | null | undefined,
  now: Date = new Date()
): DailyWorkSummary[] {
  if (!statistics) return [];
  const byDate = new Map<string, DailyWorkSummary>();
  const entry = (date: string) => {
    let e = byDate.get(date);
    if (!e) {
      e = { date, sessions: [], totalSeconds: 0 };
      byDate.set(date, e);
    }
    return e;
  };
  const addSession = (session: WorkSession) => {
    for (const segment of splitSessionByLocalDay(session, now)) {
      const e = entry(segment.dateKey);
      e.sessions.push(segment.session);
      e.totalSeconds += Number(segment.session.durationSeconds) || 0;
    }
  };

  for (const summary of statistics.dailyWork ?? []) {
    if (!summary.sessions || summary.sessions.length === 0) {
      entry(summary.date).totalSeconds += Number(summary.totalSeconds) || 0;
    } else {
      for (const session of summary.sessions) addSession(session);
    }
  }
  if (statistics.activeSession) addSession(statistics.activeSession);
  return [...byDate.values()].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
}
