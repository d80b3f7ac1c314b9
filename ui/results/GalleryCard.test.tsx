import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { createAppQueryClient } from '../shell/queryClient';
import { GalleryCard } from './GalleryCard';
import * as model from './galleryModel';

// Counts card renders: every card works out its texts through this once per render.
vi.mock('./galleryModel', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./galleryModel')>();
  return { ...actual, resultPresentation: vi.fn(actual.resultPresentation) };
});

function task(id: string, overrides: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    workflow_key: 'text_to_image',
    status: 'running',
    params_json: { prompt: id },
    result_asset: null,
    result_payload: null,
    created_at: '2024-03-05T06:00:00Z',
    updated_at: '2024-03-05T06:00:00Z',
    ...overrides,
  };
}

const CUSTOM = { workflow_key: 'custom_flow', entry_title: '自定义', timeout_sec: 61 } as WorkflowSummary;

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('live timing on running cards', () => {
  it('ticks once a second on one shared clock, rendering only the timing lines', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(Date.UTC(2024, 2, 5, 6, 1, 12));
    const cards = [
      task('image'),
      task('custom', { workflow_key: 'custom_flow', status: 'queued', created_at: '2024-03-05T05:55:00Z' }),
      task('done', { status: 'succeeded', result_asset: { kind: 'json', mime_type: 'application/json', file_name: 'r.json' } }),
    ];
    const workflows = new Map([['custom_flow', CUSTOM]]);
    const client = createAppQueryClient();
    const view = render(
      <QueryClientProvider client={client}>
        {cards.map((record) => (
          <GalleryCard
            key={record.id}
            task={record}
            workflow={workflows.get(record.workflow_key)}
            visitStartedAt={0}
            onActivate={() => undefined}
            onRequestDelete={() => undefined}
          />
        ))}
      </QueryClientProvider>,
    );
    const timing = () => [...document.querySelectorAll('.result-card__timing')].map((element) => element.textContent);
    expect(timing()).toEqual(['已用 1:12 · 约 1~5 分钟', '已用 6:12 · 比预计更久']);
    // Both running cards share one interval.
    expect(vi.getTimerCount()).toBe(1);

    const renders = vi.mocked(model.resultPresentation);
    renders.mockClear();
    act(() => vi.advanceTimersByTime(3000));
    expect(timing()).toEqual(['已用 1:15 · 约 1~5 分钟', '已用 6:15 · 比预计更久']);
    expect(renders).not.toHaveBeenCalled();
    expect(screen.getByText('文本结果', { selector: '.result-card__placeholder-label' })).toBeInTheDocument();

    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
