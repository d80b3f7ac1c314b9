// Hooks that only automation (test) runs get. The host defines the overrides object only when
// it starts under automation, so a normal start never exposes anything here.

type AutomationHook = (...args: never[]) => unknown;

declare global {
  interface Window {
    __BRUSHWELL_AUTOMATION__?: Record<string, AutomationHook>;
  }
}

export function isAutomationRun(): boolean {
  return globalThis.__BRUSHWELL_OVERRIDES__ !== undefined;
}

export function exposeToAutomation(name: string, hook: AutomationHook): void {
  if (typeof window === 'undefined' || !isAutomationRun()) return;
  window.__BRUSHWELL_AUTOMATION__ = { ...window.__BRUSHWELL_AUTOMATION__, [name]: hook };
}
