// How every workflow (catalogue tool or gateway workflow) is captioned, priced, graded,
// routed and ordered on screen.
import { STUDIO_TOOLS, findStudioTool, type WorkflowSummary } from './catalogue';

export interface WorkflowPresentation {
  workflow_key: string;
  slug: string;
  eyebrow: string;
  promise: string;
  summary: string;
}

type GatewayList = readonly WorkflowSummary[] | null | undefined;

const SLUG_OVERRIDES: Readonly<Record<string, string>> = {
  infinite_talk_image_lip_sync: 'image-lip-sync',
  infinite_talk_video_lip_sync: 'video-lip-sync',
};

function slugFor(workflowKey: string): string {
  return Object.hasOwn(SLUG_OVERRIDES, workflowKey) ? SLUG_OVERRIDES[workflowKey] : workflowKey.replace(/_/g, '-');
}

// [workflow_key, eyebrow, promise, summary]
const GATEWAY_PRESENTATIONS: ReadonlyArray<readonly [string, string, string, string]> = [
  ['text_to_image', '文生图片', '输入文字描述，快速生成完整画面。', '适合海报、角色图和灵感草图等从零开始的图像创作。'],
  ['qwen_text_to_image', '文生图片', '输入文字描述，快速生成完整画面。', '适合需要准确理解中文描述的日常出图，画面表现自然均衡。'],
  ['flux2_klein_text_to_image', '快速出图', '更适合快速确认画面方向。', '适合在正式出图前快速试出构图与画面方向。'],
  ['z_turbo_text_to_image', '快速出图', '更快看到第一版画面结果。', '适合需要快速迭代、先看效果再逐步细化的创作场景。'],
  ['qwen_2512_text_to_image', '高细节生成', '更适合追求完整细节和画面质感。', '适合对细节、质感和中文元素表现要求更高的图像创作。'],
  ['z_image_text_to_image', '标准出图', '速度与细节更均衡，适合日常创作。', '适合日常创作中兼顾出图速度与画面细节的场景。'],
  ['image_edit', '参考图编辑', '结合参考图，对原图进行定向调整。', '适合结合参考图，对原图的元素、风格或配色做定向调整。'],
  ['firered_image_edit', '局部编辑', '保留主体内容，精确修改局部细节。', '适合替换服饰、调整配色或重绘局部细节，不需要整张重做。'],
  ['qwen_semantic_image_edit', '局部编辑', '通过文字描述完成更自然的局部修改。', '适合用中文描述完成元素替换和局部修改，过渡更自然。'],
  ['flux2_multi_reference_image_edit', '多图融合', '综合多张参考，生成统一风格画面。', '适合从多张参考图中提取人物、色彩和材质，完成统一表达。'],
  ['image_to_video', '图生视频', '将单张图片延展为动态视频片段。', '适合将角色图、主视觉或产品图快速生成动态视频内容。'],
  ['wan_image_to_video_14b', '图生视频', '更适合人物细节和表情变化表现。', '适合人物特写、表情变化和细节丰富的图生视频创作。'],
  ['wan_first_last_frame_video', '首尾帧生成', '根据首尾画面补全中间运动过程。', '适合转场、变形和姿态变化等前后状态明确的视频创作。'],
  ['ltx_image_to_video', '图生视频', '更适合强调镜头运动和画面张力。', '适合需要推拉摇移等镜头运动、强调画面张力的视频创作。'],
  ['ltx_first_last_frame_video', '首尾帧生成', '让前后画面的过渡更连贯、更具镜头感。', '适合需要更连贯过渡和更强镜头感的首尾帧视频创作。'],
  ['ltx_audio_driven_video', '人物演绎', '结合人物图与音频，生成更自然的口播和表演视频。', '适合口播、讲解和人物表演等由声音驱动的视频创作。'],
  ['ltx_custom_audio_video', '音频视频', '结合图片与音频，生成更完整的动态内容。', '适合旁白视频、配乐视频和氛围短片等通用视频创作。'],
  ['motion_drive', '动作参考', '让静态人物按照参考动作完成演绎。', '适合舞蹈、走位和姿态模仿等人物动态表现场景。'],
  ['steady_dancer_motion_drive', '动作参考', '更适合追求稳定的人物动作表现。', '适合对人物动作稳定性要求更高的舞蹈与走位视频。'],
  ['scail_pose_control', '动作参考', '更适合强调姿态贴合和动作准确度。', '适合需要精确贴合参考姿态的人物动作视频。'],
  ['one_to_all_animation', '视频重绘', '将原视频转为动画化或风格化表达。', '适合将实拍视频转为动画风格或其他风格化画面。'],
  ['video_face_swap', '视频重绘', '将参考人物替换到现有视频中。', '适合将参考人物的形象替换进已有的视频片段。'],
  ['wan_video_edit', '视频重绘', '围绕原视频完成更定向的画面改造。', '适合围绕原视频做服饰、元素或风格的定向改造。'],
  ['infinite_talk_image_lip_sync', '人物表演', '让单张人物图自然开口出镜。', '适合用一张人物图配合音频，生成口播或对口型短片。'],
  ['infinite_talk_video_lip_sync', '原片口型优化', '保留原视频声音和动作，优化说话镜头的嘴型与稳定度。', '适合已经拍好的说话视频，重点优化嘴型贴合与人物稳定。'],
  ['humo_avatar_video', '唱演片段', '让人物形象跟随音频完成唱演。', '适合用人物形象配合歌曲音频，生成唱演片段。'],
  ['voice_clone_tts', '智能配音', '参考一段声音，快速生成接近的配音效果。', '适合参考一段人声，快速生成旁白与口播配音。'],
  ['qwen_voice_clone_tts', '智能配音', '上传参考声音，快速生成更贴近的台词表现。', '适合需要贴近参考音色、情绪表现更丰富的台词配音。'],
  ['qwen_dialogue_tts', '多人对白', '输入对白脚本，快速生成多角色对话。', '适合多角色对白、情景对话和广播剧片段。'],
  ['ace_music_generation', '歌曲小样', '输入歌词和风格描述，快速生成歌曲小样。', '适合灵感阶段的旋律探索和歌曲小样试听。'],
  ['controlnet_image_generation', 'ControlNet / 结构控图', '上传参考图并保留结构，继续往下生成新画面。', '适合在保留姿势、构图或线稿结构的前提下生成新画面。'],
  ['video_sound_fx', 'MMAudio / 视频补音', '上传视频并补环境音效，导出更完整的成片。', '适合为无声视频或样片补充环境音与动作音效。'],
];

