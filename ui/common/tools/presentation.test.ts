import { describe, expect, it } from 'vitest';
import { STUDIO_TOOLS, type WorkflowSummary, findStudioTool } from './catalogue';
import {
  WORKFLOW_PRESENTATIONS,
  complexityText,
  creditText,
  durationText,
  estimateCredits,
  findPresentation,
  workbenchWorkflows,
  workflowEyebrow,
  workflowKeyForSlug,
  workflowPath,
  workflowPromise,
  workflowSummaryText,
} from './presentation';

function record(changes: Partial<WorkflowSummary> = {}): WorkflowSummary {
  return {
    workflow_key: 'custom_flow',
    display_name: '自定义',
    entry_title: '自定义',
    entry_subtitle: '副标题',
    description: '网关描述',
    sort_order: 100,
    task_type: 'image_editing',
    result_kind: 'image',
    timeout_sec: 600,
    complexity_label: '',
    asset_slots: {},
    param_schema: [],
    required_params: [],
    credit_cost: 0,
    client_visible: true,
    ...changes,
  };
}

const slot = { kind: 'image', required: true, label: 'x', help_text: 'x', accept: [] };
const slots = (count: number) => Object.fromEntries(Array.from({ length: count }, (_, index) => [`s${index}`, slot]));
const summaryOf = (key: string) => findStudioTool(key)!.toSummary();

describe('presentation table', () => {
  it('holds the 32 gateway workflows behind the tools, then the 14 tools', () => {
    expect(WORKFLOW_PRESENTATIONS).toHaveLength(46);
    const gatewayKeys = WORKFLOW_PRESENTATIONS.slice(0, 32).map((entry) => entry.workflow_key);
    expect(new Set(gatewayKeys)).toEqual(new Set(STUDIO_TOOLS.flatMap((tool) => tool.underlyingWorkflowKeys)));
    expect(WORKFLOW_PRESENTATIONS.slice(32).map((entry) => entry.workflow_key)).toEqual(STUDIO_TOOLS.map((tool) => tool.workflow_key));
    for (const entry of WORKFLOW_PRESENTATIONS) {
      expect(entry.summary).not.toBe('');
      if (!entry.workflow_key.startsWith('infinite_talk_')) expect(entry.slug).toBe(entry.workflow_key.replace(/_/g, '-'));
    }
    expect(findPresentation('text_to_image')?.summary).toBe('适合海报、角色图和灵感草图等从零开始的图像创作。');
    expect(findPresentation('video_sound_fx')?.eyebrow).toBe('MMAudio / 视频补音');
    expect(findPresentation('nope')).toBeUndefined();
  });

  it.each([
    ['image-lip-sync', 'infinite_talk_image_lip_sync'],
    ['video-lip-sync', 'infinite_talk_video_lip_sync'],
    ['all-in-one-voice-creation', 'all_in_one_voice_creation'],
    ['qwen-dialogue-tts', 'qwen_dialogue_tts'],
    ['infinite-talk-image-lip-sync', 'infinite-talk-image-lip-sync'],
    ['unknown-slug', 'unknown-slug'],
  ])('slug %s → key %s', (slug, key) => {
    expect(workflowKeyForSlug(slug)).toBe(key);
  });

  it.each([
    ['infinite_talk_video_lip_sync', '/workflows/video-lip-sync'],
    ['all_in_one_text_to_image', '/workflows/all-in-one-text-to-image'],
    ['custom_flow_x', '/workflows/custom_flow_x'],
  ])('workflowPath(%s) = %s', (key, path) => {
    expect(workflowPath(key)).toBe(path);
  });

  it.each([
    ['a key with an entry', record({ workflow_key: 'ltx_image_to_video' }), '图生视频', '更适合强调镜头运动和画面张力。'],
    ['labels from the tables', record(), '画面改造 / 图像', '副标题'],
    ['raw values outside the tables', record({ task_type: 'upscale', result_kind: 'json' }), 'upscale / 文本结果', '副标题'],
    ['both raw', record({ task_type: 'x', result_kind: 'y' }), 'x / y', '副标题'],
  ])('caption and promise: %s', (_name, workflow, eyebrow, promise) => {
    expect(workflowEyebrow(workflow)).toBe(eyebrow);
    expect(workflowPromise(workflow)).toBe(promise);
  });

  it('summary text falls back to the description', () => {
    expect(workflowSummaryText(record())).toBe('网关描述');
    expect(workflowSummaryText(summaryOf('all_in_one_voice_creation'))).toBe('适合做旁白、口播、角色台词和多角色对白。');
  });

  it.each([
    [record({ timeout_sec: 61 }), '约 2 分钟'],
    [record({ timeout_sec: 60 }), '约 1 分钟'],
    [record({ workflow_key: 'text_to_image', timeout_sec: 300 }), '约 5 分钟'],
    [summaryOf('all_in_one_text_to_image'), '约 1~5 分钟'],
    [summaryOf('all_in_one_voice_creation'), '约 3~8 分钟'],
  ])('durationText #%#', (workflow, text) => {
    expect(durationText(workflow)).toBe(text);
  });
});

