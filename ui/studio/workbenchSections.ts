// The workbench's four categories and the facts shown on each card.
import { findStudioTool, type WorkflowSummary } from '../common/tools/catalogue';
import { workbenchWorkflows } from '../common/tools/presentation';

export type ToolCategoryKey = 'image' | 'video' | 'digital_human' | 'audio';

export interface ToolCategory {
  key: ToolCategoryKey;
  eyebrow: string;
  title: string;
  description: string;
  includes: (workflow: WorkflowSummary) => boolean;
}

export const TOOL_CATEGORIES: readonly ToolCategory[] = [
  {
    key: 'image',
    eyebrow: '图像创作',
    title: '图像灵感',
    description: '从文字、参考图到多图融合，快速完成画面创作与视觉探索。',
    includes: (w) => w.result_kind === 'image' || (w.task_type ?? '').startsWith('image_'),
  },
  {
    key: 'video',
    eyebrow: '视频创作',
    title: '动态视觉',
    description: '从图生视频到视频重绘，让静态画面和现有素材拥有更完整的动态表达。',
    includes: (w) => w.result_kind === 'video' && w.task_type !== 'digital_human',
  },
  {
    key: 'digital_human',
    eyebrow: '角色演绎',
    title: '数字演绎',
    description: '从人物口播、对口型短片到唱演片段，快速完成更自然的人物表演内容。',
    includes: (w) => w.task_type === 'digital_human',
  },
  {
    key: 'audio',
    eyebrow: '声音制作',
    title: '声音创作',
    description: '从旁白配音、多人对白到歌曲小样，覆盖更完整的声音创作场景。',
    includes: (w) => w.result_kind === 'audio',
  },
];

export const CATEGORY_KEYS: readonly ToolCategoryKey[] = TOOL_CATEGORIES.map((category) => category.key);

export function isCategoryKey(value: string | null | undefined): value is ToolCategoryKey {
  return value !== null && value !== undefined && (CATEGORY_KEYS as readonly string[]).includes(value);
}

/** Element id of a category's section, which the sidebar's category links track. */
export function sectionAnchorId(key: ToolCategoryKey | string): string {
  return `workflow-section-${key}`;
}

export interface WorkbenchSection {
  category: ToolCategory;
  workflows: WorkflowSummary[];
}

/** Non-empty categories in their fixed order; a workflow may stand in two of them. */
export function workbenchSections(gatewayList: readonly WorkflowSummary[] | null | undefined): WorkbenchSection[] {
  const offered = workbenchWorkflows(gatewayList);
  return TOOL_CATEGORIES.map((category) => ({
    category,
    workflows: offered.filter((workflow) => category.includes(workflow)),
  })).filter((section) => section.workflows.length > 0);
}

export function inputsFact(workflow: WorkflowSummary): string {
  const count = Object.keys(workflow.asset_slots ?? {}).length;
  return count > 0 ? `${count} 份素材` : '无需素材';
}

export function settingsFact(workflow: WorkflowSummary): string {
  if (findStudioTool(workflow.workflow_key)) return '快速开始';
  const fields = (workflow.param_schema ?? []).length;
  return fields > 1 ? `${fields} 项设置` : '快速开始';
}
