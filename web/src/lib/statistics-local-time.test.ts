import { afterAll, describe, expect, it } from 'vitest';
import type { UserStatistics, WorkSession } from './backend-api';
import { buildLocalDailyWorkHistory, splitSessionByLocalDay, toLocalDateKey } from './statistics-local-time';

// A zone with daylight-saving changes: 2025-03-30 has 23 hours, 2025-10-26 has 25.
// Set before the case tables below are built.
const previousTz = process.env.TZ;
process.env.TZ = 'Europe/Madrid';
afterAll(() => {
  if (previousTz === undefined) delete process.env.TZ;
  else process.env.TZ = previousTz;
});

/** A local wall-clock time in the test zone as an ISO text. */
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).toISOString();
const closed = (start: string, end: string, durationSeconds: number): WorkSession => ({
  startTime: start,
  endTime: end,
  durationSeconds
});
const shares = (session: WorkSession, now?: Date) =>
  splitSessionByLocalDay(session, now).map((s) => [s.dateKey, s.session.durationSeconds]);

describe('splitSessionByLocalDay', () => {
  it.each([
    ['an hour across midnight', local(2025, 5, 10, 23, 30), local(2025, 5, 11, 0, 30), 3600, [1800, 1800]],
    ['pauses leave the odd second to the earlier day', local(2025, 5, 10, 23, 30), local(2025, 5, 11, 0, 30), 3599, [1800, 1799]],
    ['the larger remainder takes the missing second', local(2025, 5, 10, 22), local(2025, 5, 11, 1), 100, [67, 33]]
  ])('%s', (_name, start, end, duration, expected) => {
    expect(shares(closed(start, end, duration))).toEqual([
      ['2025-05-10', expected[0]],
      ['2025-05-11', expected[1]]
    ]);
  });

  it('cuts a closed session at midnight and keeps its own end on the last piece', () => {
    const s = closed(local(2025, 5, 10, 23, 30), local(2025, 5, 11, 0, 30), 3600);
    const [first, second] = splitSessionByLocalDay(s);
    expect(first.session).toEqual({
      startTime: s.startTime,
      endTime: local(2025, 5, 11),
      durationSeconds: 1800
    });
    expect(second.session).toEqual({ startTime: local(2025, 5, 11), endTime: s.endTime, durationSeconds: 1800 });
  });

  it.each([
    // Spring forward: 22:00 on the 29th to 02:00 on the 31st spans 2 h + 23 h + 2 h = 27 h.
    ['a 23-hour day', local(2025, 3, 29, 22), local(2025, 3, 31, 2), 27 * 60, ['2025-03-29', 120], ['2025-03-30', 1380], ['2025-03-31', 120]],
    // Fall back: the same span crosses a 25-hour day, 29 h in all.
    ['a 25-hour day', local(2025, 10, 25, 22), local(2025, 10, 27, 2), 29 * 60, ['2025-10-25', 120], ['2025-10-26', 1500], ['2025-10-27', 120]]
  ])('shares across %s by its real length', (_name, start, end, duration, ...expected) => {
    expect(shares(closed(start, end, duration))).toEqual(expected);
  });

  it('keeps an open session of today whole, without an end', () => {
    const now = new Date(2025, 4, 10, 11, 0);
    const s: WorkSession = { startTime: local(2025, 5, 10, 10, 0), endTime: null, durationSeconds: 3600 };
    expect(splitSessionByLocalDay(s, now)).toEqual([{ dateKey: '2025-05-10', session: s }]);
  });

  it('splits an open session begun yesterday; today\'s part has no end', () => {
    const now = new Date(2025, 4, 11, 1, 0);
    const s: WorkSession = { startTime: local(2025, 5, 10, 23, 0), endTime: null, durationSeconds: 1800 };
    const segments = splitSessionByLocalDay(s, now);
    expect(segments.map((x) => [x.dateKey, x.session.durationSeconds, x.session.endTime])).toEqual([
      ['2025-05-10', 900, local(2025, 5, 11)],
      ['2025-05-11', 900, null]
    ]);
  });

  it.each([
    ['an end before the start', closed(local(2025, 5, 10, 12), local(2025, 5, 10, 11), 60), []],
    ['an unreadable start', closed('yesterday', local(2025, 5, 10, 11), 60), []],
    ['no counted seconds: dated by its start, unchanged', closed(local(2025, 5, 10, 23), local(2025, 5, 11, 1), 0), [['2025-05-10', 0]]],
    ['a piece that gets no second is dropped', closed(local(2025, 5, 10, 23, 59), local(2025, 5, 11, 2), 1), [['2025-05-11', 1]]]
  ])('%s', (_name, session, expected) => {
    expect(shares(session)).toEqual(expected);
  });
});

describe('buildLocalDailyWorkHistory', () => {
  it('regroups stored days by local date, keeps bare totals and adds the running session', () => {
    const stats: UserStatistics = {
      breaks: { history: [], currentStreak: 0, longestStreak: 0 },
      dailyWork: [
        { date: '2025-05-08', sessions: [], totalSeconds: 4000 },
        // Filed under the day it ended; 30 minutes of it belong to the day before.
        { date: '2025-05-11', sessions: [closed(local(2025, 5, 10, 23, 30), local(2025, 5, 11, 0, 30), 3600)], totalSeconds: 999 }
      ],
      activeSession: { startTime: local(2025, 5, 11, 9), endTime: null, durationSeconds: 600 }
    };
    const history = buildLocalDailyWorkHistory(stats, new Date(2025, 4, 11, 9, 10));
    expect(history.map((d) => [d.date, d.totalSeconds, d.sessions.length])).toEqual([
      ['2025-05-08', 4000, 0],
      ['2025-05-10', 1800, 1],
      ['2025-05-11', 2400, 2]
    ]);
  });

  it('is empty without statistics', () => {
    expect(buildLocalDailyWorkHistory(null)).toEqual([]);
  });
});

describe('toLocalDateKey', () => {
  it('uses the local date, not the UTC one', () => {
    // 23:30 UTC on 31 December is already 1 January in Madrid.
    expect(toLocalDateKey('2024-12-31T23:30:00Z')).toBe('2025-01-01');
  });
});
