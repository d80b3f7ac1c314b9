import { describe, expect, it } from 'vitest';
import {
  type AssetIds,
  type FormValues,
  STUDIO_TOOLS,
  type StudioTool,
  type SubmitPlan,
  conditionHolds,
  findStudioTool,
} from './catalogue';

function tool(key: string): StudioTool {
  const found = findStudioTool(key);
  if (!found) throw new Error(`no tool ${key}`);
  return found;
}

/** The form's starting values (every field at its default) with some changed. */
function form(key: string, changes: FormValues = {}): FormValues {
  const values: Record<string, string | undefined> = {};
  for (const item of tool(key).toSummary().param_schema) values[item.key] = item.default;
  return { ...values, ...changes };
}

// One line per input, in display order: name, * when required, =default of drop-downs,
// ?condition, and the label.
function shape(key: string): string[] {
  const summary = tool(key).toSummary();
  const condition = (when?: Record<string, readonly string[]>) =>
    when ? `?${Object.entries(when).map(([name, values]) => `${name}=${values.join(',')}`).join()}` : '';
  return [
    ...Object.entries(summary.asset_slots).map(
      ([name, slot]) => `${slot.kind} ${name}${slot.required ? '*' : ''}${condition(slot.visible_when)} ${slot.label}`,
    ),
    ...summary.param_schema.map(
      (item) =>
        `${item.control} ${item.key}${item.required ? '*' : ''}${item.control === 'select' ? `=${item.default}` : ''}${condition(item.visible_when)} ${item.label}`,
    ),
  ];
}

