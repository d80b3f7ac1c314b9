// Settings fixed when the user interface is built.

declare global {
  // Set by the host only in automation (test) runs, before the page's scripts start.
  var __BRUSHWELL_OVERRIDES__: { gatewayUrl?: string; tasksReloadMs?: number } | undefined;
}

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

function configuredGatewayUrl(): string {
  const override = globalThis.__BRUSHWELL_OVERRIDES__?.gatewayUrl;
  return typeof override === 'string' && override !== '' ? override : __BRUSHWELL_GATEWAY_URL__;
}

/** Scheme and host of the gateway; request paths ("/api/v1/...") are appended directly. */
export const gatewayBaseUrl: string = withoutTrailingSlash(configuredGatewayUrl());

/**
 * The task list's reload interval a test run asked for (a benchmark makes a day of reloads in
 * minutes), or undefined: every normal start keeps the page's own.
 */
export function tasksReloadOverrideMs(): number | undefined {
  const value = globalThis.__BRUSHWELL_OVERRIDES__?.tasksReloadMs;
  return typeof value === 'number' && Number.isInteger(value) && value >= 100 && value <= 60000 ? value : undefined;
}

/** Keeps the last request traces in memory and echoes them to the debug console. Off in every build. */
export const traceRecordingEnabled = false;
