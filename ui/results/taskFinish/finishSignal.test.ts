import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { queryKeys } from '../../common/queries';
import type { TaskRecord } from '../../gateway/tasks';
import { activeTaskIds, someTaskFinished, watchTaskFinishes } from './finishSignal';

const t = (id: string, status: string) => ({ id, status }) as TaskRecord;

describe('a task reaching its end', () => {
  it.each([
    ['first answer only sets the baseline', null, [t('a', 'succeeded')], false],
    ['running → succeeded', ['a'], [t('a', 'succeeded')], true],
    ['queued → failed', ['a', 'b'], [t('a', 'running'), t('b', 'failed')], true],
    ['an active task gone from the list', ['a'], [], true],
    ['still running, a new one queued', ['a'], [t('a', 'running'), t('b', 'queued')], false],
    ['nothing was active', [], [t('a', 'succeeded')], false],
  ])('%s', (_, previous, tasks, finished) => {
    expect(someTaskFinished(previous === null ? null : new Set(previous), tasks)).toBe(finished);
  });

  it('active ids are the unfinished tasks', () => {
    expect([...activeTaskIds([t('a', 'queued'), t('b', 'succeeded'), t('c', 'uploading'), t('d', 'cancelled')])]).toEqual(['a', 'c']);
  });

  it('watches the shared task list answer by answer and starts over when the list is dropped', () => {
    const client = new QueryClient();
    const onFinish = vi.fn();
    const stop = watchTaskFinishes(client, onFinish);
    const answer = (tasks: TaskRecord[]) => client.setQueryData(queryKeys.tasks, tasks);

    answer([t('a', 'succeeded'), t('b', 'running')]);
    expect(onFinish).not.toHaveBeenCalled();
    answer([t('a', 'succeeded'), t('b', 'running')]);
    expect(onFinish).not.toHaveBeenCalled();
    answer([t('a', 'succeeded'), t('b', 'succeeded')]);
    expect(onFinish).toHaveBeenCalledTimes(1);
    // Other entries (the account's own task list) are not the poll.
    client.setQueryData(queryKeys.accountTasks('u1'), [t('x', 'succeeded')]);
    expect(onFinish).toHaveBeenCalledTimes(1);

    answer([t('c', 'queued')]);
    client.removeQueries({ queryKey: queryKeys.tasks, exact: true });
    // After a sign-out the next person's first answer is a baseline again.
    answer([t('d', 'succeeded')]);
    expect(onFinish).toHaveBeenCalledTimes(1);

    stop();
    answer([t('e', 'running')]);
    answer([t('e', 'succeeded')]);
    expect(onFinish).toHaveBeenCalledTimes(1);
  });
});
