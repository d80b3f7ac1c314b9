import { describe, expect, it } from 'vitest';
import { findStudioTool, type WorkflowSummary } from '../common/tools/catalogue';
import { durationText } from '../common/tools/presentation';
import { inputsFact, settingsFact, workbenchSections } from './workbenchSections';

function gatewayWorkflow(changes: Partial<WorkflowSummary>): WorkflowSummary {
  return {
    workflow_key: 'custom_flow', display_name: '自定义', entry_title: '自定义', entry_subtitle: '', description: '说明',
    sort_order: 500, task_type: 'image_generation', result_kind: 'image', timeout_sec: 300, complexity_label: '',
    asset_slots: {}, param_schema: [], required_params: [], credit_cost: 0, client_visible: true, ...changes,
  };
}

const field = (key: string) => ({ key, label: key, control: 'input', required: false, placeholder: '', default: '', options: [] });

describe('workbench sections', () => {
  it('the fourteen tools alone fill the four categories 4, 6, 2 and 2', () => {
    expect(workbenchSections([]).map((s) => [s.category.title, s.workflows.length])).toEqual([
      ['图像灵感', 4], ['动态视觉', 6], ['数字演绎', 2], ['声音创作', 2],
    ]);
  });

  it('a workflow can stand in two categories or in none', () => {
    const both = gatewayWorkflow({ workflow_key: 'image_motion', task_type: 'image_animation', result_kind: 'video' });
    const none = gatewayWorkflow({ workflow_key: 'report', task_type: 'analysis', result_kind: 'json' });
    const sections = workbenchSections([both, none]);
    const keysOf = (title: string) => sections.find((s) => s.category.title === title)!.workflows.map((w) => w.workflow_key);
    expect(keysOf('图像灵感')).toContain('image_motion');
    expect(keysOf('动态视觉')).toContain('image_motion');
    expect(sections.flatMap((s) => s.workflows).some((w) => w.workflow_key === 'report')).toBe(false);
  });
});

describe('card facts', () => {
  it('tools count every declared slot and always start quickly', () => {
    const voice = findStudioTool('all_in_one_voice_creation')!.toSummary();
    expect([inputsFact(voice), settingsFact(voice), durationText(voice)]).toEqual(['1 份素材', '快速开始', '约 3~8 分钟']);
    const text = findStudioTool('all_in_one_text_to_image')!.toSummary();
    expect(inputsFact(text)).toBe('无需素材');
  });

  it.each([
    [[field('a'), field('b'), field('c')], '3 项设置'],
    [[field('a')], '快速开始'],
    [[], '快速开始'],
  ])('a gateway workflow with %# fields', (fields, expected) => {
    const workflow = gatewayWorkflow({ param_schema: fields, timeout_sec: 61 });
    expect(settingsFact(workflow)).toBe(expected);
    expect(inputsFact(workflow)).toBe('无需素材');
    expect(durationText(workflow)).toBe('约 2 分钟');
  });
});
