// The line above the wall for picking works and saving them together: "选择" enters the
// selection mode; in it the count, "全选", "保存所选" and "完成". While the works are saved the
// line shows the progress with a cancel button, and one notice tells the outcome at the end.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { explainFileFailure } from '../common/fileFailure';
import type { ExplainedFailure } from '../common/hostFailure';
import { downloadTaskArtifact } from '../gateway/tasks';
import { invoke } from '../native/bridge';
import { groupFailures, saveMany, type SaveManyReport, type SaveManyWork } from './saveMany';
import type { SelectionMode } from './useSelection';
import './saveMany.css';

export type SaveManyState =
  | { phase: 'idle' }
  | { phase: 'choosing' }
  | { phase: 'saving'; finished: number; total: number; cancelling: boolean }
  | { phase: 'done'; report: SaveManyReport; folder: string };

/** Asks for the folder, then saves the works into it one or two at a time. */
export function useSaveMany(onFinished: (report: SaveManyReport) => void) {
  const [state, setState] = useState<SaveManyState>({ phase: 'idle' });
  const busy = useRef(false);
  const cancelled = useRef(false);
  const finished = useRef(onFinished);
  finished.current = onFinished;

  const start = useCallback(async (works: readonly SaveManyWork[]) => {
    if (busy.current || works.length === 0) return;
    busy.current = true;
    cancelled.current = false;
    setState({ phase: 'choosing' });
    try {
      let folder: string | null;
      try {
        folder = await invoke<string | null>('choose_save_folder');
      } catch (failure) {
        const report: SaveManyReport = { total: works.length, saved: 0, failures: [failure], cancelled: true };
        setState({ phase: 'done', report, folder: '' });
        return;
      }
      if (folder === null) {
        setState({ phase: 'idle' });
        return;
      }
      const chosen = folder;
      setState({ phase: 'saving', finished: 0, total: works.length, cancelling: false });
      const report = await saveMany(
        works,
        {
          download: downloadTaskArtifact,
          write: (fileName, bytes) => invoke<string>('save_into_folder', { folder: chosen, fileName, bytes }),
        },
        {
          isCancelled: () => cancelled.current,
          onProgress: (done, total) =>
            setState((current) => (current.phase === 'saving' ? { ...current, finished: done, total } : current)),
        },
      );
      setState({ phase: 'done', report, folder: chosen });
      finished.current(report);
    } finally {
      busy.current = false;
    }
  }, []);

  const cancel = useCallback(() => {
    cancelled.current = true;
    setState((current) => (current.phase === 'saving' ? { ...current, cancelling: true } : current));
  }, []);
  const dismiss = useCallback(() => setState((current) => (current.phase === 'done' ? { phase: 'idle' } : current)), []);

  return { state, start, cancel, dismiss };
}

export interface SaveManyBarProps {
  selection: SelectionMode;
  state: SaveManyState;
  onSave: () => void;
  onCancel: () => void;
}

export function SaveManyBar({ selection, state, onSave, onCancel }: SaveManyBarProps) {
  if (state.phase === 'saving') {
    // Which work is under way, counted from 1: the last one shows until it is done.
    const current = Math.min(state.finished + 1, state.total);
    return (
      <div className="save-many-bar" role="status">
        <span className="save-many-bar__spinner" aria-hidden="true" />
        <span className="save-many-bar__progress">
          {state.cancelling ? '正在取消…' : '正在保存'} {current} / {state.total}
        </span>
        <button type="button" className="button button--secondary save-many-bar__button" onClick={onCancel} disabled={state.cancelling}>
          取消
        </button>
      </div>
    );
  }
  if (!selection.active) {
    return (
      <div className="save-many-bar">
        <button type="button" className="button button--secondary save-many-bar__button" onClick={selection.enter}>
          选择
        </button>
      </div>
    );
  }
  const count = selection.selected.length;
  return (
    <div className="save-many-bar save-many-bar--selecting" role="toolbar" aria-label="选择作品">
      <span className="save-many-bar__count" aria-live="polite">
        已选择 {count} 项
      </span>
      <button type="button" className="button button--secondary save-many-bar__button" onClick={selection.selectAll}>
        全选
      </button>
      <button
        type="button"
        className="button button--primary save-many-bar__button"
        onClick={onSave}
        disabled={count === 0 || state.phase === 'choosing'}
      >
        保存所选
      </button>
      <button type="button" className="button button--secondary save-many-bar__button" onClick={selection.leave}>
        完成
      </button>
    </div>
  );
}

const NOTICE_LIFETIME_MS = 10_000;

/** The one notice at the end: how many were saved, how many failed and why, and the folder. */
export function SaveManyNotice({ report, folder, onDismiss }: { report: SaveManyReport; folder: string; onDismiss: () => void }) {
  const [held, setHeld] = useState(false);
  const [openFailure, setOpenFailure] = useState<ExplainedFailure | null>(null);
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;
  const failed = report.failures.length;
  // A notice that names failures stays until it is closed: the user has something to do.
  useEffect(() => {
    if (held || failed > 0) return undefined;
    const timer = setTimeout(() => dismissRef.current(), NOTICE_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [held, failed, openFailure]);

  const reveal = async () => {
    setOpenFailure(null);
    try {
      await invoke('open_path', { path: folder });
    } catch (failure) {
      setOpenFailure(explainFileFailure(failure, 'reveal'));
    }
  };
  const groups = groupFailures(report.failures, (failure) => explainFileFailure(failure, 'save'));
  const title = report.cancelled ? `已取消，已保存 ${report.saved} 项` : `已保存 ${report.saved} 项`;

  return createPortal(
    <div
      className={`save-notice save-many-notice ${failed > 0 ? 'save-notice--failed' : 'save-notice--saved'}`}
      role="status"
      aria-live="polite"
      onMouseEnter={() => setHeld(true)}
      onMouseLeave={() => setHeld(false)}
      onFocus={() => setHeld(true)}
      onBlur={() => setHeld(false)}
    >
      <div className="save-notice__text">
        <strong className="save-notice__title">{title}</strong>
        {failed > 0 ? <span className="save-many-notice__failed">{failed} 项保存失败</span> : null}
        {groups.map(({ failure, count }) => (
          <span key={failure.detail} className="save-notice__detail save-many-notice__reason">
            {groups.length > 1 || count !== failed ? `${count} 项：` : ''}
            {failure.detail}
            {failure.cause ? <span className="save-notice__cause"> {failure.cause}</span> : null}
          </span>
        ))}
        {folder !== '' ? (
          <span className="save-notice__path" title={folder}>
            {folder}
          </span>
        ) : null}
        {openFailure !== null ? <span className="save-notice__failure">{openFailure.detail}</span> : null}
      </div>
      {folder !== '' && report.saved > 0 ? (
        <button type="button" className="save-notice__action" onClick={() => void reveal()}>
          在文件夹中显示
        </button>
      ) : null}
      <button type="button" className="save-notice__close" aria-label="关闭提示" onClick={onDismiss}>
        ×
      </button>
    </div>,
    document.body,
  );
}
