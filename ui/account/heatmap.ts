// The one-year creation heatmap of the account page: 53 weeks of 7 China calendar days,
// Sunday first, ending with the week that holds today.
import type { TaskRecord } from '../gateway/tasks';
import { calendarDay, chinaDayNumber, chinaMidnight, dayKey, parseGatewayTime, weekdayOf } from './chinaCalendar';

export const HEATMAP_WEEKS = 53;
const WINDOW_DAYS = 365;

export interface HeatmapDay {
  /** The day as YYYY-MM-DD. */
  key: string;
  count: number;
  /** The instant the day begins in China; null for a cell outside the window. */
  date: Date | null;
  /** "1月" ... "12月"; empty for a cell outside the window. */
  monthLabel: string;
  isEmpty: boolean;
}

export interface HeatmapWeek {
  days: HeatmapDay[];
  /** The month name printed above the column, or empty. */
  monthLabel: string;
}

export interface CreationHeatmap {
  weeks: HeatmapWeek[];
  /** Tasks created within the window. */
  total: number;
}

export interface HeatmapThresholds {
  q25: number;
  q50: number;
  q80: number;
}

export type HeatmapLevel = 0 | 1 | 2 | 3 | 4;

/**
 * Buckets the tasks by the China date of `created_at` over the 365 days ending today.
 * A task whose creation time cannot be read is not counted.
 */
export function buildCreationHeatmap(
  tasks: readonly Pick<TaskRecord, 'created_at'>[],
  now: Date | number = Date.now(),
): CreationHeatmap {
  const today = chinaDayNumber(typeof now === 'number' ? now : now.getTime());
  const firstDay = today - (WINDOW_DAYS - 1);
  const gridStart = firstDay - weekdayOf(firstDay);

  const counts = new Map<number, number>();
  for (const task of tasks) {
    const created = parseGatewayTime(task.created_at);
    if (created === null) continue;
    const day = chinaDayNumber(created);
    if (day < firstDay || day > today) continue;
    counts.set(day, (counts.get(day) ?? 0) + 1);
  }

  const printedMonths = new Set<string>();
  const weeks: HeatmapWeek[] = [];
  let total = 0;
  for (let week = 0; week < HEATMAP_WEEKS; week += 1) {
    const days: HeatmapDay[] = [];
    let weekLabel = '';
    let labelDecided = false;
    for (let offset = 0; offset < 7; offset += 1) {
      const day = gridStart + week * 7 + offset;
      const isEmpty = day < firstDay || day > today;
      if (isEmpty) {
        days.push({ key: dayKey(day), count: 0, date: null, monthLabel: '', isEmpty: true });
        continue;
      }
      const { month, dayOfMonth } = calendarDay(day);
      const monthLabel = `${month}月`;
      const count = counts.get(day) ?? 0;
      total += count;
      days.push({ key: dayKey(day), count, date: chinaMidnight(day), monthLabel, isEmpty: false });
      // The first day of the week that is one of its month's first seven days decides.
      if (!labelDecided && dayOfMonth <= 7) {
        labelDecided = true;
        if (!printedMonths.has(monthLabel)) {
          printedMonths.add(monthLabel);
          weekLabel = monthLabel;
        }
      }
    }
    weeks.push({ days, monthLabel: weekLabel });
  }
  return { weeks, total };
}

/** Counts at the 25th, 50th and 80th percentile of the active days (count above 0). */
export function heatmapThresholds(days: Iterable<Pick<HeatmapDay, 'count' | 'isEmpty'>>): HeatmapThresholds {
  const active: number[] = [];
  for (const day of days) {
    if (!day.isEmpty && day.count > 0) active.push(day.count);
  }
  if (active.length === 0) return { q25: 0, q50: 0, q80: 0 };
  active.sort((a, b) => a - b);
  const at = (p: number) => active[Math.floor((active.length - 1) * p)];
  return { q25: at(0.25), q50: at(0.5), q80: at(0.8) };
}

/** Colour level 0 to 4 of a day's count. */
export function heatmapLevel(count: number, { q25, q50, q80 }: HeatmapThresholds): HeatmapLevel {
  if (count <= 0) return 0;
  // Mostly single creations: every active day shows at full strength instead of graded.
  if (q80 <= 1) return 4;
  if (count <= Math.max(1, q25)) return 1;
  if (count <= Math.max(2, q50)) return 2;
  if (count <= Math.max(3, q80)) return 3;
  return 4;
}

export function heatmapDays(heatmap: CreationHeatmap): HeatmapDay[] {
  return heatmap.weeks.flatMap((week) => week.days);
}
