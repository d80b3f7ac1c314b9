// Times from the gateway are ISO 8601 texts; one without a zone designator is UTC.
// Screens show them in China Standard Time (UTC+8, no daylight saving), whatever the
// computer's own zone.

const CHINA_OFFSET_MS = 8 * 60 * 60 * 1000;

// Date, optional time of day with optional fraction, optional zone ("Z" or ±hh:mm).
const ISO_TIME =
  /^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}:\d{2})?$/;

/** Milliseconds since the epoch, or null when the text is not a readable time. */
export function parseGatewayTime(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const match = ISO_TIME.exec(text.trim());
  if (!match) return null;
  const [, year, month, day, hour = '0', minute = '0', second = '0', fraction = '', zone = 'Z'] = match;
  const millis = Number((fraction + '000').slice(0, 3));
  let time = Date.UTC(Number(year), Number(month) - 1, Number(day), Number(hour), Number(minute), Number(second), millis);
  if (zone !== 'Z' && zone !== 'z') {
    const sign = zone.startsWith('-') ? -1 : 1;
    const offsetMinutes = Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6));
    time -= sign * offsetMinutes * 60_000;
  }
  // Date.UTC rolls over impossible dates (February 30th); such a text is no time.
  const check = new Date(Date.UTC(Number(year), Number(month) - 1, Number(day)));
  if (check.getUTCMonth() !== Number(month) - 1 || Number(hour) > 23 || Number(minute) > 59 || Number(second) > 59) {
    return null;
  }
  return Number.isFinite(time) ? time : null;
}

const two = (value: number) => String(value).padStart(2, '0');

/** The instant as China Standard Time: 2024/03/05 14:07:09. */
export function formatChinaTime(epochMs: number): string {
  const shifted = new Date(epochMs + CHINA_OFFSET_MS);
  return (
    `${shifted.getUTCFullYear()}/${two(shifted.getUTCMonth() + 1)}/${two(shifted.getUTCDate())} ` +
    `${two(shifted.getUTCHours())}:${two(shifted.getUTCMinutes())}:${two(shifted.getUTCSeconds())}`
  );
}

/**
 * A gateway time as the screens show it: China Standard Time, "-" when there is none.
 * A text that cannot be read as a time is shown as it came.
 */
export function displayTime(text: string | null | undefined): string {
  if (text === null || text === undefined || text.trim() === '') return '-';
  const time = parseGatewayTime(text);
  return time === null ? text : formatChinaTime(time);
}