describe('the fourteen tools', () => {
  it('come in sort order with their titles, slugs and fixed facts', () => {
    expect(
      STUDIO_TOOLS.map((item) => {
        const summary = item.toSummary();
        return [summary.sort_order, item.slug, summary.entry_title, summary.task_type, summary.result_kind, summary.timeout_sec, item.complexityLabel, item.factDuration, item.eyebrow].join(' | ');
      }),
    ).toEqual([
      '1 | all-in-one-text-to-image | 文生图片 | image_generation | image | 300 | 标准 | 约 1~5 分钟 | 文生图片',
      '2 | structure-control-image-generation | 参考图生图 | image_generation | image | 600 | 标准 | 约 2 分钟 | 参考图生图',
      '3 | semantic-image-edit | 局部编辑 | image_editing | image | 900 | 标准 | 约 2 分钟 | 局部编辑',
      '4 | multi-reference-image-edit | 多图融合 | image_editing | image | 900 | 标准 | 约 2 分钟 | 多图融合',
      '30 | all-in-one-image-to-video | 图生视频 | video_generation | video | 2400 | 高阶 | 约 3~8 分钟 | 图生视频',
      '40 | all-in-one-first-last-frame-video | 首尾帧生成 | video_generation | video | 3000 | 高阶 | 约 4~8 分钟 | 首尾帧生成',
      '50 | all-in-one-motion-drive | 动作参考 | motion_transfer | video | 3600 | 专业 | 约 5~10 分钟 | 动作参考',
      '60 | all-in-one-audio-driven-video | 音频视频 | video_generation | video | 3600 | 专业 | 约 5~10 分钟 | 音频视频',
      '70 | all-in-one-video-edit | 视频重绘 | video_editing | video | 3600 | 专业 | 约 6~12 分钟 | 视频重绘',
      '80 | all-in-one-video-sound-fx | 自动配音效 | video_editing | video | 2400 | 高阶 | 约 3~6 分钟 | 自动配音效',
      '155 | all-in-one-character-performance | 人物表演 | digital_human | video | 3600 | 专业 | 约 5~12 分钟 | 数字演绎',
      '165 | all-in-one-video-lip-sync-enhance | 原片口型优化 | digital_human | video | 3600 | 专业 | 约 6~12 分钟 | 数字演绎',
      '180 | all-in-one-voice-creation | 智能配音 | tts_generation | audio | 2400 | 高阶 | 约 3~8 分钟 | 声音创作',
      '220 | all-in-one-lyrics-to-song | 歌曲小样 | audio_generation | audio | 3000 | 高阶 | 约 5~10 分钟 | 声音创作',
    ]);
  });

  it('build a fresh summary every time, in the gateway record shape', () => {
    for (const item of STUDIO_TOOLS) {
      const summary = item.toSummary();
      expect(item.toSummary()).not.toBe(summary);
      expect(item.toSummary().param_schema[0]).not.toBe(summary.param_schema[0]);
      expect(summary).toMatchObject({
        workflow_key: item.workflow_key,
        display_name: summary.entry_title,
        complexity_label: item.complexityLabel,
        credit_cost: 0,
        client_visible: true,
      });
      expect(summary.description).not.toBe('');
      expect(summary.required_params).toEqual(summary.param_schema.filter((f) => f.required && !f.visible_when).map((f) => f.key));
      for (const slot of Object.values(summary.asset_slots)) {
        expect(slot.accept).toEqual(
          { image: ['.png', '.jpg', '.jpeg', '.webp'], video: ['.mp4', '.mov', '.webm', '.mkv'], audio: ['.wav', '.mp3', '.flac', '.m4a', '.aac', '.ogg'] }[slot.kind],
        );
        expect(slot.help_text).not.toBe('');
      }
      for (const item2 of summary.param_schema) {
        expect(item2.step).toBe(item2.key === 'mode' ? 1 : undefined);
        if (item2.key === 'mode') expect(item2.control).toBe('select');
        if (item2.control === 'select') expect([item2.placeholder, item2.options.some((o) => o.value === item2.default)]).toEqual(['', true]);
        else expect(item2.placeholder.startsWith('例如：')).toBe(true);
      }
    }
  });

  it('voice creation requires mode and script; its conditional language is not listed', () => {
    expect(tool('all_in_one_voice_creation').toSummary().required_params).toEqual(['mode', 'script']);
  });

  it.each([
    ['all_in_one_text_to_image', ['textarea prompt* 提示词', 'select aspect_ratio*=1:1 画面比例', 'select engine_mode*=flux_quality 生成风格']],
    ['structure_control_image_generation', ['image reference_image* 主参考图', 'textarea prompt* 生成描述']],
    ['semantic_image_edit', ['image source_image* 主图', 'image primary_reference_image* 主参考图', 'image secondary_reference_image 附加参考图', 'textarea prompt* 编辑说明', 'select engine_mode*=firered 编辑方式']],
    ['multi_reference_image_edit', ['image primary_reference_image* 主参考图', 'image supporting_reference_image_1 附加参考图 1', 'image supporting_reference_image_2 附加参考图 2', 'textarea prompt* 生成描述', 'select fusion_mode*=quality_fusion 生成质量']],
    ['all_in_one_image_to_video', ['image source_image* 起始图片', 'select mode*=wan_standard 视频效果', 'textarea prompt* 视频描述', 'select resolution_preset*=portrait_sd 画幅 / 分辨率', 'select duration_preset*=short 时长预设']],
    ['all_in_one_first_last_frame_video', ['image start_image* 首帧图片', 'image end_image* 尾帧图片', 'select mode*=wan 运动方式', 'textarea prompt* 过渡描述', 'select resolution_preset*=portrait_sd 画幅 / 分辨率', 'select duration_preset*=short 时长预设']],
    ['all_in_one_motion_drive', ['image source_image* 人物图片', 'video source_video* 动作视频', 'select mode*=wan 动作模式', 'textarea prompt* 动作描述', 'select resolution_preset*=portrait_sd?mode=wan,scail 画幅 / 分辨率', 'textarea negative_prompt?mode=steady_dancer,scail 反向提示词']],
    ['all_in_one_audio_driven_video', ['image source_image* 主图', 'audio source_audio* 音频', 'textarea prompt* 视频描述', 'select duration_mode*=follow_default 时长策略', 'textarea negative_prompt 反向提示词']],
    ['all_in_one_video_edit', ['video source_video* 源 / 目标视频', 'image face_image*?mode=face_swap 人脸图片', 'image reference_image*?mode=video_edit 参考图片', 'select mode*=face_swap 创作方式', 'textarea prompt* 改造描述', 'select resolution_preset*=portrait_sd 画幅 / 分辨率', 'textarea negative_prompt?mode=video_edit,animation 反向提示词']],
    ['all_in_one_video_sound_fx', ['video source_video* 源视频', 'select mode*=environment_fx 音效类型', 'textarea prompt* 音效描述']],
    ['all_in_one_character_performance', ['image source_image* 人物形象', 'audio source_audio* 声音素材', 'select mode*=natural_talk 表演方向', 'textarea prompt* 表演说明', 'select resolution_preset*=portrait_hd 成片画幅', 'select duration_mode*=follow_default?mode=natural_talk 片段时长']],
    ['all_in_one_video_lip_sync_enhance', ['video source_video* 原始口播视频', 'image reference_image* 形象参考图', 'select mode*=video_lip_sync 处理方向', 'textarea prompt* 镜头说明', 'select resolution_preset*=portrait_sd 成片画幅', 'textarea negative_prompt 避免出现']],
    ['all_in_one_voice_creation', ['audio reference_audio*?mode=fast_clone,expressive_clone 声音参考', 'select mode*=fast_clone 生成方式', 'textarea script* 台词内容', 'select language_mode*=auto?mode=expressive_clone,multi_role_dialogue 台词语言']],
    ['all_in_one_lyrics_to_song', ['select mode*=lyrics_to_song 生成方式', 'textarea lyrics* 歌词内容', 'input tags 风格描述', 'select song_length_preset*=standard 成片长度', 'select tempo_preset*=medium 节奏感觉', 'select language_mode*=zh 演唱语言']],
  ])('%s has its inputs in order', (key, inputs) => {
    expect(shape(key)).toEqual(inputs);
  });

  it('quotes the option labels, defaults and help texts that other texts depend on', () => {
    const options = (key: string, field: string) =>
      tool(key).toSummary().param_schema.find((item) => item.key === field)!.options.map((o) => `${o.value}:${o.label}`);
    expect(options('all_in_one_text_to_image', 'aspect_ratio')).toEqual(['1:1:1:1 (正方形) · 1024 x 1024', '16:9:16:9 (电脑横屏) · 1344 x 768', '9:16:9:16 (手机竖屏) · 768 x 1344']);
    expect(options('all_in_one_image_to_video', 'resolution_preset')).toEqual(['portrait_sd:竖屏 9:16 · 480 x 832', 'landscape_sd:横屏 16:9 · 832 x 480', 'portrait_hd:竖屏增强 · 720 x 1280', 'landscape_hd:横屏增强 · 1280 x 720']);
    expect(options('all_in_one_text_to_image', 'engine_mode')).toEqual(['flux_quality:高质量', 'flux_fast:快速预览', 'qwen_quality:中文表现', 'qwen_standard:自然均衡', 'z_fast:高速生成', 'z_standard:标准生成']);
    expect(options('all_in_one_image_to_video', 'duration_preset')).toEqual(['short:短片 5 秒', 'long:延展 8 秒']);
    expect(options('all_in_one_audio_driven_video', 'duration_mode')).toEqual(['follow_default:跟随默认时长', 'compact_clip:短片 5 秒']);
    expect(options('all_in_one_voice_creation', 'language_mode')).toEqual(['auto:自动判断', 'zh:中文', 'en:英文']);
    expect(options('all_in_one_lyrics_to_song', 'song_length_preset')).toEqual(['short:精简版 约 60 秒', 'standard:完整版 约 120 秒']);
    expect(options('all_in_one_lyrics_to_song', 'tempo_preset')).toEqual(['slow:舒缓', 'medium:自然', 'fast:明快']);
    expect(options('all_in_one_lyrics_to_song', 'language_mode')).toEqual(['zh:中文', 'en:英文']);
    expect(options('all_in_one_video_edit', 'mode')).toEqual(['face_swap:人物替换', 'video_edit:画面重绘', 'animation:动画转绘']);
    expect(form('all_in_one_video_edit').negative_prompt!.endsWith('extra limbs,')).toBe(true);
    expect(form('all_in_one_lyrics_to_song').tags).toBe('happy,piano,pop');
    expect(tool('semantic_image_edit').toSummary().asset_slots.secondary_reference_image.help_text).toBe('可再补充一张辅助参考图，首版仅保留作扩展位。');
    expect(tool('all_in_one_lyrics_to_song').toSummary().param_schema[2].placeholder).toBe('例如：流行,钢琴,温暖,女声');
  });
});

