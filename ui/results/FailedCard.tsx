// Tasks that failed without a result. They have no card on the wall of works; the gallery
// lists them in a row of their own above it, each card telling what it was, why it failed,
// and offering "重新提交", which sends it again as it was. A refusal is told on the card,
// which stays.
import type { KeyboardEvent, MouseEvent } from 'react';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { CARD_EXCERPT_LIMIT, excerpt, resultPresentation } from './galleryModel';
import { useResubmitControls } from './useResubmit';
import './failedCard.css';

const GENERIC_FAILURE = '生成没有完成。';

export interface FailedCardProps {
  task: TaskRecord;
  workflow: WorkflowSummary | undefined;
  onRequestDelete: (taskId: string) => void;
}

export function FailedTasks({
  tasks,
  workflowByKey,
  onRequestDelete,
}: {
  tasks: readonly TaskRecord[];
  workflowByKey: ReadonlyMap<string, WorkflowSummary>;
  onRequestDelete: (taskId: string) => void;
}) {
  return (
    <section className="failed-tasks" aria-labelledby="failed-tasks-title">
      <h2 className="failed-tasks__title" id="failed-tasks-title">
        生成失败 <span className="failed-tasks__count">{tasks.length}</span>
      </h2>
      <div className="failed-tasks__row" role="list">
        {tasks.map((task) => (
          <div key={task.id} className="failed-tasks__item" role="listitem">
            <FailedCard task={task} workflow={workflowByKey.get(task.workflow_key)} onRequestDelete={onRequestDelete} />
          </div>
        ))}
      </div>
    </section>
  );
}

export function FailedCard({ task, workflow, onRequestDelete }: FailedCardProps) {
  const controls = useResubmitControls();
  const status = controls?.statusOf(task.id) ?? { state: 'idle' };
  const { title, prompt, timestamp } = resultPresentation(task, workflow);
  const reason = typeof task.error_message === 'string' && task.error_message.trim() !== '' ? task.error_message.trim() : GENERIC_FAILURE;
  const titleId = `failed-card-${task.id}-title`;
  const failure = status.state === 'failed' ? status.failure : null;

  const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    onRequestDelete(task.id);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if ((event.key === 'Delete' && !event.shiftKey) || (event.key === 'F10' && event.shiftKey) || event.key === 'ContextMenu') {
      event.preventDefault();
      onRequestDelete(task.id);
    }
  };

  return (
    <div
      className="result-card result-card--failed"
      data-task-id={task.id}
      role="group"
      aria-labelledby={titleId}
      onContextMenu={onContextMenu}
      onKeyDown={onKeyDown}
    >
      <span className="chip failed-card__chip">生成失败</span>
      <div className="failed-card__texts">
        <strong className="failed-card__title" id={titleId}>
          {title}
        </strong>
        <p className="failed-card__prompt">{excerpt(prompt, CARD_EXCERPT_LIMIT)}</p>
        {failure ? (
          <p className="failed-card__reason failed-card__reason--resubmit" role="alert">
            {failure.detail}
          </p>
        ) : (
          <p className="failed-card__reason">{reason}</p>
        )}
        <span className="failed-card__time">{timestamp}</span>
      </div>
      {controls ? (
        <div className="failed-card__actions">
          <button
            type="button"
            className="button button--primary failed-card__resubmit"
            disabled={status.state === 'sending' || status.state === 'sent'}
            aria-busy={status.state === 'sending'}
            onClick={() => controls.resubmit(task)}
          >
            {status.state === 'sending' ? '正在提交…' : status.state === 'sent' ? '已重新提交' : '重新提交'}
          </button>
          {failure && failure.missing.length > 0 && controls.openForm ? (
            <button type="button" className="button button--secondary" onClick={() => controls.openForm?.(task)}>
              打开表单重新选择
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