describe('credits and complexity', () => {
  it('estimates the tools as listed', () => {
    expect(Object.fromEntries(STUDIO_TOOLS.map((tool) => [tool.workflow_key, estimateCredits(tool.toSummary())]))).toEqual({
      all_in_one_text_to_image: 1,
      structure_control_image_generation: 2,
      semantic_image_edit: 2,
      multi_reference_image_edit: 2,
      all_in_one_image_to_video: 3,
      all_in_one_first_last_frame_video: 4,
      all_in_one_motion_drive: 5,
      all_in_one_audio_driven_video: 4,
      all_in_one_video_edit: 4,
      all_in_one_video_sound_fx: 3,
      all_in_one_character_performance: 5,
      all_in_one_video_lip_sync_enhance: 5,
      all_in_one_voice_creation: 3,
      all_in_one_lyrics_to_song: 3,
    });
  });

  it.each([
    ['face swap video editing with two slots', { workflow_key: 'x_face_swap', task_type: 'video_editing', asset_slots: slots(2) }, 5],
    ['a gateway price wins', { workflow_key: 'x_face_swap', task_type: 'video_editing', asset_slots: slots(2), credit_cost: 7 }, 7],
    ['a fractional price', { credit_cost: 2.5 }, 2.5],
    ['a negative or non-finite price is ignored', { credit_cost: Number.NaN, task_type: 'image_generation', timeout_sec: 1200 }, 2],
    ['image generation with a slot', { task_type: 'image_generation', asset_slots: slots(1) }, 2],
    ['image generation, short and without slots', { task_type: 'image_generation', timeout_sec: 1199 }, 1],
    ['image editing at 2400 s', { task_type: 'image_editing', timeout_sec: 2400 }, 3],
    ['tts below 2400 s', { task_type: 'tts_generation', timeout_sec: 2399 }, 2],
    ['video generation with one slot', { task_type: 'video_generation', asset_slots: slots(1) }, 3],
    ['motion transfer at 3600 s', { task_type: 'motion_transfer', timeout_sec: 3600 }, 5],
    ['digital human below 3600 s with lip_sync', { workflow_key: 'a_lip_sync', task_type: 'digital_human', timeout_sec: 3599 }, 5],
    ['digital human at 3600 s with lip_sync is clamped', { workflow_key: 'a_lip_sync', task_type: 'digital_human', timeout_sec: 3600 }, 5],
    ['an unknown type', { task_type: 'upscale' }, 2],
  ])('estimate: %s', (_name, changes, credits) => {
    expect(estimateCredits(record(changes as Partial<WorkflowSummary>))).toBe(credits);
  });

  const imageToVideo = summaryOf('all_in_one_image_to_video');
  it.each([
    ['a range over the listed workflows', [record({ workflow_key: 'image_to_video', credit_cost: 3 }), record({ workflow_key: 'ltx_image_to_video', credit_cost: 6 })], '3-6 积分'],
    ['one price when all agree', ['image_to_video', 'wan_image_to_video_14b', 'ltx_image_to_video'].map((key) => record({ workflow_key: key, credit_cost: 4 })), '4 积分'],
    ['the tool estimate when none is listed', [record({ workflow_key: 'text_to_image', credit_cost: 9 })], '3 积分'],
    ['the tool estimate with no list', [], '3 积分'],
  ])('tool cost: %s', (_name, list, text) => {
    expect(creditText(imageToVideo, list)).toBe(text);
  });

  it('a gateway workflow costs its own estimate', () => {
    expect(creditText(record({ credit_cost: 8 }), [record({ credit_cost: 1 })])).toBe('8 积分');
    expect(creditText(summaryOf('all_in_one_text_to_image'), [])).toBe('1 积分');
  });

  it.each([
    ['a gateway price above the levels', { credit_cost: 7 }, '标准'],
    ['a trimmed gateway label', { credit_cost: 7, complexity_label: '  高阶 ' }, '高阶'],
    ['a fractional price', { credit_cost: 2.5 }, '标准'],
    ['level of the estimate', { task_type: 'motion_transfer', timeout_sec: 3600 }, '旗舰'],
    ['level 1', { task_type: 'image_generation' }, '轻快'],
    ['level 4', { task_type: 'digital_human' }, '专业'],
    ['a blank label falls back', { task_type: 'video_generation', complexity_label: '   ' }, '高阶'],
  ])('complexity: %s', (_name, changes, text) => {
    expect(complexityText(record(changes as Partial<WorkflowSummary>), [])).toBe(text);
  });

  it('a tool shows its own complexity label', () => {
    expect(complexityText(summaryOf('all_in_one_video_lip_sync_enhance'), [])).toBe('专业');
  });
});

