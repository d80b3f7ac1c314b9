// The viewer's picture copy: the "复制图片" button's action, Ctrl+C while the picture is shown,
// and the brief notice that follows either.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { BriefNotice } from './BriefNotice';
import { pictureCopyFailure, wantsPictureCopy } from './handOut';

type Outcome = { tone: 'done' | 'failed'; text: string };

export function usePictureCopy(copyPicture: (() => Promise<void>) | undefined): { copy?: () => void; notice: ReactNode } {
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const copyingRef = useRef(false);
  const copyRef = useRef<() => void>(() => undefined);
  copyRef.current = () => {
    if (!copyPicture || copyingRef.current) return;
    copyingRef.current = true;
    setOutcome(null);
    copyPicture()
      .then(
        () => setOutcome({ tone: 'done', text: '已复制图片' }),
        (failure: unknown) => setOutcome({ tone: 'failed', text: pictureCopyFailure(failure) }),
      )
      .finally(() => {
        copyingRef.current = false;
      });
  };
  const enabled = copyPicture !== undefined;
  useEffect(() => {
    if (!enabled) return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      if (!wantsPictureCopy(event, document.activeElement, window.getSelection()?.toString() ?? '')) return;
      event.preventDefault();
      copyRef.current();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [enabled]);
  const notice =
    outcome !== null ? <BriefNotice text={outcome.text} tone={outcome.tone} onDone={() => setOutcome(null)} /> : null;
  return { copy: enabled ? () => copyRef.current() : undefined, notice };
}
