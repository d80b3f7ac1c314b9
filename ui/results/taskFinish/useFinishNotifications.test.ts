import { QueryClient } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TaskRecord } from '../../gateway/tasks';
import type { WorkflowSummary } from '../../gateway/workflowTypes';

const answers = vi.hoisted(() => ({ tasks: [] as unknown[], loads: 0 }));
const invoke = vi.hoisted(() => vi.fn(async () => null));

vi.mock('../../native/bridge', () => ({ invoke }));
vi.mock('../../common/queries', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../common/queries')>();
  return {
    ...actual,
    tasksQuery: () => ({
      ...actual.tasksQuery(),
      queryFn: async () => {
        answers.loads += 1;
        return answers.tasks;
      },
    }),
  };
});

const { tasksQuery } = await import('../../common/queries');
const { startFinishWatch } = await import('./useFinishNotifications');

function task(id: string, status: string): TaskRecord {
  return {
    id,
    workflow_key: 'text_to_image',
    status,
    params_json: { prompt: `提示词 ${id}` },
    result_asset: null,
    result_payload: null,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:07:09Z',
  };
}

const workflow = { workflow_key: 'text_to_image', entry_title: '文生图片 · 高质量' } as WorkflowSummary;

describe('the finish watch of a hidden page', () => {
  let visibility: DocumentVisibilityState = 'visible';
  const setVisibility = (state: DocumentVisibilityState) => {
    visibility = state;
    document.dispatchEvent(new Event('visibilitychange'));
  };

  beforeEach(() => {
    vi.useFakeTimers();
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
    answers.loads = 0;
    invoke.mockClear();
  });
  afterEach(() => {
    setVisibility('visible');
    vi.useRealTimers();
  });

  it('keeps the list reloading while a task is unfinished, and tells of its end', async () => {
    const client = new QueryClient();
    const stop = startFinishWatch(client, () => workflow);
    answers.tasks = [task('a', 'running')];
    await client.fetchQuery(tasksQuery());

    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(10000);
    expect(answers.loads).toBeGreaterThanOrEqual(3);
    expect(invoke).not.toHaveBeenCalled();

    answers.tasks = [task('a', 'succeeded')];
    await vi.advanceTimersByTimeAsync(5000);
    expect(invoke).toHaveBeenCalledWith('show_finish_notification', expect.objectContaining({ title: '作品已完成' }));

    // Nothing left unfinished: the hidden page stops reloading.
    const loads = answers.loads;
    await vi.advanceTimersByTimeAsync(20000);
    expect(answers.loads).toBe(loads);
    stop();
    client.clear();
  });

  it('reloads nothing while hidden once stopped or when every task is final', async () => {
    const client = new QueryClient();
    const stop = startFinishWatch(client, () => workflow);
    answers.tasks = [task('a', 'succeeded')];
    await client.fetchQuery(tasksQuery());
    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(20000);
    expect(answers.loads).toBe(1);

    answers.tasks = [task('b', 'running')];
    setVisibility('visible');
    await client.fetchQuery({ ...tasksQuery(), staleTime: 0 });
    stop();
    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(20000);
    expect(answers.loads).toBe(2);
    client.clear();
  });
});