describe('workbench list', () => {
  it('with no gateway list offers the fourteen tools in sort order', () => {
    expect(workbenchWorkflows([]).map((item) => item.workflow_key)).toEqual(STUDIO_TOOLS.map((tool) => tool.workflow_key));
    expect(workbenchWorkflows(undefined)).toHaveLength(14);
  });

  it('drops hidden and underlying workflows and orders the rest by sort order, then zh-CN name, stably', () => {
    const list = [
      record({ workflow_key: 'text_to_image', sort_order: 0 }),
      record({ workflow_key: 'hidden', sort_order: 0, client_visible: false }),
      record({ workflow_key: 'after_by_pinyin', display_name: '珠光', sort_order: 2 }),
      record({ workflow_key: 'before_by_pinyin', display_name: '阿狸', sort_order: 2 }),
      record({ workflow_key: 'first', sort_order: -1 }),
      record({ workflow_key: 'twin_a', display_name: '双', sort_order: 500 }),
      record({ workflow_key: 'twin_b', display_name: '双', sort_order: 500 }),
    ];
    const keys = workbenchWorkflows(list).map((item) => item.workflow_key);
    expect(keys).toHaveLength(19);
    expect(keys).not.toContain('text_to_image');
    expect(keys).not.toContain('hidden');
    expect(keys.slice(0, 5)).toEqual([
      'first',
      'all_in_one_text_to_image',
      'before_by_pinyin',
      'structure_control_image_generation',
      'after_by_pinyin',
    ]);
    expect(keys.slice(-2)).toEqual(['twin_a', 'twin_b']);
  });

  it('hands out fresh tool summaries', () => {
    const first = workbenchWorkflows([])[0];
    first.entry_title = 'changed';
    expect(workbenchWorkflows([])[0].entry_title).toBe('文生图片');
  });
});
