// Zoom steps of the picture viewer. Factors are kept to hundredths so that repeated
// steps never drift (1 + 0.12 - 0.12 is 1 again).

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 6;
const BUTTON_STEP = 0.25;
const WHEEL_STEP = 0.12;

function hundredths(value: number): number {
  return Math.round(value * 100) / 100;
}

function clamp(value: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, value));
}

export function zoomOut(zoom: number): number {
  return Math.max(MIN_ZOOM, hundredths(zoom - BUTTON_STEP));
}

export function zoomIn(zoom: number): number {
  return Math.min(MAX_ZOOM, hundredths(zoom + BUTTON_STEP));
}

/** A wheel turn up (away from the user, negative deltaY) zooms in; down zooms out. */
export function wheelZoom(zoom: number, deltaY: number): number {
  if (deltaY === 0) return zoom;
  return clamp(hundredths(zoom + (deltaY < 0 ? WHEEL_STEP : -WHEEL_STEP)));
}

export function zoomPercent(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}
