// The fourteen creation tools that stand in front of the gateway's narrow workflows.
// Each tool describes itself in the gateway's own record shape and maps its form onto
// one concrete gateway workflow with its parameters and asset bindings.
import type {
  AssetSlot,
  ParamField,
  ParamOption,
  VisibilityCondition,
  WorkflowSummary,
} from '../../gateway/workflowTypes';

export type { AssetSlot, ParamField, ParamOption, VisibilityCondition, WorkflowSummary };

/** Current form values by field key; every value is text. */
export type FormValues = Readonly<Record<string, string | undefined>>;
/** Uploaded asset ids by slot name. */
export type AssetIds = Readonly<Record<string, string | undefined>>;

export interface SubmitPlan {
  workflowKey: string;
  params: Record<string, string>;
  /** Gateway input name → asset id; absent when the workflow takes no files. */
  assetBindings?: Record<string, string>;
}

export interface StudioTool {
  workflow_key: string;
  slug: string;
  eyebrow: string;
  promise: string;
  summary: string;
  factDuration: string;
  complexityLabel: string;
  underlyingWorkflowKeys: readonly string[];
  toSummary(): WorkflowSummary;
  resolveSubmit(values: FormValues, assets: AssetIds): SubmitPlan;
}

// --- Option lists ---------------------------------------------------------------------

export interface SizedOption extends ParamOption {
  width: string;
  height: string;
}

export const AspectRatioPresets: readonly SizedOption[] = [
  { value: '1:1', label: '1:1 (正方形) · 1024 x 1024', width: '1024', height: '1024' },
  { value: '16:9', label: '16:9 (电脑横屏) · 1344 x 768', width: '1344', height: '768' },
  { value: '9:16', label: '9:16 (手机竖屏) · 768 x 1344', width: '768', height: '1344' },
];

export const ResolutionPresets: readonly SizedOption[] = [
  { value: 'portrait_sd', label: '竖屏 9:16 · 480 x 832', width: '480', height: '832' },
  { value: 'landscape_sd', label: '横屏 16:9 · 832 x 480', width: '832', height: '480' },
  { value: 'portrait_hd', label: '竖屏增强 · 720 x 1280', width: '720', height: '1280' },
  { value: 'landscape_hd', label: '横屏增强 · 1280 x 720', width: '1280', height: '720' },
];

export const DurationPresets: readonly ParamOption[] = [
  { value: 'short', label: '短片 5 秒' },
  { value: 'long', label: '延展 8 秒' },
];

export const DurationModes: readonly ParamOption[] = [
  { value: 'follow_default', label: '跟随默认时长' },
  { value: 'compact_clip', label: '短片 5 秒' },
];

export const LanguageModes: readonly ParamOption[] = [
  { value: 'auto', label: '自动判断' },
  { value: 'zh', label: '中文' },
  { value: 'en', label: '英文' },
];

export const SongLengthPresets: readonly ParamOption[] = [
  { value: 'short', label: '精简版 约 60 秒' },
  { value: 'standard', label: '完整版 约 120 秒' },
];

export const TempoPresets: readonly ParamOption[] = [
  { value: 'slow', label: '舒缓' },
  { value: 'medium', label: '自然' },
  { value: 'fast', label: '明快' },
];

// --- Conditions -----------------------------------------------------------------------

/** Whether a slot or field with this condition exists for the given form values. */
export function conditionHolds(condition: VisibilityCondition | undefined, values: FormValues): boolean {
  if (!condition) return true;
  return Object.entries(condition).every(([key, allowed]) => allowed.includes(values[key] ?? ''));
}

// --- Building blocks ------------------------------------------------------------------

const IMAGE_ACCEPT = ['.png', '.jpg', '.jpeg', '.webp'];
const VIDEO_ACCEPT = ['.mp4', '.mov', '.webm', '.mkv'];
const AUDIO_ACCEPT = ['.wav', '.mp3', '.flac', '.m4a', '.aac', '.ogg'];
const ACCEPT_BY_KIND = { image: IMAGE_ACCEPT, video: VIDEO_ACCEPT, audio: AUDIO_ACCEPT } as const;

interface SlotOptions {
  required?: boolean;
  visible_when?: VisibilityCondition;
}

function slot(kind: keyof typeof ACCEPT_BY_KIND, label: string, help_text: string, options: SlotOptions = {}): AssetSlot {
  const built: AssetSlot = { kind, required: options.required ?? true, label, help_text, accept: [...ACCEPT_BY_KIND[kind]] };
  if (options.visible_when) built.visible_when = options.visible_when;
  return built;
}

interface FieldOptions {
  required?: boolean;
  default?: string;
  visible_when?: VisibilityCondition;
}

function field(key: string, label: string, control: string, placeholder: string, options: readonly ParamOption[], extra: FieldOptions & { step?: number }): ParamField {
  const built: ParamField = {
    key,
    label,
    control,
    required: extra.required ?? true,
    placeholder,
    default: extra.default ?? '',
    options: options.map((option) => ({ label: option.label, value: option.value })),
  };
  if (extra.step !== undefined) built.step = extra.step;
  if (extra.visible_when) built.visible_when = extra.visible_when;
  return built;
}

