// What the host wrote into the entry document for the first render: the client's version
// and, when the host had it ready in time, the restored session (the stored tokens with the
// gateway's profile and workflow list). With both, the first screen the page draws is the
// workbench; without, the page loads them itself behind the boot screen.
import type { SessionBundle } from '../gateway/auth';

export const START_DATA_ID = 'brushwell-start';

export interface StartData {
  version: string | null;
  session: SessionBundle | null;
}

const NOTHING: StartData = { version: null, session: null };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function sessionIn(value: unknown): SessionBundle | null {
  if (!isObject(value) || !isObject(value.auth) || !isObject(value.me) || !Array.isArray(value.workflows)) return null;
  const { user_id, access_token, refresh_token } = value.auth;
  if (typeof user_id !== 'string' || typeof access_token !== 'string' || typeof refresh_token !== 'string') return null;
  return value as unknown as SessionBundle;
}

/**
 * Reads the start data once and removes it from the document, so the tokens do not stay in
 * the page's markup. Anything unreadable counts as absent: the page then loads as usual.
 */
export function takeStartData(doc: Document = document): StartData {
  const block = doc.getElementById(START_DATA_ID);
  if (!block) return NOTHING;
  const text = block.textContent ?? '';
  block.remove();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return NOTHING;
  }
  if (!isObject(value)) return NOTHING;
  return {
    version: typeof value.version === 'string' ? value.version : null,
    session: sessionIn(value.session),
  };
}
