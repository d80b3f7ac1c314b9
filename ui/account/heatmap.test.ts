import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { parseGatewayTime } from './chinaCalendar';
import { buildCreationHeatmap, heatmapDays, heatmapLevel, heatmapThresholds, type HeatmapDay } from './heatmap';

// Calendar work must not depend on the computer's zone: run everything somewhere else.
const savedTz = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'America/New_York';
});
afterAll(() => {
  process.env.TZ = savedTz;
});

const activeDays = (counts: number[]): HeatmapDay[] =>
  counts.map((count, index) => ({ key: `d${index}`, count, date: new Date(0), monthLabel: '1月', isEmpty: false }));

const tasksAt = (...times: string[]) => times.map((created_at) => ({ created_at }));

/** Noon China time on the given China date. */
const chinaNoon = (date: string) => new Date(`${date}T12:00:00+08:00`);

describe('heatmapThresholds and heatmapLevel', () => {
  it.each([
    { counts: [1, 1, 2, 3, 5, 8, 13], thresholds: { q25: 1, q50: 3, q80: 5 }, levels: [1, 1, 2, 2, 3, 4, 4] },
    { counts: [1, 1, 1, 1], thresholds: { q25: 1, q50: 1, q80: 1 }, levels: [4, 4, 4, 4] },
    { counts: [2, 2, 2, 2], thresholds: { q25: 2, q50: 2, q80: 2 }, levels: [1, 1, 1, 1] },
    // Most days single, a few busy ones: q80 is still 1, so nothing is graded.
    { counts: [1, 1, 1, 1, 1, 9], thresholds: { q25: 1, q50: 1, q80: 1 }, levels: [4, 4, 4, 4, 4, 4] },
    { counts: [13, 1, 8, 2, 5, 3, 1], thresholds: { q25: 1, q50: 3, q80: 5 }, levels: [4, 1, 4, 2, 3, 2, 1] },
  ])('counts $counts', ({ counts, thresholds, levels }) => {
    const found = heatmapThresholds(activeDays(counts));
    expect(found).toEqual(thresholds);
    expect(counts.map((count) => heatmapLevel(count, found))).toEqual(levels);
  });

  it('ignores empty cells and idle days; with no activity every level is 0', () => {
    const days = [
      ...activeDays([0, 0]),
      { key: 'x', count: 7, date: null, monthLabel: '', isEmpty: true },
    ];
    const none = heatmapThresholds(days);
    expect(none).toEqual({ q25: 0, q50: 0, q80: 0 });
    expect(heatmapLevel(0, none)).toBe(0);
    expect(heatmapLevel(-1, { q25: 3, q50: 5, q80: 9 })).toBe(0);
  });
});

