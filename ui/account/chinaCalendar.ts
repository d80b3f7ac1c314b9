// Calendar days in China Standard Time (UTC+8, no daylight saving), independent of the
// computer's own time zone. A day is numbered by the days since 1970-01-01 of that
// calendar; all arithmetic runs on plain numbers and UTC getters.

export const DAY_MS = 86_400_000;
const CHINA_OFFSET_MS = 8 * 3_600_000;

/** The China calendar day that holds the instant `ms` (milliseconds since the epoch). */
export function chinaDayNumber(ms: number): number {
  return Math.floor((ms + CHINA_OFFSET_MS) / DAY_MS);
}

export interface CalendarDay {
  year: number;
  /** 1 to 12 */
  month: number;
  /** 1 to 31 */
  dayOfMonth: number;
  /** Sunday 0 to Saturday 6 */
  weekday: number;
}

export function calendarDay(day: number): CalendarDay {
  const start = new Date(day * DAY_MS);
  return {
    year: start.getUTCFullYear(),
    month: start.getUTCMonth() + 1,
    dayOfMonth: start.getUTCDate(),
    weekday: start.getUTCDay(),
  };
}

/** Sunday 0 to Saturday 6 (1970-01-01 was a Thursday). */
export function weekdayOf(day: number): number {
  return (((day + 4) % 7) + 7) % 7;
}

/** The day as YYYY-MM-DD. */
export function dayKey(day: number): string {
  const { year, month, dayOfMonth } = calendarDay(day);
  return `${String(year).padStart(4, '0')}-${String(month).padStart(2, '0')}-${String(dayOfMonth).padStart(2, '0')}`;
}

/** The instant at which the day begins in China. */
export function chinaMidnight(day: number): Date {
  return new Date(day * DAY_MS - CHINA_OFFSET_MS);
}

// Date, optional time with optional fraction, optional zone: "Z", "+hh:mm", "+hhmm", "+hh".
const GATEWAY_TIME =
  /^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?$/;

/**
 * Reads a gateway timestamp. A text without a zone designator denotes UTC (never the
 * computer's zone). Returns milliseconds since the epoch, or null for unreadable text.
 */
export function parseGatewayTime(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const match = GATEWAY_TIME.exec(text.trim());
  if (!match) return null;
  const [, year, month, day, hour = '0', minute = '0', second = '0', fraction = '', , sign, offsetHours, offsetMinutes] =
    match;
  const fields = [Number(month), Number(day), Number(hour), Number(minute), Number(second)];
  if (fields[0] < 1 || fields[0] > 12 || fields[1] < 1 || fields[1] > 31 || fields[2] > 23 || fields[3] > 59 || fields[4] > 59) {
    return null;
  }
  const millis = fraction === '' ? 0 : Math.floor(Number(`0.${fraction}`) * 1000);
  const utc = Date.UTC(Number(year), fields[0] - 1, fields[1], fields[2], fields[3], fields[4], millis);
  // Date.UTC rolls 2024-02-31 over into March: such a text is not a date.
  if (new Date(utc).getUTCDate() !== fields[1]) return null;
  if (sign === undefined) return utc;
  const offset = (Number(offsetHours) * 60 + Number(offsetMinutes ?? '0')) * 60_000;
  return sign === '+' ? utc - offset : utc + offset;
}
