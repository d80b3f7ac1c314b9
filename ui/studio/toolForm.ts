// The tool form's rules, free of React: which slots and fields exist for the current
// values, the checks of "下一步", what a file added to a slot must satisfy, the live
// cost and the task that "开始生成" sends.
import {
  conditionHolds,
  findStudioTool,
  type AssetSlot,
  type FormValues,
  type ParamField,
  type StudioTool,
  type WorkflowSummary,
} from '../common/tools/catalogue';
import { creditText, timeoutMinutes, workflowKeyForSlug } from '../common/tools/presentation';
import type { UploadedAsset } from '../gateway/tasks';

export type FormStep = 1 | 2 | 3;
export type GatewayList = readonly WorkflowSummary[] | null | undefined;

export const SLOT_MISSING_MESSAGE = '素材槽位不存在。';
export const DROP_PATH_UNAVAILABLE_MESSAGE = '当前环境无法直接读取拖入文件路径，请改用选择素材。';

/** The record a tool page shows: the gateway's own, else the catalogue tool's. */
export function resolveToolRecord(slug: string | undefined, gatewayList: GatewayList): WorkflowSummary | null {
  const key = workflowKeyForSlug(slug ?? '');
  const listed = (gatewayList ?? []).find((record) => record.workflow_key === key);
  if (listed) return listed;
  return findStudioTool(key)?.toSummary() ?? null;
}

function defaultText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return '';
  }
}

/** One value per field, starting at its default (gateways may send non-text defaults). */
export function initialValues(record: WorkflowSummary): Record<string, string> {
  const values: Record<string, string> = {};
  for (const field of record.param_schema ?? []) values[field.key] = defaultText(field.default);
  return values;
}

export type SlotEntry = readonly [name: string, slot: AssetSlot];

export function visibleSlots(record: WorkflowSummary, values: FormValues): SlotEntry[] {
  return Object.entries(record.asset_slots ?? {}).filter(([, slot]) => conditionHolds(slot.visible_when, values));
}

function visibleFields(record: WorkflowSummary, values: FormValues): ParamField[] {
  return (record.param_schema ?? []).filter((field) => conditionHolds(field.visible_when, values));
}

export function stepOneFields(record: WorkflowSummary, values: FormValues): ParamField[] {
  return visibleFields(record, values).filter((field) => field.step === 1);
}

export function stepTwoFields(record: WorkflowSummary, values: FormValues): ParamField[] {
  return visibleFields(record, values).filter((field) => field.step !== 1);
}

/**
 * What the values decide on the form's face: the slots and fields shown, and the cost. A
 * change that leaves it as it was needs no new render of the form.
 */
export function formShape(record: WorkflowSummary, values: FormValues, gatewayList: GatewayList): string {
  return JSON.stringify([
    visibleSlots(record, values).map(([name]) => name),
    visibleFields(record, values).map((field) => field.key),
    liveCostText(record, values, gatewayList),
  ]);
}

/** The last component of a local path, split at slashes and backslashes. */
export function fileNameOfPath(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

/** Why a file may not go into a slot, or null when it may. */
export function slotFileError(record: WorkflowSummary, slotName: string, path: string): string | null {
  const slot = Object.hasOwn(record.asset_slots ?? {}, slotName) ? record.asset_slots[slotName] : undefined;
  if (!slot) return SLOT_MISSING_MESSAGE;
  const accept = slot.accept ?? [];
  if (accept.length === 0) return null;
  const lower = path.toLowerCase();
  if (accept.some((ending) => lower.endsWith(ending.toLowerCase()))) return null;
  return `请上传 ${accept.join(' / ')} 格式的文件。`;
}

function isBlank(value: string | undefined): boolean {
  return (value ?? '').trim() === '';
}

/**
 * The check of "下一步" on a step, or null when the step may be left. Leaving step 1
 * needs every visible required slot filled, and (for gateway workflows, whose step-1
 * fields may be text boxes) every visible required step-1 field; leaving step 2 needs
 * every visible required step-2 field.
 */
export function nextStepBlocker(
  step: FormStep,
  record: WorkflowSummary,
  values: FormValues,
  uploaded: Readonly<Record<string, UploadedAsset | undefined>>,
): string | null {
  if (step === 1) {
    const empty = visibleSlots(record, values).find(([name, slot]) => slot.required && !uploaded[name]);
    if (empty) return `请先添加 ${empty[1].label}。`;
    const field = stepOneFields(record, values).find((f) => f.required && isBlank(values[f.key]));
    return field ? `请填写 ${field.label}。` : null;
  }
  if (step === 2) {
    const field = stepTwoFields(record, values).find((f) => f.required && isBlank(values[f.key]));
    return field ? `请填写 ${field.label}。` : null;
  }
  return null;
}

/** Cost text that follows the form: a tool is priced by the gateway workflow its values pick. */
export function liveCostText(record: WorkflowSummary, values: FormValues, gatewayList: GatewayList): string {
  const tool = findStudioTool(record.workflow_key);
  if (!tool) return creditText(record, gatewayList);
  const plan = tool.resolveSubmit(values, {});
  const target = (gatewayList ?? []).find((item) => item.workflow_key === plan.workflowKey);
  return target ? creditText(target, gatewayList) : creditText(record, gatewayList);
}

/** The "时长" figure of the confirmation card. */
export function durationFigure(record: WorkflowSummary, tool: StudioTool | undefined = findStudioTool(record.workflow_key)): string {
  if (tool) return tool.factDuration.replace(/^约 /, '');
  return `${timeoutMinutes(record)} 分钟`;
}

export interface TaskSubmission {
  workflowKey: string;
  params: Record<string, string>;
  assetBindings: Record<string, string>;
}

/** Slot name → asset id for every slot holding an upload, hidden slots included. */
export function assetIds(uploaded: Readonly<Record<string, UploadedAsset | undefined>>): Record<string, string> {
  const ids: Record<string, string> = {};
  for (const [name, asset] of Object.entries(uploaded)) {
    if (asset) ids[name] = asset.id;
  }
  return ids;
}

export function buildSubmission(
  record: WorkflowSummary,
  values: Readonly<Record<string, string>>,
  uploaded: Readonly<Record<string, UploadedAsset | undefined>>,
): TaskSubmission {
  const assets = assetIds(uploaded);
  const tool = findStudioTool(record.workflow_key);
  if (!tool) return { workflowKey: record.workflow_key, params: { ...values }, assetBindings: assets };
  const plan = tool.resolveSubmit(values, assets);
  // A plan that binds nothing names a workflow without input files: uploads left over
  // from another mode must not reach it.
  return { workflowKey: plan.workflowKey, params: plan.params, assetBindings: plan.assetBindings ?? {} };
}

/** Local path of a `file:` URI, or '' for anything else. */
export function fileUriToPath(uri: string): string {
  let url: URL;
  try {
    url = new URL(uri.trim());
  } catch {
    return '';
  }
  if (url.protocol !== 'file:') return '';
  if (url.hostname !== '' && url.hostname !== 'localhost') return '';
  try {
    return decodeURIComponent(url.pathname);
  } catch {
    return '';
  }
}

/** The first entry of a "text/uri-list" drag value (comment lines skipped). */
export function firstUriListEntry(uriList: string): string {
  return (
    uriList
      .split(/\r?\n/)
      .map((line) => line.trim())
      .find((line) => line !== '' && !line.startsWith('#')) ?? ''
  );
}
