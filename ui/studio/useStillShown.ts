import { useCallback, useEffect, useRef } from 'react';

/**
 * Whether the calling screen is still on show. Work that finishes after the user has
 * moved on (a task creation, a reload) must not pull them back.
 */
export function useStillShown(): () => boolean {
  const shown = useRef(false);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return useCallback(() => shown.current, []);
}
