// The record shapes in which the gateway describes its workflows. The studio's catalogue
// builds its own tools in the same shapes.

/** Field key → the values for which a slot or field exists. */
export type VisibilityCondition = Record<string, readonly string[]>;

export type AssetKind = 'image' | 'video' | 'audio';

export interface AssetSlot {
  kind: AssetKind | string;
  required: boolean;
  label: string;
  help_text: string;
  /** File-name endings with their dot; empty allows any file. */
  accept: string[];
  visible_when?: VisibilityCondition;
}

export interface ParamOption {
  label: string;
  value: string;
}

export interface ParamField {
  key: string;
  label: string;
  control: 'textarea' | 'select' | 'input' | string;
  required: boolean;
  placeholder: string;
  default: string;
  options: ParamOption[];
  step?: number;
  visible_when?: VisibilityCondition;
}

export interface WorkflowSummary {
  workflow_key: string;
  display_name: string;
  entry_title: string;
  entry_subtitle: string;
  description: string;
  sort_order: number;
  task_type: string;
  result_kind: string;
  timeout_sec: number;
  complexity_label: string;
  /** Slot name → slot, in display order. */
  asset_slots: Record<string, AssetSlot>;
  param_schema: ParamField[];
  required_params: string[];
  credit_cost: number;
  client_visible: boolean;
}