describe('conditions', () => {
  it.each([
    [undefined, {}, true],
    [{ mode: ['a', 'b'] }, { mode: 'b' }, true],
    [{ mode: ['a'] }, { mode: 'c' }, false],
    [{ mode: [''] }, {}, true],
    [{ mode: ['a'] }, {}, false],
  ])('%j with %j holds: %s', (condition, values, holds) => {
    expect(conditionHolds(condition, values)).toBe(holds);
  });
});

describe('resolveSubmit', () => {
  const MOTION_NEGATIVE = form('all_in_one_motion_drive').negative_prompt!;
  const AUDIO_NEGATIVE = 'blurry, low quality, still frame, frames, watermark, overlay, titles, has blurbox, has subtitles';
  const EDIT_NEGATIVE = form('all_in_one_video_edit').negative_prompt!;
  const LIP_NEGATIVE = form('all_in_one_video_lip_sync_enhance').negative_prompt!;
  const portraitSd = { width: '480', height: '832' };
  const portraitHd = { width: '720', height: '1280' };

  const cases: Array<[string, string, FormValues, AssetIds, SubmitPlan]> = [
    ['z_fast 16:9', 'all_in_one_text_to_image', { prompt: 'p', engine_mode: 'z_fast', aspect_ratio: '16:9' }, {}, { workflowKey: 'z_turbo_text_to_image', params: { prompt: 'p', width: '1344', height: '768' } }],
    ['flux_fast', 'all_in_one_text_to_image', { prompt: 'p', engine_mode: 'flux_fast' }, {}, { workflowKey: 'flux2_klein_text_to_image', params: { prompt: 'p', width: '1024', height: '1024' } }],
    ['qwen_quality 9:16', 'all_in_one_text_to_image', { engine_mode: 'qwen_quality', aspect_ratio: '9:16' }, {}, { workflowKey: 'qwen_2512_text_to_image', params: { prompt: '', width: '768', height: '1344' } }],
    ['qwen_standard', 'all_in_one_text_to_image', { engine_mode: 'qwen_standard' }, {}, { workflowKey: 'qwen_text_to_image', params: { prompt: '', width: '1024', height: '1024' } }],
    ['z_standard', 'all_in_one_text_to_image', { engine_mode: 'z_standard' }, {}, { workflowKey: 'z_image_text_to_image', params: { prompt: '', width: '1024', height: '1024' } }],
    ['unknown engine, empty ratio', 'all_in_one_text_to_image', { prompt: 'p', engine_mode: 'mystery', aspect_ratio: '' }, {}, { workflowKey: 'text_to_image', params: { prompt: 'p', width: '1024', height: '1024' } }],
    ['structure control', 'structure_control_image_generation', { prompt: 'p' }, { reference_image: 'a1' }, { workflowKey: 'controlnet_image_generation', params: { prompt: 'p' }, assetBindings: { reference_image: 'a1' } }],
    ['structure control without asset', 'structure_control_image_generation', { prompt: 'p' }, {}, { workflowKey: 'controlnet_image_generation', params: { prompt: 'p' }, assetBindings: {} }],
    ['semantic qwen_edit', 'semantic_image_edit', { prompt: 'p', engine_mode: 'qwen_edit' }, { source_image: 's', primary_reference_image: 'r', secondary_reference_image: 'x' }, { workflowKey: 'qwen_semantic_image_edit', params: { prompt: 'p' }, assetBindings: { source_image: 's', reference_image: 'r' } }],
    ['semantic otherwise', 'semantic_image_edit', { prompt: 'p', engine_mode: '' }, { source_image: 's', primary_reference_image: 'r' }, { workflowKey: 'firered_image_edit', params: { prompt: 'p' }, assetBindings: { source_image: 's', reference_image: 'r' } }],
    ['fast fusion, main image only', 'multi_reference_image_edit', { prompt: 'p', fusion_mode: 'fast_fusion' }, { primary_reference_image: 'm' }, { workflowKey: 'image_edit', params: { prompt: 'p' }, assetBindings: { source_image: 'm', reference_image: 'm' } }],
    ['fast fusion with a first supporting image', 'multi_reference_image_edit', { prompt: 'p', fusion_mode: 'fast_fusion' }, { primary_reference_image: 'm', supporting_reference_image_1: 's1', supporting_reference_image_2: 's2' }, { workflowKey: 'image_edit', params: { prompt: 'p' }, assetBindings: { source_image: 'm', reference_image: 's1' } }],
    ['quality fusion', 'multi_reference_image_edit', { prompt: 'p', fusion_mode: 'quality_fusion' }, { primary_reference_image: 'm', supporting_reference_image_1: 's1' }, { workflowKey: 'flux2_multi_reference_image_edit', params: { prompt: 'p', width: '1024', height: '1024' }, assetBindings: { primary_reference_image: 'm' } }],
    ['image to video ltx long, empty resolution', 'all_in_one_image_to_video', { prompt: 'p', mode: 'ltx', duration_preset: 'long', resolution_preset: '' }, { source_image: 'i' }, { workflowKey: 'ltx_image_to_video', params: { prompt: 'p', ...portraitHd, length: '9' }, assetBindings: { source_image: 'i' } }],
    ['image to video ltx short', 'all_in_one_image_to_video', { prompt: 'p', mode: 'ltx', duration_preset: 'short', resolution_preset: 'landscape_sd' }, { source_image: 'i' }, { workflowKey: 'ltx_image_to_video', params: { prompt: 'p', width: '832', height: '480', length: '5' }, assetBindings: { source_image: 'i' } }],
    ['image to video wan_14b long', 'all_in_one_image_to_video', { prompt: 'p', mode: 'wan_14b', duration_preset: 'long', resolution_preset: 'landscape_hd' }, { source_image: 'i' }, { workflowKey: 'wan_image_to_video_14b', params: { prompt: 'p', width: '1280', height: '720', length: '129' }, assetBindings: { source_image: 'i' } }],
    ['image to video wan_standard long', 'all_in_one_image_to_video', { prompt: 'p', mode: 'wan_standard', duration_preset: 'long', resolution_preset: 'bogus' }, { source_image: 'i' }, { workflowKey: 'image_to_video', params: { prompt: 'p', ...portraitSd, length: '129' }, assetBindings: { source_image: 'i' } }],
    ['image to video, no mode, short', 'all_in_one_image_to_video', { prompt: 'p', duration_preset: 'short' }, {}, { workflowKey: 'image_to_video', params: { prompt: 'p', ...portraitSd, length: '81' }, assetBindings: {} }],
    ['first/last ltx', 'all_in_one_first_last_frame_video', { prompt: 'p', mode: 'ltx', resolution_preset: '', duration_preset: 'long' }, { start_image: 'a', end_image: 'b' }, { workflowKey: 'ltx_first_last_frame_video', params: { prompt: 'p', ...portraitHd, length: '9' }, assetBindings: { start_image: 'a', end_image: 'b' } }],
    ['first/last otherwise', 'all_in_one_first_last_frame_video', { prompt: 'p', mode: 'wan', resolution_preset: '', duration_preset: 'short' }, { start_image: 'a' }, { workflowKey: 'wan_first_last_frame_video', params: { prompt: 'p', ...portraitSd, length: '81' }, assetBindings: { start_image: 'a' } }],
    ['motion steady_dancer', 'all_in_one_motion_drive', form('all_in_one_motion_drive', { prompt: 'p', mode: 'steady_dancer' }), { source_image: 'i', source_video: 'v' }, { workflowKey: 'steady_dancer_motion_drive', params: { prompt: 'p', negative_prompt: MOTION_NEGATIVE }, assetBindings: { source_image: 'i', source_video: 'v' } }],
    ['motion scail', 'all_in_one_motion_drive', form('all_in_one_motion_drive', { prompt: 'p', mode: 'scail', negative_prompt: 'n' }), { source_image: 'i', source_video: 'v' }, { workflowKey: 'scail_pose_control', params: { prompt: 'p', negative_prompt: 'n', ...portraitSd }, assetBindings: { source_image: 'i', source_video: 'v' } }],
    ['motion otherwise', 'all_in_one_motion_drive', form('all_in_one_motion_drive', { prompt: 'p', resolution_preset: 'portrait_hd' }), { source_image: 'i', source_video: 'v' }, { workflowKey: 'motion_drive', params: { prompt: 'p', ...portraitHd }, assetBindings: { source_image: 'i', source_video: 'v' } }],
    ['audio video, default length', 'all_in_one_audio_driven_video', form('all_in_one_audio_driven_video', { prompt: 'p' }), { source_image: 'i', source_audio: 'a' }, { workflowKey: 'ltx_custom_audio_video', params: { prompt: 'p', negative_prompt: AUDIO_NEGATIVE }, assetBindings: { source_image: 'i', source_audio: 'a' } }],
    ['audio video, compact clip', 'all_in_one_audio_driven_video', form('all_in_one_audio_driven_video', { prompt: 'p', duration_mode: 'compact_clip' }), { source_image: 'i', source_audio: 'a' }, { workflowKey: 'ltx_custom_audio_video', params: { prompt: 'p', negative_prompt: AUDIO_NEGATIVE, length: '5' }, assetBindings: { source_image: 'i', source_audio: 'a' } }],
    ['performance image_lip_sync', 'all_in_one_character_performance', form('all_in_one_character_performance', { prompt: 'p', mode: 'image_lip_sync', resolution_preset: '' }), { source_image: 'i', source_audio: 'a' }, { workflowKey: 'infinite_talk_image_lip_sync', params: { prompt: 'p', ...portraitHd }, assetBindings: { source_image: 'i', source_audio: 'a' } }],
    ['performance singing ignores compact clip', 'all_in_one_character_performance', form('all_in_one_character_performance', { prompt: 'p', mode: 'singing_performance', duration_mode: 'compact_clip' }), { source_image: 'i', source_audio: 'a' }, { workflowKey: 'humo_avatar_video', params: { prompt: 'p', ...portraitHd }, assetBindings: { source_image: 'i', source_audio: 'a' } }],
    ['performance natural talk, compact clip', 'all_in_one_character_performance', form('all_in_one_character_performance', { prompt: 'p', duration_mode: 'compact_clip', resolution_preset: 'portrait_sd' }), { source_image: 'i', source_audio: 'a' }, { workflowKey: 'ltx_audio_driven_video', params: { prompt: 'p', ...portraitSd, length: '5' }, assetBindings: { source_image: 'i', source_audio: 'a' } }],
    ['performance natural talk, default length', 'all_in_one_character_performance', form('all_in_one_character_performance', { prompt: 'p' }), {}, { workflowKey: 'ltx_audio_driven_video', params: { prompt: 'p', ...portraitHd }, assetBindings: {} }],
    ['lip-sync enhance', 'all_in_one_video_lip_sync_enhance', form('all_in_one_video_lip_sync_enhance', { prompt: 'p' }), { source_video: 'v', reference_image: 'r' }, { workflowKey: 'infinite_talk_video_lip_sync', params: { prompt: 'p', negative_prompt: LIP_NEGATIVE, ...portraitSd }, assetBindings: { source_video: 'v', reference_image: 'r' } }],
    ['video edit video_edit leaves the face unbound', 'all_in_one_video_edit', form('all_in_one_video_edit', { prompt: 'p', mode: 'video_edit' }), { source_video: 'v', face_image: 'f', reference_image: 'r' }, { workflowKey: 'wan_video_edit', params: { prompt: 'p', negative_prompt: EDIT_NEGATIVE, ...portraitSd }, assetBindings: { source_video: 'v', reference_image: 'r' } }],
    ['video edit animation', 'all_in_one_video_edit', form('all_in_one_video_edit', { prompt: 'p', mode: 'animation', negative_prompt: 'n' }), { source_video: 'v', reference_image: 'r' }, { workflowKey: 'one_to_all_animation', params: { prompt: 'p', negative_prompt: 'n', ...portraitSd }, assetBindings: { source_video: 'v' } }],
    ['video edit face swap', 'all_in_one_video_edit', form('all_in_one_video_edit', { prompt: 'p', resolution_preset: 'landscape_hd' }), { source_video: 'v', face_image: 'f' }, { workflowKey: 'video_face_swap', params: { prompt: 'p', width: '1280', height: '720' }, assetBindings: { source_video: 'v', face_image: 'f' } }],
    ['sound effects', 'all_in_one_video_sound_fx', form('all_in_one_video_sound_fx', { prompt: 'rain' }), { source_video: 'v' }, { workflowKey: 'video_sound_fx', params: { prompt: 'rain' }, assetBindings: { source_video: 'v' } }],
    ['voice expressive clone', 'all_in_one_voice_creation', { mode: 'expressive_clone', script: 's', language_mode: 'zh' }, { reference_audio: 'a' }, { workflowKey: 'qwen_voice_clone_tts', params: { script: 's', language: 'Chinese' }, assetBindings: { reference_audio: 'a' } }],
    ['voice dialogue has no bindings', 'all_in_one_voice_creation', { mode: 'multi_role_dialogue', script: 's', language_mode: 'en' }, { reference_audio: 'a' }, { workflowKey: 'qwen_dialogue_tts', params: { script: 's', language: 'English' } }],
    ['voice dialogue, unknown language', 'all_in_one_voice_creation', { mode: 'multi_role_dialogue', script: 's', language_mode: 'fr' }, {}, { workflowKey: 'qwen_dialogue_tts', params: { script: 's', language: 'Auto' } }],
    ['voice fast clone', 'all_in_one_voice_creation', { mode: 'fast_clone', script: 's', language_mode: 'en' }, { reference_audio: 'a' }, { workflowKey: 'voice_clone_tts', params: { script: 's' }, assetBindings: { reference_audio: 'a' } }],
    ['song short, fast, en', 'all_in_one_lyrics_to_song', form('all_in_one_lyrics_to_song', { lyrics: 'l', song_length_preset: 'short', tempo_preset: 'fast', language_mode: 'en' }), {}, { workflowKey: 'ace_music_generation', params: { lyrics: 'l', tags: 'happy,piano,pop', duration: '60', bpm: '150', language: 'en' } }],
    ['song defaults', 'all_in_one_lyrics_to_song', form('all_in_one_lyrics_to_song', { lyrics: 'l', tempo_preset: 'slow' }), {}, { workflowKey: 'ace_music_generation', params: { lyrics: 'l', tags: 'happy,piano,pop', duration: '120', bpm: '90', language: 'zh' } }],
    ['song outside the lists', 'all_in_one_lyrics_to_song', { lyrics: 'l', song_length_preset: 'epic', tempo_preset: 'presto', language_mode: 'auto' }, {}, { workflowKey: 'ace_music_generation', params: { lyrics: 'l', tags: '', duration: '120', bpm: '120', language: 'zh' } }],
  ];

  it.each(cases)('%s', (_name, key, values, assets, plan) => {
    expect(tool(key).resolveSubmit(values, assets)).toStrictEqual(plan);
  });

  it('covers every underlying workflow of every tool, and produces nothing else', () => {
    for (const item of STUDIO_TOOLS) {
      const produced = new Set(cases.filter(([, key]) => key === item.workflow_key).map(([, , , , plan]) => plan.workflowKey));
      expect(new Set(item.underlyingWorkflowKeys)).toEqual(produced);
    }
  });
});
