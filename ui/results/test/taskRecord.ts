// A finished text-to-image task as the gateway lists it, for the gallery's tests.
import type { TaskRecord } from '../../gateway/tasks';

export function task(id: string, overrides: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    workflow_key: 'text_to_image',
    status: 'succeeded',
    params_json: { prompt: `prompt of ${id}` },
    result_asset: { kind: 'image', mime_type: 'image/png', file_name: `${id}.png` },
    result_payload: null,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:07:09Z',
    ...overrides,
  };
}
