import { describe, expect, it } from 'vitest';
import {
  parseLightBreakQuery,
  parseOnboardingQuery,
  parseOverlayQuery,
  parseSettingsQuery
} from './route-query';

const q = (s: string) => new URLSearchParams(s);

describe('route queries', () => {
  it.each([
    ['section=about', { section: 'about', updateReminder: null }],
    ['section=bogus', { section: null, updateReminder: null }],
    ['section=about&updateReminder=1&updateReminderSource=periodic_check', { section: 'about', updateReminder: 'periodic_check' }],
    ['section=about&updateReminder=1', { section: 'about', updateReminder: 'startup_check' }],
    ['updateReminder=0&updateReminderSource=periodic_check', { section: null, updateReminder: null }]
  ])('settings %s', (query, expected) => {
    expect(parseSettingsQuery(q(query))).toEqual(expected);
  });

  it.each([
    ['theme=ocean&surfaceToken=t1&surfaceRequestId=12', { theme: 'ocean', surfaceToken: 't1', surfaceRequestId: 12, preview: false, clockOut: false }],
    ['theme=lava&surfaceRequestId=0', { theme: null, surfaceToken: null, surfaceRequestId: null, preview: false, clockOut: false }],
    ['surfaceRequestId=-3', { theme: null, surfaceToken: null, surfaceRequestId: null, preview: false, clockOut: false }],
    ['surfaceRequestId=1.5', { theme: null, surfaceToken: null, surfaceRequestId: null, preview: false, clockOut: false }],
    ['preview=1&theme=space', { theme: 'space', surfaceToken: null, surfaceRequestId: null, preview: true, clockOut: false }],
    ['type=clockout&theme=clockout', { theme: 'clockout', surfaceToken: null, surfaceRequestId: null, preview: false, clockOut: true }]
  ])('overlay %s', (query, expected) => {
    expect(parseOverlayQuery(q(query))).toEqual(expected);
  });

  it.each([
    ['type=long', 'long'],
    ['type=short', 'short'],
    ['type=LONG', 'short'],
    ['', 'short']
  ])('light break %s is a %s break', (query, kind) => {
    expect(parseLightBreakQuery(q(query)).kind).toBe(kind);
  });

  it.each([
    ['source=first_run', 'first_run'],
    ['source=settings_repeat&repeat=1', 'settings_repeat'],
    ['repeat=1', 'settings_repeat'],
    ['source=other&repeat=1', 'first_run'],
    ['', 'first_run']
  ])('onboarding %s runs as %s', (query, source) => {
    expect(parseOnboardingQuery(q(query)).source).toBe(source);
  });
});
