// Account operations, the start-up restore of the stored session, and signing out.
import { invoke } from '../native/bridge';
import type { WorkflowSummary } from './workflowTypes';
import { gatewayBaseUrl } from './config';
import {
  type AuthState,
  GatewayError,
  gatewayRequest,
  readJsonAnswer,
  renewSession,
  sendTracedRequest,
  toAuthState,
} from './core';
import { transportFetch } from './transport';

/** The signed-in user's profile (GET /api/v1/me); only the members the screens read. */
export interface MeProfile {
  user_id: string | number | boolean | null;
  username: string;
  email: string;
  status: string;
  credit_balance: number;
  active_tasks: number;
  [member: string]: unknown;
}

export interface SessionBundle {
  auth: AuthState;
  me: MeProfile;
  workflows: WorkflowSummary[];
}

export type OtpPurpose = 'register' | 'forgot_password';

const JSON_HEADERS = { 'Content-Type': 'application/json' };

// Sign-in requests carry no bearer token and build no trace (they carry passwords).
async function postUnauthenticated(path: string, body: Record<string, unknown>): Promise<unknown> {
  const response = await transportFetch(gatewayBaseUrl + path, {
    method: 'POST',
    headers: JSON_HEADERS,
    body: JSON.stringify(body),
  });
  return readJsonAnswer(response);
}

async function storeSessionOf(answer: unknown): Promise<unknown> {
  await invoke('save_auth_state', { state: toAuthState(answer) });
  return answer;
}

export async function sendOtp(email: string, purpose: OtpPurpose | string): Promise<unknown> {
  const response = await sendTracedRequest(
    'POST',
    '/api/v1/auth/send-otp',
    { ...JSON_HEADERS },
    { email, purpose },
    'auth.send-otp.fetch',
  );
  return response.json();
}

/** Registers the account and stores its session before answering. */
export async function register(username: string, email: string, password: string, otp_code: string): Promise<unknown> {
  const answer = await postUnauthenticated('/api/v1/auth/register', { username, email, password, otp_code });
  return storeSessionOf(answer);
}

/** Signs in with a user name or e-mail address and stores the session before answering. */
export async function login(account: string, password: string): Promise<unknown> {
  const answer = await postUnauthenticated('/api/v1/auth/login', { account, password });
  return storeSessionOf(answer);
}

/** Resets the password; the stored session is never touched. */
export async function forgotPassword(email: string, otp_code: string, new_password: string): Promise<unknown> {
  return postUnauthenticated('/api/v1/auth/forgot-password', { email, otp_code, new_password });
}

/** The profile and the workflow list, fetched in parallel; the first failure wins. */
export async function loadSessionBundle(session: AuthState): Promise<SessionBundle> {
  const [me, workflows] = await Promise.all([
    gatewayRequest<MeProfile>(session, 'GET', '/api/v1/me'),
    gatewayRequest<WorkflowSummary[]>(session, 'GET', '/api/v1/workflows'),
  ]);
  return { auth: session, me, workflows };
}

// Failures after which the stored session is no use: the gateway refused it, or the
// client could not make sense of what it holds.
function endsSession(failure: unknown): boolean {
  if (failure instanceof GatewayError && (failure.status === 401 || failure.status === 403)) return true;
  return failure instanceof Error && failure.message.includes('missing field');
}

/**
 * Restores the stored session at start-up. Answers null when the user must sign in
 * (no session, or one the gateway refuses, which is then cleared).
 */
export async function bootstrapSession(): Promise<SessionBundle | null> {
  try {
    const session = await invoke<AuthState | null>('load_auth_state');
    if (!session) return null;
    try {
      return await loadSessionBundle(session);
    } catch (failure) {
      if (!(failure instanceof GatewayError) || failure.status !== 401) throw failure;
    }
    const renewed = await renewSession(session);
    return await loadSessionBundle(renewed);
  } catch (failure) {
    if (!endsSession(failure)) throw failure;
    await invoke('clear_auth_state');
    return null;
  }
}

export async function signOut(): Promise<void> {
  await invoke('clear_auth_state');
}
