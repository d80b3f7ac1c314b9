// A card centred in the window, shown while the shell prepares or cannot reach the service.
import { StatusBannerView, type StatusBanner } from '../common/statusBanner';

export interface BootScreenProps {
  heading: string;
  detail: string;
  banner?: StatusBanner | null;
  /** Shows the primary button when given. */
  onAction?: () => void;
  actionLabel?: string;
  actionDisabled?: boolean;
}

export function BootScreen({ heading, detail, banner, onAction, actionLabel, actionDisabled }: BootScreenProps) {
  return (
    <main className="boot-screen">
      <section className="boot-card" aria-busy={onAction ? undefined : true}>
        <span className="eyebrow">BRUSHWELL</span>
        <h1 className="boot-card__heading">{heading}</h1>
        <p className="boot-card__detail">{detail}</p>
        {banner ? <StatusBannerView banner={banner} fallbackActionLabel="继续" /> : null}
        {onAction ? (
          <button type="button" className="button button--primary" onClick={onAction} disabled={actionDisabled}>
            {actionLabel ?? '重试'}
          </button>
        ) : null}
      </section>
    </main>
  );
}