/** The presentation table: the gateway's workflows first, then one entry per tool. */
export const WORKFLOW_PRESENTATIONS: readonly WorkflowPresentation[] = Object.freeze([
  ...GATEWAY_PRESENTATIONS.map(([workflow_key, eyebrow, promise, summary]) => ({
    workflow_key,
    slug: slugFor(workflow_key),
    eyebrow,
    promise,
    summary,
  })),
  ...STUDIO_TOOLS.map((tool) => ({
    workflow_key: tool.workflow_key,
    slug: tool.slug,
    eyebrow: tool.eyebrow,
    promise: tool.promise,
    summary: tool.summary,
  })),
]);

const PRESENTATION_BY_KEY = new Map<string, WorkflowPresentation>();
for (const entry of WORKFLOW_PRESENTATIONS) {
  if (!PRESENTATION_BY_KEY.has(entry.workflow_key)) PRESENTATION_BY_KEY.set(entry.workflow_key, entry);
}

const TASK_TYPE_LABELS: Readonly<Record<string, string>> = {
  image_generation: '图像创作',
  image_editing: '画面改造',
  video_generation: '动态创作',
  video_editing: '动态优化',
  motion_transfer: '动作演绎',
  digital_human: '数字演绎',
  audio_generation: '声音创作',
  tts_generation: '声音表达',
};

const RESULT_KIND_LABELS: Readonly<Record<string, string>> = {
  image: '图像',
  video: '视频',
  audio: '音频',
  json: '文本结果',
  binary: '文件',
};

const LEVEL_LABELS: Readonly<Record<number, string>> = { 1: '轻快', 2: '标准', 3: '高阶', 4: '专业', 5: '旗舰' };
const DEFAULT_LEVEL_LABEL = '标准';

function labelOf(table: Readonly<Record<string, string>>, value: string): string {
  return Object.hasOwn(table, value) ? table[value] : value;
}

export function findPresentation(workflowKey: string): WorkflowPresentation | undefined {
  return PRESENTATION_BY_KEY.get(workflowKey);
}

export function workflowKeyForSlug(slug: string): string {
  return WORKFLOW_PRESENTATIONS.find((entry) => entry.slug === slug)?.workflow_key ?? slug;
}

export function workflowPath(workflowKey: string): string {
  return `/workflows/${findPresentation(workflowKey)?.slug ?? workflowKey}`;
}

