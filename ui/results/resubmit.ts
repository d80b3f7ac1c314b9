// "重新提交" from a failed task: the same workflow, parameters and materials sent again as the
// task recorded them, without the form. The gateway keeps uploaded materials for a while;
// one it no longer has makes it refuse the task (404), and the user is told which to pick again.
import { GatewayError } from '../gateway/core';
import { userFacingMessage } from '../gateway/errors';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';

export interface Resubmission {
  workflowKey: string;
  params: Record<string, string>;
  assetBindings: Record<string, string>;
}

/** What the task was created with, as a new task's request; members of other types are left out. */
export function resubmissionOf(task: TaskRecord): Resubmission {
  const params: Record<string, string> = {};
  const source = task.params_json;
  if (source && typeof source === 'object' && !Array.isArray(source)) {
    for (const [key, value] of Object.entries(source)) {
      if (typeof value === 'string') params[key] = value;
      else if (typeof value === 'number' || typeof value === 'boolean') params[key] = String(value);
    }
  }
  const assetBindings: Record<string, string> = {};
  const bindings = task.asset_bindings;
  if (bindings && typeof bindings === 'object' && !Array.isArray(bindings)) {
    for (const [slot, id] of Object.entries(bindings)) {
      if (typeof id === 'string' && id !== '') assetBindings[slot] = id;
    }
  }
  return { workflowKey: task.workflow_key, params, assetBindings };
}

export interface ResubmitFailure {
  /** Why, in the user's words. */
  detail: string;
  /** Labels of the materials to pick again; empty unless the gateway no longer has some. */
  missing: string[];
}

function slotLabel(slot: string, workflow: WorkflowSummary | undefined): string {
  const label = workflow?.asset_slots?.[slot]?.label;
  return typeof label === 'string' && label.trim() !== '' ? label.trim() : slot;
}

/**
 * The materials a refused resubmission lacks: on a 404 (the one thing a new task can find
 * missing is a bound material), those the gateway's text names by slot or label, else all
 * that were bound.
 */
export function missingMaterials(
  failure: unknown,
  submission: Resubmission,
  workflow: WorkflowSummary | undefined,
): string[] {
  const slots = Object.keys(submission.assetBindings);
  if (!(failure instanceof GatewayError) || failure.status !== 404 || slots.length === 0) return [];
  const detail = failure.detail;
  const named = slots.filter((slot) => detail.includes(slot) || detail.includes(slotLabel(slot, workflow)));
  return (named.length > 0 ? named : slots).map((slot) => slotLabel(slot, workflow));
}

export function explainResubmitFailure(
  failure: unknown,
  submission: Resubmission,
  workflow: WorkflowSummary | undefined,
): ResubmitFailure {
  const missing = missingMaterials(failure, submission, workflow);
  if (missing.length > 0) {
    return { detail: `服务端已不再保存这些素材，请重新选择：${missing.join('、')}。`, missing };
  }
  return { detail: `没有重新提交：${userFacingMessage(failure)}`, missing };
}