function textarea(key: string, label: string, placeholder: string, extra: FieldOptions = {}): ParamField {
  return field(key, label, 'textarea', placeholder, [], extra);
}

function textInput(key: string, label: string, placeholder: string, extra: FieldOptions = {}): ParamField {
  return field(key, label, 'input', placeholder, [], extra);
}

function select(key: string, label: string, options: readonly ParamOption[], defaultValue: string, extra: FieldOptions = {}): ParamField {
  return field(key, label, 'select', '', options, { ...extra, default: defaultValue });
}

/** The `mode` drop-down, which always stands on the first step beside the files. */
function modeSelect(label: string, options: readonly ParamOption[], defaultValue: string): ParamField {
  return field('mode', label, 'select', '', options, { default: defaultValue, step: 1 });
}

function choices(...pairs: Array<[value: string, label: string]>): ParamOption[] {
  return pairs.map(([value, label]) => ({ value, label }));
}

function when(...modes: string[]): VisibilityCondition {
  return { mode: modes };
}

// --- Mapping helpers ------------------------------------------------------------------

function text(values: FormValues, key: string): string {
  return values[key] ?? '';
}

function lookup(table: Readonly<Record<string, string>>, key: string | undefined, fallback: string): string {
  return key !== undefined && Object.hasOwn(table, key) ? table[key] : fallback;
}

function sizeOf(presets: readonly SizedOption[], value: string | undefined, fallback: string) {
  const preset = presets.find((item) => item.value === value) ?? presets.find((item) => item.value === fallback)!;
  return { width: preset.width, height: preset.height };
}

function aspectSize(values: FormValues) {
  return sizeOf(AspectRatioPresets, values.aspect_ratio, '1:1');
}

function resolutionSize(values: FormValues, fallback: 'portrait_sd' | 'portrait_hd') {
  return sizeOf(ResolutionPresets, values.resolution_preset, fallback);
}

function voiceLanguage(values: FormValues): string {
  return lookup({ auto: 'Auto', zh: 'Chinese', en: 'English' }, values.language_mode, 'Auto');
}

function songDuration(values: FormValues): string {
  return lookup({ short: '60', standard: '120' }, values.song_length_preset, '120');
}

function songTempo(values: FormValues): string {
  return lookup({ slow: '90', medium: '120', fast: '150' }, values.tempo_preset, '120');
}

function songLanguage(values: FormValues): string {
  return lookup({ zh: 'zh', en: 'en', auto: 'zh' }, values.language_mode, 'zh');
}

function clipLength(values: FormValues, ltx: boolean): string {
  if (values.duration_preset === 'long') return ltx ? '9' : '129';
  return ltx ? '5' : '81';
}

function hasAsset(assets: AssetIds, slotName: string): boolean {
  const id = assets[slotName];
  return id !== undefined && id !== '';
}

/** Gateway input ← tool slot, leaving out inputs whose slot holds no asset. */
function bind(assets: AssetIds, pairs: Array<[input: string, slotName: string]>): Record<string, string> {
  const bindings: Record<string, string> = {};
  for (const [input, slotName] of pairs) {
    if (hasAsset(assets, slotName)) bindings[input] = assets[slotName]!;
  }
  return bindings;
}

function compactClipLength(values: FormValues): Record<string, string> {
  return values.duration_mode === 'compact_clip' ? { length: '5' } : {};
}

// --- Tools ----------------------------------------------------------------------------

interface ToolDefinition {
  workflow_key: string;
  title: string;
  entry_subtitle: string;
  eyebrow: string;
  sort_order: number;
  task_type: string;
  result_kind: string;
  timeout_sec: number;
  complexity: string;
  factDuration: string;
  underlying: readonly string[];
  promise: string;
  summary: string;
  description: string;
  slots: () => Record<string, AssetSlot>;
  fields: () => ParamField[];
  resolve: (values: FormValues, assets: AssetIds) => SubmitPlan;
}

function defineTool(definition: ToolDefinition): StudioTool {
  return {
    workflow_key: definition.workflow_key,
    slug: definition.workflow_key.replace(/_/g, '-'),
    eyebrow: definition.eyebrow,
    promise: definition.promise,
    summary: definition.summary,
    factDuration: definition.factDuration,
    complexityLabel: definition.complexity,
    underlyingWorkflowKeys: Object.freeze([...definition.underlying]),
    toSummary(): WorkflowSummary {
      const param_schema = definition.fields();
      return {
        workflow_key: definition.workflow_key,
        display_name: definition.title,
        entry_title: definition.title,
        entry_subtitle: definition.entry_subtitle,
        description: definition.description,
        sort_order: definition.sort_order,
        task_type: definition.task_type,
        result_kind: definition.result_kind,
        timeout_sec: definition.timeout_sec,
        complexity_label: definition.complexity,
        asset_slots: definition.slots(),
        param_schema,
        required_params: param_schema.filter((item) => item.required && !item.visible_when).map((item) => item.key),
        credit_cost: 0,
        client_visible: true,
      };
    },
    resolveSubmit: (values, assets) => definition.resolve(values, assets),
  };
}

