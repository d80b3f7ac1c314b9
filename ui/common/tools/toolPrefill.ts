// A tool page opened to start again from an earlier work: the text to put into its prompt
// field travels in the route's navigation state, so it never shows in the address and a
// reload or a later visit opens the form fresh.
import type { WorkflowSummary } from './catalogue';

export interface ToolPrefill {
  /** The task parameter the text came from ("prompt", "lyrics", "script", ...). */
  field: string;
  text: string;
}

const PROMPT_FIELDS = ['prompt', 'lyrics', 'script', 'text', 'tags'];

export function prefillState(prefill: ToolPrefill): { prefill: ToolPrefill } {
  return { prefill };
}

/** The prefill carried by a location's state, if it holds a well-formed one. */
export function readToolPrefill(state: unknown): ToolPrefill | null {
  if (!state || typeof state !== 'object') return null;
  const prefill = (state as { prefill?: unknown }).prefill;
  if (!prefill || typeof prefill !== 'object') return null;
  const { field, text } = prefill as Record<string, unknown>;
  return typeof field === 'string' && typeof text === 'string' ? { field, text } : null;
}

/**
 * The form's starting values with the prefill put in: into the field of the same name when
 * the form has one, else into its first prompt-like field; a form with neither stays as it is.
 */
export function applyPrefill(
  record: WorkflowSummary,
  values: Record<string, string>,
  prefill: ToolPrefill | null,
): Record<string, string> {
  if (!prefill) return values;
  const keys = new Set((record.param_schema ?? []).map((field) => field.key));
  const target = keys.has(prefill.field) ? prefill.field : PROMPT_FIELDS.find((key) => keys.has(key));
  return target === undefined ? values : { ...values, [target]: prefill.text };
}
