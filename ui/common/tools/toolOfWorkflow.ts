// Which catalogue tool stands behind a gateway workflow. Tasks carry the gateway key they
// ran under (a tool picks one of its underlying workflows at submission), so screens that
// start from a task find their way back to the tool through this lookup.
import { STUDIO_TOOLS, findStudioTool, type StudioTool } from './catalogue';

const TOOL_BY_UNDERLYING_KEY = new Map<string, StudioTool>();
for (const tool of STUDIO_TOOLS) {
  for (const key of tool.underlyingWorkflowKeys) {
    // The first tool in catalogue order keeps a key two tools might share.
    if (!TOOL_BY_UNDERLYING_KEY.has(key)) TOOL_BY_UNDERLYING_KEY.set(key, tool);
  }
}

/** The tool a task of this workflow key was made with: the tool itself, or the one that runs the key. */
export function toolForWorkflowKey(workflowKey: string): StudioTool | undefined {
  return findStudioTool(workflowKey) ?? TOOL_BY_UNDERLYING_KEY.get(workflowKey);
}

/**
 * The upper end of a duration text such as "约 1~5 分钟" or "约 2 分钟", in minutes; none
 * when the text names no minutes.
 */
export function durationUpperMinutes(text: string): number | null {
  const match = /(\d+(?:\.\d+)?)(?:\s*[~～\-–]\s*(\d+(?:\.\d+)?))?\s*分钟/.exec(text);
  if (!match) return null;
  const minutes = Number(match[2] ?? match[1]);
  return Number.isFinite(minutes) && minutes > 0 ? minutes : null;
}