const noSlots = () => ({});

const TEXT_TO_IMAGE_ENGINES: Readonly<Record<string, string>> = {
  flux_fast: 'flux2_klein_text_to_image',
  qwen_quality: 'qwen_2512_text_to_image',
  qwen_standard: 'qwen_text_to_image',
  z_fast: 'z_turbo_text_to_image',
  z_standard: 'z_image_text_to_image',
};

const MOTION_DRIVE_NEGATIVE_PROMPT =
  '色调艳丽，过曝，静态，细节模糊不清，字幕，风格，作品，画作，画面，静止，整体发灰，最差质量，低质量，JPEG压缩残留，丑陋的，残缺的，多余的手指，画得不好的手部，画得不好的脸部，畸形的，毁容的，形态畸形的肢体，手指融合，静止不动的画面，杂乱的背景，三条腿，背景人很多，倒着走';
const AUDIO_VIDEO_NEGATIVE_PROMPT =
  'blurry, low quality, still frame, frames, watermark, overlay, titles, has blurbox, has subtitles';
const VIDEO_EDIT_NEGATIVE_PROMPT =
  'flickering artifact, jpg artifacts, compression, distortion, morphing, low-res, fake, oversaturated, overexposed, over bright, strange behavior, distorted limbs, unnatural motion, unrealistic anatomy, glitch, extra limbs,';
const LIP_SYNC_NEGATIVE_PROMPT =
  '明亮的色调、过度曝光、静态、模糊的细节、字幕、风格、作品、绘画、图像、静态、整体灰色、质量最差、质量低、JPEG压缩残留、丑陋、不完整、多余的手指、画得不好的手、画得很差的脸、变形、毁容、四肢畸形、手指融合、静止图片、杂乱的背景、三条腿、背景中有很多人、倒退着走';

const resolutionField = (label: string, defaultValue: string, extra: FieldOptions = {}) =>
  select('resolution_preset', label, ResolutionPresets, defaultValue, extra);
const durationPresetField = () => select('duration_preset', '时长预设', DurationPresets, 'short');

