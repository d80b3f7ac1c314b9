// The shell's single status banner. Writers (desktop updates, payments) set or clear it
// through `useStatusBanner`; setting a banner equal to the shown one keeps the shown one.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

export type StatusBannerTone = 'warning' | 'success' | 'danger';

export interface StatusBanner {
  tone: StatusBannerTone;
  title: string;
  detail: string;
  /** The failure's technical text, shown small under the detail for support. */
  cause?: string;
  actionLabel?: string;
  onAction?: () => void;
}

/** Equal banners look the same: tone, title, detail, cause and button caption. */
export function sameBanner(a: StatusBanner | null, b: StatusBanner | null): boolean {
  if (a === null || b === null) return a === b;
  return (
    a.tone === b.tone &&
    a.title === b.title &&
    a.detail === b.detail &&
    a.cause === b.cause &&
    a.actionLabel === b.actionLabel
  );
}

interface StatusBannerContextValue {
  banner: StatusBanner | null;
  setBanner: (banner: StatusBanner | null) => void;
}

const StatusBannerContext = createContext<StatusBannerContextValue>({
  banner: null,
  setBanner: () => {},
});

export function StatusBannerProvider({ children }: { children: ReactNode }) {
  const [banner, setBannerState] = useState<StatusBanner | null>(null);
  const setBanner = useCallback((next: StatusBanner | null) => {
    setBannerState((current) => (sameBanner(current, next) ? current : next));
  }, []);
  const value = useMemo(() => ({ banner, setBanner }), [banner, setBanner]);
  return <StatusBannerContext.Provider value={value}>{children}</StatusBannerContext.Provider>;
}

export function useStatusBanner(): StatusBannerContextValue {
  return useContext(StatusBannerContext);
}

interface StatusBannerViewProps {
  banner: StatusBanner;
  /** Caption used when the banner has an action but no caption of its own (boot screen: "继续"). */
  fallbackActionLabel?: string;
}

/**
 * Title in bold, detail below. In the layout the button needs both a caption and an
 * action; on the boot screen an action alone is enough (captioned "继续").
 */
export function StatusBannerView({ banner, fallbackActionLabel }: StatusBannerViewProps) {
  const label = banner.actionLabel ?? fallbackActionLabel;
  const showButton = banner.onAction !== undefined && label !== undefined;
  return (
    <section className={`status-banner status-banner--${banner.tone}`} role="status" aria-live="polite">
      <div className="status-banner__text">
        <strong className="status-banner__title">{banner.title}</strong>
        <p className="status-banner__detail">{banner.detail}</p>
        {banner.cause ? <p className="status-banner__cause">{banner.cause}</p> : null}
      </div>
      {showButton ? (
        <button type="button" className="button button--primary" onClick={() => banner.onAction?.()}>
          {label}
        </button>
      ) : null}
    </section>
  );
}
