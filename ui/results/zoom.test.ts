import { describe, expect, it } from 'vitest';
import { wheelZoom, zoomIn, zoomOut, zoomPercent } from './zoom';

function press(step: (zoom: number) => number, times: number, from = 1): number {
  let zoom = from;
  for (let i = 0; i < times; i += 1) zoom = step(zoom);
  return zoom;
}

describe('zoom steps', () => {
  it.each([
    ['two presses of 缩小 reach 50%', press(zoomOut, 2), '50%'],
    ['further presses of 缩小 stay at 50%', press(zoomOut, 5), '50%'],
    ['one press of 放大', press(zoomIn, 1), '125%'],
    ['twenty presses of 放大 end at 600%', press(zoomIn, 20), '600%'],
    ['放大 near the top is held at 600%', zoomIn(5.9), '600%'],
    ['wheel up from 100%', wheelZoom(1, -100), '112%'],
    ['wheel up then down is 100% again', wheelZoom(wheelZoom(1, -3), 3), '100%'],
    ['wheel down at the bottom', wheelZoom(0.55, 1), '50%'],
    ['wheel up at the top', wheelZoom(5.95, -1), '600%'],
    ['a sideways turn changes nothing', wheelZoom(1.5, 0), '150%'],
  ])('%s', (_name, zoom, percent) => {
    expect(zoomPercent(zoom)).toBe(percent);
  });

  it('keeps factors to hundredths after many steps', () => {
    let zoom = 1;
    for (let i = 0; i < 7; i += 1) zoom = wheelZoom(zoom, -1);
    expect(zoom).toBe(1.84);
    for (let i = 0; i < 7; i += 1) zoom = wheelZoom(zoom, 1);
    expect(zoom).toBe(1);
  });
});