export const STUDIO_TOOLS: readonly StudioTool[] = Object.freeze([
  defineTool({
    workflow_key: 'all_in_one_text_to_image',
    title: '文生图片',
    entry_subtitle: '输入描述，快速出图',
    eyebrow: '文生图片',
    sort_order: 1,
    task_type: 'image_generation',
    result_kind: 'image',
    timeout_sec: 300,
    complexity: '标准',
    factDuration: '约 1~5 分钟',
    underlying: ['text_to_image', 'flux2_klein_text_to_image', 'qwen_2512_text_to_image', 'qwen_text_to_image', 'z_turbo_text_to_image', 'z_image_text_to_image'],
    promise: '输入文字描述，快速生成完整画面。',
    summary: '无需上传素材，直接输入描述即可开始创作，适合海报、封面、角色设定和灵感草图。',
    description: '根据文字描述直接生成图片，可选择画面比例与生成风格。',
    slots: noSlots,
    fields: () => [
      textarea('prompt', '提示词', '例如：夜色中的未来都市高楼天台，一位穿银色风衣的女主角，电影级打光，画面干净锐利。'),
      select('aspect_ratio', '画面比例', AspectRatioPresets, '1:1'),
      select(
        'engine_mode',
        '生成风格',
        choices(
          ['flux_quality', '高质量'],
          ['flux_fast', '快速预览'],
          ['qwen_quality', '中文表现'],
          ['qwen_standard', '自然均衡'],
          ['z_fast', '高速生成'],
          ['z_standard', '标准生成'],
        ),
        'flux_quality',
      ),
    ],
    resolve: (values) => ({
      workflowKey: lookup(TEXT_TO_IMAGE_ENGINES, values.engine_mode, 'text_to_image'),
      params: { prompt: text(values, 'prompt'), ...aspectSize(values) },
    }),
  }),
  defineTool({
    workflow_key: 'structure_control_image_generation',
    title: '参考图生图',
    entry_subtitle: '保留构图，生成新画面',
    eyebrow: '参考图生图',
    sort_order: 2,
    task_type: 'image_generation',
    result_kind: 'image',
    timeout_sec: 600,
    complexity: '标准',
    factDuration: '约 2 分钟',
    underlying: ['controlnet_image_generation'],
    promise: '保留参考图构图，生成全新画面。',
    summary: '适合在保留姿势、构图或线稿框架的前提下，重新生成更完整的画面内容。',
    description: '上传一张参考图，在保留其构图与结构的前提下生成新画面。',
    slots: () => ({
      reference_image: slot('image', '主参考图', '上传需要保留构图、姿势或线稿的参考图。'),
    }),
    fields: () => [textarea('prompt', '生成描述', '例如：保持人物姿势不变，换成赛博朋克风格的夜景街头。')],
    resolve: (values, assets) => ({
      workflowKey: 'controlnet_image_generation',
      params: { prompt: text(values, 'prompt') },
      assetBindings: bind(assets, [['reference_image', 'reference_image']]),
    }),
  }),
  defineTool({
    workflow_key: 'semantic_image_edit',
    title: '局部编辑',
    entry_subtitle: '保留主体，修改细节',
    eyebrow: '局部编辑',
    sort_order: 3,
    task_type: 'image_editing',
    result_kind: 'image',
    timeout_sec: 900,
    complexity: '标准',
    factDuration: '约 2 分钟',
    underlying: ['firered_image_edit', 'qwen_semantic_image_edit'],
    promise: '保留主体内容，精确修改局部细节。',
    summary: '适合替换服饰、调整配色、修改元素或重绘局部细节，不需要整张重做。',
    description: '上传原图与参考图，用文字说明需要修改的局部细节。',
    slots: () => ({
      source_image: slot('image', '主图', '上传需要被编辑的原始图片。'),
      primary_reference_image: slot('image', '主参考图', '上传最关键的一张服饰、元素或风格参考图。'),
      secondary_reference_image: slot('image', '附加参考图', '可再补充一张辅助参考图，首版仅保留作扩展位。', { required: false }),
    }),
    fields: () => [
      textarea('prompt', '编辑说明', '例如：把人物的外套换成参考图中的红色皮夹克，其余保持不变。'),
      select('engine_mode', '编辑方式', choices(['firered', '标准编辑'], ['qwen_edit', '中文增强']), 'firered'),
    ],
    resolve: (values, assets) => ({
      workflowKey: values.engine_mode === 'qwen_edit' ? 'qwen_semantic_image_edit' : 'firered_image_edit',
      params: { prompt: text(values, 'prompt') },
      assetBindings: bind(assets, [
        ['source_image', 'source_image'],
        ['reference_image', 'primary_reference_image'],
      ]),
    }),
  }),
  defineTool({
    workflow_key: 'multi_reference_image_edit',
    title: '多图融合',
    entry_subtitle: '综合参考，统一风格',
    eyebrow: '多图融合',
    sort_order: 4,
    task_type: 'image_editing',
    result_kind: 'image',
    timeout_sec: 900,
    complexity: '标准',
    factDuration: '约 2 分钟',
    underlying: ['image_edit', 'flux2_multi_reference_image_edit'],
    promise: '综合多张参考，生成统一风格的作品。',
    summary: '适合从多张参考图中提取人物气质、色彩氛围和材质风格，完成统一表达。',
    description: '上传多张参考图，融合它们的人物、色彩与风格生成新作品。',
    slots: () => ({
      primary_reference_image: slot('image', '主参考图', '上传最主要的一张参考图，决定画面的人物与主体。'),
      supporting_reference_image_1: slot('image', '附加参考图 1', '可补充一张参考图，用于色彩或氛围。', { required: false }),
      supporting_reference_image_2: slot('image', '附加参考图 2', '可再补充一张参考图，用于材质或风格。', { required: false }),
    }),
    fields: () => [
      textarea('prompt', '生成描述', '例如：融合参考图中的人物气质与色彩氛围，生成一张统一风格的海报。'),
      select('fusion_mode', '生成质量', choices(['quality_fusion', '高质量'], ['fast_fusion', '快速预览']), 'quality_fusion'),
    ],
    resolve: (values, assets): SubmitPlan => {
      if (values.fusion_mode === 'fast_fusion') {
        const reference = hasAsset(assets, 'supporting_reference_image_1') ? 'supporting_reference_image_1' : 'primary_reference_image';
        return {
          workflowKey: 'image_edit',
          params: { prompt: text(values, 'prompt') },
          assetBindings: bind(assets, [
            ['source_image', 'primary_reference_image'],
            ['reference_image', reference],
          ]),
        };
      }
      return {
        workflowKey: 'flux2_multi_reference_image_edit',
        params: { prompt: text(values, 'prompt'), ...sizeOf(AspectRatioPresets, '1:1', '1:1') },
        assetBindings: bind(assets, [['primary_reference_image', 'primary_reference_image']]),
      };
    },
  }),
  defineTool({
    workflow_key: 'all_in_one_image_to_video',
    title: '图生视频',
    entry_subtitle: '上传图片，生成动态片段',
    eyebrow: '图生视频',
    sort_order: 30,
    task_type: 'video_generation',
    result_kind: 'video',
    timeout_sec: 2400,
    complexity: '高阶',
    factDuration: '约 3~8 分钟',
    underlying: ['image_to_video', 'wan_image_to_video_14b', 'ltx_image_to_video'],
    promise: '将单张图片延展为动态视频片段。',
    summary: '适合将角色图、主视觉或产品图快速生成带有运动感和镜头感的视频内容。',
    description: '上传一张图片，按描述生成带有运动与镜头感的视频片段。',
    slots: () => ({
      source_image: slot('image', '起始图片', '上传作为视频第一帧的图片。'),
    }),
    fields: () => [
      modeSelect('视频效果', choices(['wan_standard', '标准效果'], ['wan_14b', '人物细节'], ['ltx', '电影感镜头']), 'wan_standard'),
      textarea('prompt', '视频描述', '例如：镜头缓慢推近，人物回头微笑，发丝随风轻轻飘动。'),
      resolutionField('画幅 / 分辨率', 'portrait_sd'),
      durationPresetField(),
    ],
    resolve: (values, assets): SubmitPlan => {
      const assetBindings = bind(assets, [['source_image', 'source_image']]);
      const prompt = text(values, 'prompt');
      if (values.mode === 'ltx') {
        return {
          workflowKey: 'ltx_image_to_video',
          params: { prompt, ...resolutionSize(values, 'portrait_hd'), length: clipLength(values, true) },
          assetBindings,
        };
      }
      return {
        workflowKey: values.mode === 'wan_14b' ? 'wan_image_to_video_14b' : 'image_to_video',
        params: { prompt, ...resolutionSize(values, 'portrait_sd'), length: clipLength(values, false) },
        assetBindings,
      };
    },
  }),
  defineTool({
    workflow_key: 'all_in_one_first_last_frame_video',
    title: '首尾帧生成',
    entry_subtitle: '两张画面，补全运动过程',
    eyebrow: '首尾帧生成',
    sort_order: 40,
    task_type: 'video_generation',
    result_kind: 'video',
    timeout_sec: 3000,
    complexity: '高阶',
    factDuration: '约 4~8 分钟',
    underlying: ['wan_first_last_frame_video', 'ltx_first_last_frame_video'],
    promise: '根据开始与结束画面，补全完整运动过程。',
    summary: '适合转场、变形、姿态变化等前后状态明确的视频创作场景。',
    description: '上传首帧与尾帧两张画面，自动补全其间的运动过程。',
    slots: () => ({
      start_image: slot('image', '首帧图片', '上传视频开始时的画面。'),
      end_image: slot('image', '尾帧图片', '上传视频结束时的画面。'),
    }),
    fields: () => [
      modeSelect('运动方式', choices(['wan', '自然过渡'], ['ltx', '镜头增强']), 'wan'),
      textarea('prompt', '过渡描述', '例如：人物从站立自然转身，镜头平稳跟随到结束画面。'),
      resolutionField('画幅 / 分辨率', 'portrait_sd'),
      durationPresetField(),
    ],
    resolve: (values, assets): SubmitPlan => {
      const ltx = values.mode === 'ltx';
      return {
        workflowKey: ltx ? 'ltx_first_last_frame_video' : 'wan_first_last_frame_video',
        params: {
          prompt: text(values, 'prompt'),
          ...resolutionSize(values, ltx ? 'portrait_hd' : 'portrait_sd'),
          length: clipLength(values, ltx),
        },
        assetBindings: bind(assets, [
          ['start_image', 'start_image'],
          ['end_image', 'end_image'],
        ]),
      };
    },
  }),
  defineTool({
    workflow_key: 'all_in_one_motion_drive',
    title: '动作参考',
    entry_subtitle: '人物图片配动作视频',
    eyebrow: '动作参考',
    sort_order: 50,
    task_type: 'motion_transfer',
    result_kind: 'video',
    timeout_sec: 3600,
    complexity: '专业',
    factDuration: '约 5~10 分钟',
    underlying: ['motion_drive', 'steady_dancer_motion_drive', 'scail_pose_control'],
    promise: '让静态人物按照参考动作完成演绎。',
    summary: '适合舞蹈、走位、姿态模仿和人物动态表现等创作场景。',
    description: '上传人物图片与动作视频，让人物按参考动作完成演绎。',
    slots: () => ({
      source_image: slot('image', '人物图片', '上传需要完成动作的人物图片，全身照效果更好。'),
      source_video: slot('video', '动作视频', '上传提供参考动作的视频片段。'),
    }),
    fields: () => [
      modeSelect('动作模式', choices(['wan', '标准演绎'], ['steady_dancer', '稳定优先'], ['scail', '姿态贴合']), 'wan'),
      textarea('prompt', '动作描述', '例如：人物跟随参考视频完成一段流畅的街舞动作，背景保持不变。'),
      resolutionField('画幅 / 分辨率', 'portrait_sd', { visible_when: when('wan', 'scail') }),
      textarea('negative_prompt', '反向提示词', '例如：避免画面闪烁、肢体变形和背景杂乱。', {
        required: false,
        default: MOTION_DRIVE_NEGATIVE_PROMPT,
        visible_when: when('steady_dancer', 'scail'),
      }),
    ],
    resolve: (values, assets): SubmitPlan => {
      const assetBindings = bind(assets, [
        ['source_image', 'source_image'],
        ['source_video', 'source_video'],
      ]);
      const prompt = text(values, 'prompt');
      const negative_prompt = text(values, 'negative_prompt');
      if (values.mode === 'steady_dancer') {
        return { workflowKey: 'steady_dancer_motion_drive', params: { prompt, negative_prompt }, assetBindings };
      }
      if (values.mode === 'scail') {
        return {
          workflowKey: 'scail_pose_control',
          params: { prompt, negative_prompt, ...resolutionSize(values, 'portrait_sd') },
          assetBindings,
        };
      }
      return { workflowKey: 'motion_drive', params: { prompt, ...resolutionSize(values, 'portrait_sd') }, assetBindings };
    },
  }),
  defineTool({
    workflow_key: 'all_in_one_audio_driven_video',
    title: '音频视频',
    entry_subtitle: '图片配音频，生成带声视频',
    eyebrow: '音频视频',
    sort_order: 60,
    task_type: 'video_generation',
    result_kind: 'video',
    timeout_sec: 3600,
    complexity: '专业',
    factDuration: '约 5~10 分钟',
    underlying: ['ltx_custom_audio_video'],
    promise: '结合图片与音频，生成更完整的动态内容。',
    summary: '适合旁白视频、配乐视频、氛围短片和节奏表达这类通用视频创作场景。',
    description: '上传图片与音频，生成与声音节奏相配的动态视频。',
    slots: () => ({
      source_image: slot('image', '主图', '上传作为视频画面的主图。'),
      source_audio: slot('audio', '音频', '上传旁白、配乐或环境声等音频素材。'),
    }),
    fields: () => [
      textarea('prompt', '视频描述', '例如：人物面向镜头娓娓道来，背景光线柔和温暖。'),
      select('duration_mode', '时长策略', DurationModes, 'follow_default'),
      textarea('negative_prompt', '反向提示词', '例如：避免模糊、静止画面、水印和字幕。', {
        required: false,
        default: AUDIO_VIDEO_NEGATIVE_PROMPT,
      }),
    ],
    resolve: (values, assets) => ({
      workflowKey: 'ltx_custom_audio_video',
      params: { prompt: text(values, 'prompt'), negative_prompt: text(values, 'negative_prompt'), ...compactClipLength(values) },
      assetBindings: bind(assets, [
        ['source_image', 'source_image'],
        ['source_audio', 'source_audio'],
      ]),
    }),
  }),
  defineTool({
    workflow_key: 'all_in_one_video_edit',
    title: '视频重绘',
    entry_subtitle: '替换人物、调整画面或转绘风格',
    eyebrow: '视频重绘',
    sort_order: 70,
    task_type: 'video_editing',
    result_kind: 'video',
    timeout_sec: 3600,
    complexity: '专业',
    factDuration: '约 6~12 分钟',
    underlying: ['video_face_swap', 'wan_video_edit', 'one_to_all_animation'],
    promise: '围绕已有视频，完成人物替换、画面重绘或风格转绘。',
    summary: '适合对现有视频做人物替换、内容调整、风格改造和动画化处理。',
    description: '上传已有视频，完成人物替换、画面重绘或动画风格转绘。',
    slots: () => ({
      source_video: slot('video', '源 / 目标视频', '上传要被改造的视频素材。'),
      face_image: slot('image', '人脸图片', '上传要替换进视频中的正脸参考图。', { visible_when: when('face_swap') }),
      reference_image: slot('image', '参考图片', '上传用于服饰、元素或风格替换的参考图。', { visible_when: when('video_edit') }),
    }),
    fields: () => [
      modeSelect('创作方式', choices(['face_swap', '人物替换'], ['video_edit', '画面重绘'], ['animation', '动画转绘']), 'face_swap'),
      textarea('prompt', '改造描述', '例如：把视频中的人物换成参考图中的角色，保持动作和镜头不变。'),
      resolutionField('画幅 / 分辨率', 'portrait_sd'),
      textarea('negative_prompt', '反向提示词', '例如：避免闪烁、过曝、肢体异常、字幕和压缩痕迹。', {
        required: false,
        default: VIDEO_EDIT_NEGATIVE_PROMPT,
        visible_when: when('video_edit', 'animation'),
      }),
    ],
    resolve: (values, assets): SubmitPlan => {
      const prompt = text(values, 'prompt');
      const size = resolutionSize(values, 'portrait_sd');
      if (values.mode === 'video_edit' || values.mode === 'animation') {
        const pairs: Array<[string, string]> = [['source_video', 'source_video']];
        if (values.mode === 'video_edit') pairs.push(['reference_image', 'reference_image']);
        return {
          workflowKey: values.mode === 'video_edit' ? 'wan_video_edit' : 'one_to_all_animation',
          params: { prompt, negative_prompt: text(values, 'negative_prompt'), ...size },
          assetBindings: bind(assets, pairs),
        };
      }
      return {
        workflowKey: 'video_face_swap',
        params: { prompt, ...size },
        assetBindings: bind(assets, [
          ['source_video', 'source_video'],
          ['face_image', 'face_image'],
        ]),
      };
    },
  }),
  defineTool({
    workflow_key: 'all_in_one_video_sound_fx',
    title: '自动配音效',
    entry_subtitle: '为视频补充环境声与动作声',
    eyebrow: '自动配音效',
    sort_order: 80,
    task_type: 'video_editing',
    result_kind: 'video',
    timeout_sec: 2400,
    complexity: '高阶',
    factDuration: '约 3~6 分钟',
    underlying: ['video_sound_fx'],
    promise: '为视频补充更完整的环境声与动作声。',
    summary: '适合为无声视频、样片或片段快速补充环境氛围和事件音效。',
    description: '上传视频，按描述自动补充环境声与动作音效。',
    slots: () => ({
      source_video: slot('video', '源视频', '上传需要补充音效的视频片段。'),
    }),
    fields: () => [
      modeSelect('音效类型', choices(['environment_fx', '环境与动作音效']), 'environment_fx'),
      textarea('prompt', '音效描述', '例如：雨夜街道上的脚步声、远处的车流声和偶尔的雷声。'),
    ],
    resolve: (values, assets) => ({
      workflowKey: 'video_sound_fx',
      params: { prompt: text(values, 'prompt') },
      assetBindings: bind(assets, [['source_video', 'source_video']]),
    }),
  }),
  defineTool({
    workflow_key: 'all_in_one_character_performance',
    title: '人物表演',
    entry_subtitle: '单张人物图配音频，生成全新表演片段',
    eyebrow: '数字演绎',
    sort_order: 155,
    task_type: 'digital_human',
    result_kind: 'video',
    timeout_sec: 3600,
    complexity: '专业',
    factDuration: '约 5~12 分钟',
    underlying: ['ltx_audio_driven_video', 'infinite_talk_image_lip_sync', 'humo_avatar_video'],
    promise: '让一张人物形象自然开口、对嘴或唱演成片。',
    summary: '从一张人物图出发，生成口播、对口型短片或唱演片段。',
    description: '上传人物图片与声音素材，生成口播、对口型或唱演片段。',
    slots: () => ({
      source_image: slot('image', '人物形象', '上传一张五官清晰的人物形象图。'),
      source_audio: slot('audio', '声音素材', '上传口播、对白或歌曲音频，人物将随之表演。'),
    }),
    fields: () => [
      modeSelect(
        '表演方向',
        choices(['natural_talk', '镜头口播'], ['image_lip_sync', '对口型短片'], ['singing_performance', '唱演片段']),
        'natural_talk',
      ),
      textarea('prompt', '表演说明', '例如：人物面对镜头自然讲解产品卖点，表情亲切，偶尔点头。'),
      resolutionField('成片画幅', 'portrait_hd'),
      select('duration_mode', '片段时长', DurationModes, 'follow_default', { visible_when: when('natural_talk') }),
    ],
    resolve: (values, assets): SubmitPlan => {
      const assetBindings = bind(assets, [
        ['source_image', 'source_image'],
        ['source_audio', 'source_audio'],
      ]);
      const params = { prompt: text(values, 'prompt'), ...resolutionSize(values, 'portrait_hd') };
      if (values.mode === 'image_lip_sync') return { workflowKey: 'infinite_talk_image_lip_sync', params, assetBindings };
      if (values.mode === 'singing_performance') return { workflowKey: 'humo_avatar_video', params, assetBindings };
      return { workflowKey: 'ltx_audio_driven_video', params: { ...params, ...compactClipLength(values) }, assetBindings };
    },
  }),
  defineTool({
    workflow_key: 'all_in_one_video_lip_sync_enhance',
    title: '原片口型优化',
    entry_subtitle: '保留原视频声音与动作，优化说话镜头',
    eyebrow: '数字演绎',
    sort_order: 165,
    task_type: 'digital_human',
    result_kind: 'video',
    timeout_sec: 3600,
    complexity: '专业',
    factDuration: '约 6~12 分钟',
    underlying: ['infinite_talk_video_lip_sync'],
    promise: '保留原视频的声音和动作，优化人物嘴型与出镜稳定度。',
    summary: '适合已经拍好的说话视频，重点优化嘴型贴合、人物稳定和口播观感。',
    description: '上传口播视频与形象参考图，优化人物嘴型与出镜稳定度。',
    slots: () => ({
      source_video: slot('video', '原始口播视频', '上传已经拍好的人物说话视频。'),
      reference_image: slot('image', '形象参考图', '上传人物清晰的正面照片，帮助保持形象稳定。'),
    }),
    fields: () => [
      modeSelect('处理方向', choices(['video_lip_sync', '优化嘴型与稳定度']), 'video_lip_sync'),
      textarea('prompt', '镜头说明', '例如：人物正面口播，保持头部稳定，嘴型清晰自然。'),
      resolutionField('成片画幅', 'portrait_sd'),
      textarea('negative_prompt', '避免出现', '例如：避免画面闪烁、嘴部变形和多余的手指。', {
        required: false,
        default: LIP_SYNC_NEGATIVE_PROMPT,
      }),
    ],
    resolve: (values, assets) => ({
      workflowKey: 'infinite_talk_video_lip_sync',
      params: {
        prompt: text(values, 'prompt'),
        negative_prompt: text(values, 'negative_prompt'),
        ...resolutionSize(values, 'portrait_sd'),
      },
      assetBindings: bind(assets, [
        ['source_video', 'source_video'],
        ['reference_image', 'reference_image'],
      ]),
    }),
  }),
  defineTool({
    workflow_key: 'all_in_one_voice_creation',
    title: '智能配音',
    entry_subtitle: '旁白、复刻与对白统一入口',
    eyebrow: '声音创作',
    sort_order: 180,
    task_type: 'tts_generation',
    result_kind: 'audio',
    timeout_sec: 2400,
    complexity: '高阶',
    factDuration: '约 3~8 分钟',
    underlying: ['voice_clone_tts', 'qwen_voice_clone_tts', 'qwen_dialogue_tts'],
    promise: '从单人旁白到多人对白，都能在这里快速出声。',
    summary: '适合做旁白、口播、角色台词和多角色对白。',
    description: '上传声音参考或直接输入台词，生成旁白、复刻配音或多人对白。',
    slots: () => ({
      reference_audio: slot('audio', '声音参考', '上传一段人声参考，让成片更接近目标音色。', {
        visible_when: when('fast_clone', 'expressive_clone'),
      }),
    }),
    fields: () => [
      modeSelect(
        '生成方式',
        choices(['fast_clone', '快速复刻'], ['expressive_clone', '参考音色演绎'], ['multi_role_dialogue', '多人对白']),
        'fast_clone',
      ),
      textarea('script', '台词内容', '例如：欢迎来到本期内容，接下来带你快速了解这次更新的重点。'),
      select('language_mode', '台词语言', LanguageModes, 'auto', { visible_when: when('expressive_clone', 'multi_role_dialogue') }),
    ],
    resolve: (values, assets): SubmitPlan => {
      const script = text(values, 'script');
      const assetBindings = bind(assets, [['reference_audio', 'reference_audio']]);
      if (values.mode === 'expressive_clone') {
        return { workflowKey: 'qwen_voice_clone_tts', params: { script, language: voiceLanguage(values) }, assetBindings };
      }
      if (values.mode === 'multi_role_dialogue') {
        return { workflowKey: 'qwen_dialogue_tts', params: { script, language: voiceLanguage(values) } };
      }
      return { workflowKey: 'voice_clone_tts', params: { script }, assetBindings };
    },
  }),
  defineTool({
    workflow_key: 'all_in_one_lyrics_to_song',
    title: '歌曲小样',
    entry_subtitle: '歌词加风格描述，快速生成歌曲小样',
    eyebrow: '声音创作',
    sort_order: 220,
    task_type: 'audio_generation',
    result_kind: 'audio',
    timeout_sec: 3000,
    complexity: '高阶',
    factDuration: '约 5~10 分钟',
    underlying: ['ace_music_generation'],
    promise: '把一段歌词快速发展成可试听的歌曲小样。',
    summary: '适合灵感阶段的旋律探索和歌曲小样生成。',
    description: '输入歌词与风格描述，生成可试听的歌曲小样。',
    slots: noSlots,
    fields: () => [
      modeSelect('生成方式', choices(['lyrics_to_song', '生成歌曲小样']), 'lyrics_to_song'),
      textarea('lyrics', '歌词内容', '例如：晚风吹过街角的灯，我把想念轻轻唱给你听。'),
      textInput('tags', '风格描述', '例如：流行,钢琴,温暖,女声', { required: false, default: 'happy,piano,pop' }),
      select('song_length_preset', '成片长度', SongLengthPresets, 'standard'),
      select('tempo_preset', '节奏感觉', TempoPresets, 'medium'),
      select('language_mode', '演唱语言', choices(['zh', '中文'], ['en', '英文']), 'zh'),
    ],
    resolve: (values) => ({
      workflowKey: 'ace_music_generation',
      params: {
        lyrics: text(values, 'lyrics'),
        tags: text(values, 'tags'),
        duration: songDuration(values),
        bpm: songTempo(values),
        language: songLanguage(values),
      },
    }),
  }),
]);

const TOOLS_BY_KEY = new Map(STUDIO_TOOLS.map((tool) => [tool.workflow_key, tool]));

export function findStudioTool(workflowKey: string): StudioTool | undefined {
  return TOOLS_BY_KEY.get(workflowKey);
}
