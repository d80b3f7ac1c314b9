import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setNativeInvoker } from '../native/bridge';
import { fakeGateway, fakeNative, SESSION } from '../gateway/test/fakeGateway';
import { App } from './App';
import {
  RecoveryScreen,
  RenderRecoveryBoundary,
  forceRenderFailure,
  installAutomationRenderHook,
} from './RenderRecovery';
import { nativeBasics, signedInRoutes } from './test/renderShell';

const failingScreen = vi.hoisted(() => ({ text: null as string | null }));
vi.mock('../studio/WorkbenchScreen', async (importOriginal) => {
  const original = await importOriginal<typeof import('../studio/WorkbenchScreen')>();
  return {
    ...original,
    WorkbenchScreen: (props: Parameters<typeof original.WorkbenchScreen>[0]) => {
      if (failingScreen.text !== null) throw new TypeError(failingScreen.text);
      return original.WorkbenchScreen(props);
    },
  };
});

afterEach(() => {
  cleanup();
  forceRenderFailure(null);
  failingScreen.text = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setNativeInvoker(null);
  delete globalThis.__BRUSHWELL_OVERRIDES__;
  delete window.__BRUSHWELL_AUTOMATION__;
  window.location.hash = '';
});

function quietConsole() {
  // React and the router report every caught render failure on the console.
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
}

async function expectRecoveryScreen(text: string) {
  expect(await screen.findByRole('heading', { name: '界面出现了意外错误' }, { timeout: 10000 })).toBeInTheDocument();
  expect(screen.getByRole('alert')).toHaveTextContent(`错误信息：${text}`);
  expect(screen.getByRole('button', { name: '重新加载' })).toBeEnabled();
}

describe('a failure while rendering', () => {
  it('in a screen shows the recovery screen with its text, not an empty window', async () => {
    quietConsole();
    fakeGateway(signedInRoutes());
    fakeNative(SESSION, nativeBasics);
    failingScreen.text = "Cannot read properties of undefined (reading 'map')";
    render(<App />);
    await expectRecoveryScreen("Cannot read properties of undefined (reading 'map')");
  }, 20_000);

  it('forced once the app is up replaces the screen with the recovery screen', async () => {
    quietConsole();
    fakeGateway(signedInRoutes());
    fakeNative(SESSION, nativeBasics);
    render(<App />);
    expect(await screen.findByRole('navigation', { name: '主导航' }, { timeout: 10000 })).toBeInTheDocument();
    act(() => forceRenderFailure('forced by a test'));
    await expectRecoveryScreen('forced by a test');
    expect(screen.queryByRole('navigation', { name: '主导航' })).not.toBeInTheDocument();
  }, 20_000);

  it('outside the router is caught at the root', async () => {
    quietConsole();
    const Broken = () => {
      throw 'a thrown text';
    };
    render(
      <RenderRecoveryBoundary>
        <Broken />
      </RenderRecoveryBoundary>,
    );
    await expectRecoveryScreen('a thrown text');
  });

  it('"重新加载" reloads the page', async () => {
    const reload = vi.fn();
    render(<RecoveryScreen failure={new Error('boom')} onReload={reload} />);
    await userEvent.click(screen.getByRole('button', { name: '重新加载' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe('the automation hook that forces a render failure', () => {
  it('exists only when the host marked the run as automation', () => {
    installAutomationRenderHook();
    expect(window.__BRUSHWELL_AUTOMATION__).toBeUndefined();
    globalThis.__BRUSHWELL_OVERRIDES__ = { gatewayUrl: 'http://127.0.0.1:9' };
    installAutomationRenderHook();
    expect(typeof window.__BRUSHWELL_AUTOMATION__?.failRender).toBe('function');
  });
});
