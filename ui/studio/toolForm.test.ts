import { describe, expect, it } from 'vitest';
import { findStudioTool, type WorkflowSummary } from '../common/tools/catalogue';
import {
  buildSubmission,
  durationFigure,
  fileUriToPath,
  firstUriListEntry,
  initialValues,
  liveCostText,
  nextStepBlocker,
  resolveToolRecord,
  slotFileError,
  visibleSlots,
} from './toolForm';

const toolRecord = (key: string) => findStudioTool(key)!.toSummary();
const asset = (id: string) => ({ id, file_name: `${id}.png` });
const IMAGE_ACCEPT_TEXT = '请上传 .png / .jpg / .jpeg / .webp 格式的文件。';

function gatewayRecord(changes: Partial<WorkflowSummary> = {}): WorkflowSummary {
  return {
    workflow_key: 'custom_flow', display_name: '自定义', entry_title: '自定义', entry_subtitle: '', description: '',
    sort_order: 500, task_type: 'image_editing', result_kind: 'image', timeout_sec: 61, complexity_label: '',
    asset_slots: {
      photo: { kind: 'image', required: true, label: '照片', help_text: '', accept: [] },
      mask: { kind: 'image', required: false, label: '遮罩', help_text: '', accept: ['.png'], visible_when: { mode: ['masked'] } },
    },
    param_schema: [
      { key: 'mode', label: '方式', control: 'select', required: true, placeholder: '', default: 'plain', options: [], step: 1 },
      { key: 'seed', label: '种子', control: 'input', required: true, placeholder: '', default: 42 as unknown as string, options: [], step: 1 },
      { key: 'strength', label: '强度', control: 'input', required: false, placeholder: '', default: '', options: [], visible_when: { mode: ['masked'] } },
    ],
    required_params: [], credit_cost: 0, client_visible: true, ...changes,
  };
}

describe('opening a tool page', () => {
  it('prefers the gateway record, falls back to the tool, and knows nothing else', () => {
    const listed = gatewayRecord({ workflow_key: 'all_in_one_text_to_image', entry_title: '网关版' });
    expect(resolveToolRecord('all-in-one-text-to-image', [listed])?.entry_title).toBe('网关版');
    expect(resolveToolRecord('all-in-one-text-to-image', [])?.entry_title).toBe('文生图片');
    expect(resolveToolRecord('custom_flow', [gatewayRecord()])?.workflow_key).toBe('custom_flow');
    expect(resolveToolRecord('no-such-tool', [])).toBeNull();
    expect(resolveToolRecord(undefined, [])).toBeNull();
  });

  it('starts every field at its default as text', () => {
    expect(initialValues(gatewayRecord())).toEqual({ mode: 'plain', seed: '42', strength: '' });
  });
});

describe('adding a file to a slot', () => {
  const record = toolRecord('structure_control_image_generation');
  it.each([
    ['/home/u/PHOTO.PNG', null],
    ['C:\\pics\\photo.jpeg', null],
    ['/home/u/anim.gif', IMAGE_ACCEPT_TEXT],
    ['/home/u/png', IMAGE_ACCEPT_TEXT],
  ])('%s', (path, expected) => {
    expect(slotFileError(record, 'reference_image', path)).toBe(expected);
  });

  it('refuses an unknown slot and lets an empty accept list take anything', () => {
    expect(slotFileError(record, 'nope', '/a.png')).toBe('素材槽位不存在。');
    expect(slotFileError(gatewayRecord(), 'photo', '/a.anything')).toBeNull();
  });
});

