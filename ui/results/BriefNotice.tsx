// A one-line confirmation that leaves by itself after a moment ("提示词已复制"), in the
// look of the save notice.
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';

const BRIEF_NOTICE_MS = 2200;

export interface BriefNoticeProps {
  text: string;
  tone?: 'done' | 'failed';
  onDone: () => void;
}

export function BriefNotice({ text, tone = 'done', onDone }: BriefNoticeProps) {
  const doneRef = useRef(onDone);
  doneRef.current = onDone;
  useEffect(() => {
    const timer = setTimeout(() => doneRef.current(), BRIEF_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [text]);
  return createPortal(
    <div className={`save-notice brief-notice brief-notice--${tone}`} role="status" aria-live="polite">
      <span className="brief-notice__mark" aria-hidden="true" />
      <strong className="save-notice__title">{text}</strong>
    </div>,
    document.body,
  );
}
