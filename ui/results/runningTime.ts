// The live timing line of a running card: how long the task has been on its way against
// what its tool usually takes ("已用 1:12 · 约 2 分钟").
import { parseGatewayTime } from '../common/displayTime';
import { durationText } from '../common/tools/presentation';
import { durationUpperMinutes, toolForWorkflowKey } from '../common/tools/toolOfWorkflow';
import type { WorkflowSummary } from '../gateway/workflowTypes';

export interface RunEstimate {
  /** As the tool page shows it, e.g. "约 1~5 分钟". */
  text: string;
  /** The upper end, in minutes. */
  minutes: number;
}

/** Past this many times the estimate a task is called slow. */
const SLOW_FACTOR = 2;
export const SLOWER_THAN_EXPECTED = '比预计更久';

/**
 * What a task of this key is expected to take: its tool's own duration, else the gateway
 * workflow's time limit in minutes; none when neither is known.
 */
export function runEstimate(workflowKey: string, workflow: WorkflowSummary | undefined): RunEstimate | null {
  const tool = toolForWorkflowKey(workflowKey);
  const text = tool ? tool.factDuration : workflow ? durationText(workflow) : null;
  if (text === null) return null;
  const minutes = durationUpperMinutes(text);
  return minutes === null ? null : { text, minutes };
}

/** m:ss, or h:mm:ss from an hour on. */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, '0');
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${seconds}` : `${minutes}:${seconds}`;
}

/**
 * The timing line at `now`, or null when the creation time is unreadable. A creation
 * time ahead of this computer's clock counts as just now.
 */
export function runningTimeText(createdAt: unknown, now: number, estimate: RunEstimate | null): string | null {
  const created = parseGatewayTime(createdAt);
  if (created === null) return null;
  const elapsed = Math.max(0, now - created);
  const used = `已用 ${formatElapsed(elapsed)}`;
  if (!estimate) return used;
  if (elapsed > estimate.minutes * 60_000 * SLOW_FACTOR) return `${used} · ${SLOWER_THAN_EXPECTED}`;
  return `${used} · ${estimate.text}`;
}