describe('the checks of 下一步', () => {
  it('asks for the first empty required visible slot', () => {
    const record = toolRecord('all_in_one_first_last_frame_video');
    expect(nextStepBlocker(1, record, initialValues(record), {})).toBe('请先添加 首帧图片。');
    expect(nextStepBlocker(1, record, initialValues(record), { start_image: asset('a') })).toBe('请先添加 尾帧图片。');
  });

  it('refuses a prompt of blanks on step 2 and passes step 1 without slots', () => {
    const record = toolRecord('all_in_one_text_to_image');
    const values = { ...initialValues(record), prompt: '   ' };
    expect(nextStepBlocker(1, record, values, {})).toBeNull();
    expect(nextStepBlocker(2, record, values, {})).toBe('请填写 提示词。');
    expect(nextStepBlocker(2, record, { ...values, prompt: ' 城市 ' }, {})).toBeNull();
  });

  it('follows the mode: a face upload does not satisfy the reference slot of video_edit', () => {
    const record = toolRecord('all_in_one_video_edit');
    const uploaded = { source_video: asset('v'), face_image: asset('f') };
    const faceSwap = initialValues(record);
    expect(nextStepBlocker(1, record, faceSwap, uploaded)).toBeNull();
    const edit = { ...faceSwap, mode: 'video_edit' };
    expect(visibleSlots(record, edit).map(([name]) => name)).toEqual(['source_video', 'reference_image']);
    expect(nextStepBlocker(1, record, edit, uploaded)).toBe('请先添加 参考图片。');

    const submission = buildSubmission(record, { ...edit, prompt: 'p' }, { ...uploaded, reference_image: asset('r') });
    expect(submission.workflowKey).toBe('wan_video_edit');
    expect(submission.assetBindings).toEqual({ source_video: 'v', reference_image: 'r' });
  });

  it('checks required step-1 text fields of a gateway workflow too', () => {
    const record = gatewayRecord();
    const values = { ...initialValues(record), seed: ' ' };
    expect(nextStepBlocker(1, record, values, { photo: asset('p') })).toBe('请填写 种子。');
  });
});

describe('what 开始生成 sends', () => {
  it('a gateway workflow sends every value, hidden ones too, and every uploaded asset', () => {
    const record = gatewayRecord();
    const values = { mode: 'plain', seed: '7', strength: '0.4' };
    expect(buildSubmission(record, values, { photo: asset('p1'), mask: asset('m1') })).toEqual({
      workflowKey: 'custom_flow',
      params: { mode: 'plain', seed: '7', strength: '0.4' },
      assetBindings: { photo: 'p1', mask: 'm1' },
    });
  });

  it('a tool sends its plan; a plan without bindings sends none', () => {
    const text = toolRecord('all_in_one_text_to_image');
    expect(buildSubmission(text, { ...initialValues(text), prompt: '猫', engine_mode: 'z_fast', aspect_ratio: '16:9' }, {})).toEqual({
      workflowKey: 'z_turbo_text_to_image',
      params: { prompt: '猫', width: '1344', height: '768' },
      assetBindings: {},
    });
    // A voice uploaded for cloning stays behind when the mode turns to a dialogue, which takes no files.
    const voice = toolRecord('all_in_one_voice_creation');
    const uploaded = { reference_audio: asset('a1') };
    const values = { ...initialValues(voice), script: '你好' };
    expect(buildSubmission(voice, values, uploaded).assetBindings).toEqual({ reference_audio: 'a1' });
    expect(buildSubmission(voice, { ...values, mode: 'multi_role_dialogue' }, uploaded)).toEqual({
      workflowKey: 'qwen_dialogue_tts',
      params: { script: '你好', language: expect.any(String) },
      assetBindings: {},
    });
  });
});

describe('live cost and duration', () => {
  const listed = (key: string, credit_cost: number) => gatewayRecord({ workflow_key: key, credit_cost });

  it('prices a tool by the gateway workflow its values pick', () => {
    const record = toolRecord('all_in_one_text_to_image');
    const list = [listed('text_to_image', 2), listed('flux2_klein_text_to_image', 5)];
    const values = initialValues(record);
    expect(liveCostText(record, values, list)).toBe('2 积分');
    expect(liveCostText(record, { ...values, engine_mode: 'flux_fast' }, list)).toBe('5 积分');
    // A workflow the list lacks falls back to the tool's own range.
    expect(liveCostText(record, { ...values, engine_mode: 'z_fast' }, list)).toBe('2-5 积分');
    expect(liveCostText(gatewayRecord({ credit_cost: 9 }), {}, list)).toBe('9 积分');
  });

  it('shows the duration without its leading 约, or the timeout in whole minutes', () => {
    expect(durationFigure(toolRecord('all_in_one_text_to_image'))).toBe('1~5 分钟');
    expect(durationFigure(gatewayRecord({ timeout_sec: 61 }))).toBe('2 分钟');
  });
});

describe('dropped file paths', () => {
  it.each([
    ['file:///home/u/My%20Pictures/%E5%9B%BE.png\r\nfile:///home/u/b.png', '/home/u/My Pictures/图.png'],
    ['# comment\nfile://localhost/tmp/a.png', '/tmp/a.png'],
    ['https://example.com/a.png', ''],
    ['file://other-host/share/a.png', ''],
    ['', ''],
  ])('%j', (uriList, expected) => {
    expect(fileUriToPath(firstUriListEntry(uriList))).toBe(expected);
  });
});
