// "再次创作" from a work: the page of the tool that made it (or of the gateway workflow it
// ran under, when no tool stands behind that key), with the work's prompt ready to edit.
import { workflowPath } from '../common/tools/presentation';
import { toolForWorkflowKey } from '../common/tools/toolOfWorkflow';
import type { ToolPrefill } from '../common/tools/toolPrefill';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { promptSource } from './galleryModel';

export interface StartAgainTarget {
  path: string;
  prefill: ToolPrefill | null;
}

/** Where to start again from a task; none when neither a tool nor the gateway list knows its key. */
export function startAgainTarget(task: TaskRecord, gatewayList: readonly WorkflowSummary[]): StartAgainTarget | null {
  const tool = toolForWorkflowKey(task.workflow_key);
  let key: string;
  if (tool) key = tool.workflow_key;
  else if (gatewayList.some((workflow) => workflow.workflow_key === task.workflow_key)) key = task.workflow_key;
  else return null;
  const source = promptSource(task.params_json);
  return { path: workflowPath(key), prefill: source ? { field: source.param, text: source.raw } : null };
}