export function workflowEyebrow(workflow: WorkflowSummary): string {
  const presentation = findPresentation(workflow.workflow_key);
  if (presentation) return presentation.eyebrow;
  return `${labelOf(TASK_TYPE_LABELS, workflow.task_type)} / ${labelOf(RESULT_KIND_LABELS, workflow.result_kind)}`;
}

export function workflowSummaryText(workflow: WorkflowSummary): string {
  return findPresentation(workflow.workflow_key)?.summary ?? workflow.description;
}

export function workflowPromise(workflow: WorkflowSummary): string {
  return findPresentation(workflow.workflow_key)?.promise ?? workflow.entry_subtitle;
}

/** Whole minutes of the gateway's time limit, rounded up. */
export function timeoutMinutes(workflow: WorkflowSummary): number {
  const seconds = Number.isFinite(workflow.timeout_sec) ? workflow.timeout_sec : 0;
  return Math.ceil(seconds / 60);
}

export function durationText(workflow: WorkflowSummary): string {
  return findStudioTool(workflow.workflow_key)?.factDuration ?? `约 ${timeoutMinutes(workflow)} 分钟`;
}

const BASE_CREDITS: Readonly<Record<string, number>> = {
  image_generation: 1,
  image_editing: 2,
  tts_generation: 2,
  audio_generation: 2,
  video_generation: 3,
  video_editing: 3,
  motion_transfer: 4,
  digital_human: 4,
};

/** Credits of one task: the gateway's own price when it gives one, else an estimate of 1 to 5. */
export function estimateCredits(workflow: WorkflowSummary): number {
  const cost = workflow.credit_cost;
  if (typeof cost === 'number' && Number.isFinite(cost) && cost > 0) return cost;

  const type = workflow.task_type;
  const timeout = workflow.timeout_sec;
  const slots = Object.keys(workflow.asset_slots ?? {}).length;
  let credits = Object.hasOwn(BASE_CREDITS, type) ? BASE_CREDITS[type] : 2;
  if (type === 'image_generation' && (slots >= 1 || timeout >= 1200)) credits += 1;
  if ((type === 'image_editing' || type === 'audio_generation' || type === 'tts_generation') && timeout >= 2400) credits += 1;
  if ((type === 'video_generation' || type === 'video_editing') && slots >= 2) credits += 1;
  if ((type === 'motion_transfer' || type === 'digital_human') && timeout >= 3600) credits += 1;
  if (workflow.workflow_key.includes('face_swap') || workflow.workflow_key.includes('lip_sync')) credits += 1;
  return Math.min(5, Math.max(1, credits));
}

/** Cost text of a card or header; a tool shows the range of the gateway workflows behind it. */
export function creditText(workflow: WorkflowSummary, gatewayList: GatewayList): string {
  const tool = findStudioTool(workflow.workflow_key);
  if (tool) {
    const estimates: number[] = [];
    for (const key of tool.underlyingWorkflowKeys) {
      for (const record of gatewayList ?? []) {
        if (record.workflow_key === key) estimates.push(estimateCredits(record));
      }
    }
    if (estimates.length > 0) {
      const lowest = Math.min(...estimates);
      const highest = Math.max(...estimates);
      return lowest === highest ? `${lowest} 积分` : `${lowest}-${highest} 积分`;
    }
  }
  return `${estimateCredits(workflow)} 积分`;
}

export function complexityText(workflow: WorkflowSummary, _gatewayList?: GatewayList): string {
  const tool = findStudioTool(workflow.workflow_key);
  if (tool) return tool.complexityLabel;
  const label = (workflow.complexity_label ?? '').trim();
  if (label !== '') return label;
  const level = estimateCredits(workflow);
  return Object.hasOwn(LEVEL_LABELS, level) ? LEVEL_LABELS[level] : DEFAULT_LEVEL_LABEL;
}

const UNDERLYING_KEYS = new Set(STUDIO_TOOLS.flatMap((tool) => tool.underlyingWorkflowKeys));
const zhCollator = new Intl.Collator('zh-CN');

/** What the workbench offers: every tool, plus the gateway's visible workflows no tool covers. */
export function workbenchWorkflows(gatewayList: GatewayList): WorkflowSummary[] {
  const extras = (gatewayList ?? []).filter(
    (record) => record.client_visible !== false && !UNDERLYING_KEYS.has(record.workflow_key),
  );
  const offered = [...STUDIO_TOOLS.map((tool) => tool.toSummary()), ...extras];
  return offered.sort(
    (a, b) => a.sort_order - b.sort_order || zhCollator.compare(a.display_name, b.display_name),
  );
}
