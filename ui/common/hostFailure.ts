// Failures described by the native host reach the user in Chinese. The host words them in
// English for logs and support; a screen leads with a sentence that says what happened and
// what to do, and keeps the host's own text as a second, smaller line.
import { failureText, userFacingMessage } from '../gateway/errors';

export interface ExplainedFailure {
  /** What happened and what the user can do, in Chinese. */
  detail: string;
  /** The failure's own text, when `detail` does not already say it. */
  cause?: string;
}

/** A pattern over the failure's text in lower case, and the sentence it gets. */
export type FailureRule = readonly [pattern: RegExp, detail: string];

const HAN = /\p{Script=Han}/u;

/**
 * The fixed texts of the error mapping (unknown failure, local data, connection, the
 * gateway's codes) and texts already in Chinese stand as they are; any other text gets
 * the first rule's sentence that matches, else `fallback`, with the text as its cause.
 */
export function explainHostFailure(failure: unknown, rules: readonly FailureRule[], fallback: string): ExplainedFailure {
  const shown = userFacingMessage(failure);
  const raw = failureText(failure);
  if (raw === undefined || shown !== raw || HAN.test(raw)) return { detail: shown };
  const lower = raw.toLowerCase();
  const rule = rules.find(([pattern]) => pattern.test(lower));
  return { detail: rule ? rule[1] : fallback, cause: raw };
}