describe('buildCreationHeatmap', () => {
  it('runs in another zone than China for these tests', () => {
    expect(new Date('2024-01-15T12:00:00Z').getTimezoneOffset()).toBe(300);
  });

  it('holds 53 weeks with exactly six empty cells, placed by today’s weekday', () => {
    // 2024-03-03 is a Sunday; walk through a whole week.
    for (let weekday = 0; weekday < 7; weekday += 1) {
      const today = `2024-03-0${3 + weekday}`;
      const { weeks } = buildCreationHeatmap([], chinaNoon(today));
      const days = weeks.flatMap((week) => week.days);
      expect(weeks).toHaveLength(53);
      expect(weeks.every((week) => week.days.length === 7)).toBe(true);
      const empty = days.map((day) => day.isEmpty);
      expect(empty.filter(Boolean)).toHaveLength(6);
      expect(empty.slice(0, weekday).every(Boolean)).toBe(true);
      expect(empty[weekday]).toBe(false);
      const todayIndex = days.findIndex((day) => day.key === today);
      expect(todayIndex).toBe(371 - (6 - weekday) - 1);
      expect(empty.slice(todayIndex + 1).every(Boolean)).toBe(true);
      expect(days.filter((day) => !day.isEmpty)).toHaveLength(365);
    }
  });

  it('starts on the window’s first day on a Sunday and ends on today on a Saturday', () => {
    const sunday = heatmapDays(buildCreationHeatmap([], chinaNoon('2024-03-03')));
    expect(sunday[0]).toMatchObject({ key: '2023-03-05', isEmpty: false, monthLabel: '3月' });
    const saturday = heatmapDays(buildCreationHeatmap([], chinaNoon('2024-03-09')));
    expect(saturday[370]).toMatchObject({ key: '2024-03-09', isEmpty: false });
  });

  it('describes empty cells without date or month, and active cells with both', () => {
    const days = heatmapDays(buildCreationHeatmap([], chinaNoon('2024-03-05')));
    expect(days[0]).toEqual({ key: '2023-03-05', count: 0, date: null, monthLabel: '', isEmpty: true });
    expect(days[2]).toEqual({
      key: '2023-03-07',
      count: 0,
      date: new Date('2023-03-07T00:00:00+08:00'),
      monthLabel: '3月',
      isEmpty: false,
    });
  });

  it('counts a task on its China date, whatever zone its timestamp is written in', () => {
    const heatmap = buildCreationHeatmap(
      tasksAt(
        '2024-03-04T23:30:00Z', // 07:30 on 5 March in China
        '2024-03-05T07:30:00+08:00',
        '2024-03-04T23:30:00', // no zone: UTC
        '2024-03-04 23:30:00.123456', // space separator, microseconds
        '2024-03-04T15:59:59Z', // 23:59:59 on 4 March in China
        'not a time',
        '',
      ),
      chinaNoon('2024-03-06'),
    );
    const days = heatmapDays(heatmap);
    expect(days.find((day) => day.key === '2024-03-05')?.count).toBe(4);
    expect(days.find((day) => day.key === '2024-03-04')?.count).toBe(1);
    expect(heatmap.total).toBe(5);
  });

  it('keeps only the 365 days ending today', () => {
    const now = new Date('2024-03-05T00:10:00+08:00'); // just after midnight in China
    const heatmap = buildCreationHeatmap(
      tasksAt(
        '2023-03-06T23:59:00+08:00', // 365 days before today: outside
        '2023-03-07T00:00:00+08:00', // 364 days before: the first day
        '2024-03-05T00:05:00+08:00', // today
        '2024-03-06T00:00:00+08:00', // tomorrow: outside
      ),
      now,
    );
    const days = heatmapDays(heatmap);
    expect(heatmap.total).toBe(2);
    expect(days.find((day) => day.key === '2023-03-07')?.count).toBe(1);
    expect(days.find((day) => day.key === '2024-03-05')?.count).toBe(1);
    expect(days.find((day) => day.key === '2023-03-06')).toMatchObject({ count: 0, isEmpty: true });
  });

  it('prints each month once, above the week holding one of its first seven days', () => {
    const { weeks } = buildCreationHeatmap([], chinaNoon('2024-03-05'));
    const printed = weeks.map((week, index) => [index, week.monthLabel] as const).filter(([, label]) => label !== '');
    expect(printed.map(([, label]) => label)).toEqual([
      '3月', '4月', '5月', '6月', '7月', '8月', '9月', '10月', '11月', '12月', '1月', '2月',
    ]);
    // The first week prints March through 7 March, although its first two days are empty;
    // this March's first days in the last week do not print it again.
    expect(weeks[0].monthLabel).toBe('3月');
    expect(weeks[52].monthLabel).toBe('');
    // 2023-12-31 is a Sunday: its week prints January for 1 January.
    const january = weeks.findIndex((week) => week.days[0].key === '2023-12-31');
    expect(weeks[january].monthLabel).toBe('1月');
  });

  it('with no tasks shows a total of 0 and every cell of the window at level 0', () => {
    const heatmap = buildCreationHeatmap([], chinaNoon('2024-03-05'));
    const thresholds = heatmapThresholds(heatmapDays(heatmap));
    expect(heatmap.total).toBe(0);
    expect(heatmapDays(heatmap).every((day) => heatmapLevel(day.count, thresholds) === 0)).toBe(true);
  });
});

describe('parseGatewayTime', () => {
  it.each([
    ['2024-03-05T14:07:09Z', Date.UTC(2024, 2, 5, 14, 7, 9)],
    ['2024-03-05T14:07:09z', Date.UTC(2024, 2, 5, 14, 7, 9)],
    ['2024-03-05T14:07:09', Date.UTC(2024, 2, 5, 14, 7, 9)],
    ['2024-03-05T14:07:09.5+08:00', Date.UTC(2024, 2, 5, 6, 7, 9, 500)],
    ['2024-03-05T14:07:09-0530', Date.UTC(2024, 2, 5, 19, 37, 9)],
    ['2024-03-05', Date.UTC(2024, 2, 5)],
    ['2024-02-30T00:00:00Z', null],
    ['2024-03-05T25:00:00Z', null],
    ['yesterday', null],
    [undefined, null],
  ])('%s', (text, expected) => {
    expect(parseGatewayTime(text)).toBe(expected);
  });
});
