// The confirmation before a work is deleted on the gateway for good.
import { useRef } from 'react';
import { createPortal } from 'react-dom';
import { displayTime } from '../common/displayTime';
import { FailureText } from '../common/FailureText';
import type { ExplainedFailure } from '../common/hostFailure';
import type { TaskRecord } from '../gateway/tasks';
import { kindLabel } from './galleryModel';
import { useModalFocus } from './useModalFocus';

export interface DeleteDialogProps {
  task: TaskRecord;
  title: string;
  isDeleting: boolean;
  /** The last failed deletion, explained, if any. */
  failure: ExplainedFailure | null;
  onCancel: () => void;
  onConfirm: () => void;
}

export function DeleteDialog({ task, title, isDeleting, failure, onCancel, onConfirm }: DeleteDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const trapTab = useModalFocus(dialogRef);
  const pressedOnBackdrop = useRef(false);
  // The label of the task's own file kind, not the kind the gallery derives.
  const meta = `${kindLabel(task.result_asset ? task.result_asset.kind : null)} · ${displayTime(task.updated_at)}`;
  const descriptionId = `delete-dialog-${task.id}-text`;

  return createPortal(
    <div
      className="confirm"
      onMouseDown={(event) => {
        pressedOnBackdrop.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        if (event.target === event.currentTarget && pressedOnBackdrop.current && !isDeleting) onCancel();
      }}
    >
      <div
        ref={dialogRef}
        className="confirm__dialog"
        role="alertdialog"
        aria-modal="true"
        aria-label="删除作品确认"
        aria-describedby={descriptionId}
        tabIndex={-1}
        onKeyDown={trapTab}
      >
        <span className="confirm__caption">危险操作</span>
        <h2 className="confirm__heading">确认删除这份作品？</h2>
        <p className="confirm__text" id={descriptionId}>
          {`将永久删除“${title}”及其结果文件，删除后无法恢复。`}
        </p>
        <p className="confirm__meta">{meta}</p>
        {failure !== null ? (
          <p className="confirm__failure" role="alert">
            <FailureText failure={failure} />
          </p>
        ) : null}
        <div className="confirm__buttons">
          <button type="button" className="button button--secondary" onClick={onCancel} disabled={isDeleting} data-autofocus>
            取消
          </button>
          <button type="button" className="button button--danger" onClick={onConfirm} disabled={isDeleting}>
            {isDeleting ? '删除中' : '删除作品'}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
