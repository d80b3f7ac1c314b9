// What the window shows when rendering fails: a card in the boot screen's style with the
// failure's text and a way back, instead of the empty page React leaves behind.
import { Component, type ErrorInfo, type ReactNode, useSyncExternalStore } from 'react';
import { useRouteError } from 'react-router-dom';
import { exposeToAutomation } from '../gateway/automation';
import { describeFailure } from '../gateway/core';

export const RECOVERY_HEADING = '界面出现了意外错误';
export const RECOVERY_NOTE = '重新加载页面即可继续，你的登录状态和已提交的任务都不受影响。';
export const RELOAD_LABEL = '重新加载';

function reloadPage(): void {
  window.location.reload();
}

function recoveryText(failure: unknown): string {
  const text = describeFailure(failure).trim();
  return text === '' ? '未知错误' : text;
}

export interface RecoveryScreenProps {
  failure: unknown;
  onReload?: () => void;
}

export function RecoveryScreen({ failure, onReload = reloadPage }: RecoveryScreenProps) {
  return (
    <main className="boot-screen">
      <section className="boot-card" role="alert">
        <span className="eyebrow">BRUSHWELL</span>
        <h1 className="boot-card__heading">{RECOVERY_HEADING}</h1>
        <p className="boot-card__detail">{RECOVERY_NOTE}</p>
        <p className="boot-card__detail">错误信息：{recoveryText(failure)}</p>
        <button type="button" className="button button--primary" onClick={onReload}>
          {RELOAD_LABEL}
        </button>
      </section>
    </main>
  );
}

/** The router's own error element: failures inside a route end here. */
export function RouteRecoveryScreen() {
  return <RecoveryScreen failure={useRouteError()} />;
}

interface BoundaryState {
  failure: unknown;
  failed: boolean;
}

/** Catches what fails outside the router (the providers around it, the router itself). */
export class RenderRecoveryBoundary extends Component<{ children: ReactNode }, BoundaryState> {
  state: BoundaryState = { failure: null, failed: false };

  static getDerivedStateFromError(failure: unknown): BoundaryState {
    return { failure, failed: true };
  }

  componentDidCatch(failure: unknown, info: ErrorInfo): void {
    console.error('[Brushwell] rendering failed', failure, info.componentStack);
  }

  render() {
    return this.state.failed ? <RecoveryScreen failure={this.state.failure} /> : this.props.children;
  }
}

// --- Forced failure, for automation runs only --------------------------------------------
// The end-to-end tests must see the recovery screen on the real app, which never fails on
// purpose; only automation runs can reach this.

let forcedFailure: string | null = null;
const forcedFailureListeners = new Set<() => void>();

function subscribeForcedFailure(listener: () => void): () => void {
  forcedFailureListeners.add(listener);
  return () => {
    forcedFailureListeners.delete(listener);
  };
}

function readForcedFailure(): string | null {
  return forcedFailure;
}

/** Makes `ForcedRenderFailure` throw with `text` from now on (null disarms it). */
export function forceRenderFailure(text: string | null): void {
  forcedFailure = text;
  for (const listener of [...forcedFailureListeners]) listener();
}

/** Exposes `failRender` to the page's tests when, and only when, this is an automation run. */
export function installAutomationRenderHook(): void {
  exposeToAutomation('failRender', forceRenderFailure);
}

/** Renders nothing until a failure is forced, then throws it while rendering. */
export function ForcedRenderFailure() {
  const text = useSyncExternalStore(subscribeForcedFailure, readForcedFailure, readForcedFailure);
  // Stays armed: React renders a failed tree once more before it gives up on it, and the
  // reload that recovers starts with a fresh page anyway.
  if (text !== null) throw new Error(text);
  return null;
}
