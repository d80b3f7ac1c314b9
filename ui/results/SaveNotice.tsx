// A short notice after saving a work: where it went, with a button that shows the folder
// in the file manager; or why the save failed. It leaves by itself after a while unless
// the pointer or the keyboard is on it.
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { explainFileFailure } from '../common/fileFailure';
import type { ExplainedFailure } from '../common/hostFailure';
import { invoke } from '../native/bridge';

export type SaveOutcome = { kind: 'saved'; path: string } | { kind: 'failed'; failure: ExplainedFailure };

const NOTICE_LIFETIME_MS = 10_000;

export function SaveNotice({ outcome, onDismiss }: { outcome: SaveOutcome; onDismiss: () => void }) {
  const [openFailure, setOpenFailure] = useState<ExplainedFailure | null>(null);
  const [held, setHeld] = useState(false);
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;

  useEffect(() => {
    if (held) return undefined;
    const timer = setTimeout(() => dismissRef.current(), NOTICE_LIFETIME_MS);
    return () => clearTimeout(timer);
  }, [held, outcome, openFailure]);

  const reveal = async (path: string) => {
    setOpenFailure(null);
    try {
      await invoke('open_path', { path });
    } catch (failure) {
      setOpenFailure(explainFileFailure(failure, 'reveal'));
    }
  };

  return createPortal(
    <div
      className={`save-notice save-notice--${outcome.kind}`}
      role="status"
      aria-live="polite"
      onMouseEnter={() => setHeld(true)}
      onMouseLeave={() => setHeld(false)}
      onFocus={() => setHeld(true)}
      onBlur={() => setHeld(false)}
    >
      <div className="save-notice__text">
        {outcome.kind === 'saved' ? (
          <>
            <strong className="save-notice__title">已保存到本地</strong>
            <span className="save-notice__path" title={outcome.path}>
              {outcome.path}
            </span>
            {openFailure !== null ? <span className="save-notice__failure">{openFailure.detail}</span> : null}
            {openFailure?.cause ? <span className="save-notice__cause">{openFailure.cause}</span> : null}
          </>
        ) : (
          <>
            <strong className="save-notice__title">保存失败</strong>
            <span className="save-notice__detail">{outcome.failure.detail}</span>
            {outcome.failure.cause ? <span className="save-notice__cause">{outcome.failure.cause}</span> : null}
          </>
        )}
      </div>
      {outcome.kind === 'saved' ? (
        <button type="button" className="save-notice__action" onClick={() => void reveal(outcome.path)}>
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
