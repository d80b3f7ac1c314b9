import { describe, expect, it } from 'vitest';
import { displayTime, parseGatewayTime } from './displayTime';

describe('display time', () => {
  it.each([
    ['2024-03-05T06:07:09Z', '2024/03/05 14:07:09'],
    ['2024-03-05T06:07:09', '2024/03/05 14:07:09'],
    ['2024-03-05T06:07:09.123456', '2024/03/05 14:07:09'],
    ['2024-03-05 06:07:09z', '2024/03/05 14:07:09'],
    ['2024-03-05T14:07:09+08:00', '2024/03/05 14:07:09'],
    ['2024-03-04T20:07:09-02:00', '2024/03/05 06:07:09'],
    ['2024-12-31T16:30:00Z', '2025/01/01 00:30:00'],
    ['2024-03-05', '2024/03/05 08:00:00'],
    [null, '-'],
    [undefined, '-'],
    ['', '-'],
    ['yesterday', 'yesterday'],
    ['2024-02-30T00:00:00Z', '2024-02-30T00:00:00Z'],
  ])('%s → %s', (text, shown) => {
    expect(displayTime(text)).toBe(shown);
  });

  it('reads a time without zone as UTC, whatever the zone of the computer', () => {
    expect(parseGatewayTime('2024-03-05T06:07:09')).toBe(Date.UTC(2024, 2, 5, 6, 7, 9));
    expect(parseGatewayTime(42)).toBeNull();
  });
});
