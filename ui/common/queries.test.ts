import { QueryClient } from '@tanstack/react-query';
import { afterEach, expect, it, vi } from 'vitest';
import type { TaskRecord } from '../gateway/tasks';
import { SESSION, fakeGateway, fakeNative, text } from '../gateway/test/fakeGateway';
import { setNativeInvoker } from '../native/bridge';
import { tasksQuery } from './queries';

afterEach(() => {
  vi.unstubAllGlobals();
  setNativeInvoker(null);
});

const task = (id: string): TaskRecord => ({
  id,
  workflow_key: 'image-gen',
  status: 'succeeded',
  params_json: { prompt: `prompt ${id}` },
  result_asset: { kind: 'image', mime_type: 'image/png', file_name: `${id}.png` },
  result_payload: null,
  created_at: '2026-01-01T00:00:00Z',
  updated_at: '2026-01-01T00:00:00Z',
});

it('a task added at the top of the list leaves every other task its object in the cache', async () => {
  const answers = [[task('q1'), task('q2'), task('q3')], [task('q0'), task('q1'), task('q2'), task('q3')]];
  fakeGateway({ 'GET /api/v1/tasks': answers.map((list) => () => text(200, JSON.stringify(list), 'application/json')) });
  fakeNative(SESSION);
  const client = new QueryClient();
  const first = await client.fetchQuery({ ...tasksQuery(), staleTime: 0 });
  await client.fetchQuery({ ...tasksQuery(), staleTime: 0 });
  const second = client.getQueryData(tasksQuery().queryKey)!;
  expect(second.map((t) => t.id)).toEqual(['q0', 'q1', 'q2', 'q3']);
  // Compared by position, each of them would have become a copy (and its card rendered again).
  expect(second.slice(1)).toEqual(first);
  second.slice(1).forEach((t, index) => expect(t).toBe(first[index]));
});
