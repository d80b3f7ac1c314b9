import { afterEach, describe, expect, it, vi } from 'vitest';
import { byteText, invoke, setNativeInvoker, webkitInvoker } from './bridge';
import { emitNativeEvent, listenNative } from './events';
import { createWindow } from './shell';

afterEach(() => {
  setNativeInvoker(null);
  delete window.webkit;
});

function fakeHandler(reply: (message: Record<string, unknown>) => unknown) {
  const postMessage = vi.fn(async (message: Record<string, unknown>) => reply(message));
  window.webkit = { messageHandlers: { brushwell: { postMessage } } };
  return postMessage;
}

describe('invoke', () => {
  it('sends JSON arguments and typed arrays apart and unwraps the reply', async () => {
    const post = fakeHandler(() => JSON.stringify({ ok: true, value: '/home/u/a.png' }));
    const bytes = new Uint8Array([0, 1, 127, 128, 255]);
    await expect(invoke('save_download_file', { fileName: 'a.png', bytes })).resolves.toBe('/home/u/a.png');
    const message = post.mock.calls[0][0];
    expect(message.cmd).toBe('save_download_file');
    expect(JSON.parse(message.args as string)).toEqual({ fileName: 'a.png' });
    expect((message.binary as Record<string, string>).bytes).toBe('\u0000\u0001\u007f\u0080\u00ff');
  });

  it('turns large byte runs into byte texts piece by piece', () => {
    const bytes = new Uint8Array(100_000).map((_, i) => (i * 7) & 255);
    const text = byteText(bytes);
    expect(text.length).toBe(bytes.length);
    expect(Array.from(text, (c) => c.charCodeAt(0))).toEqual(Array.from(bytes));
  });

  it('calls without arguments send no argument object and null results stay null', async () => {
    const post = fakeHandler(() => JSON.stringify({ ok: true, value: null }));
    await expect(invoke('load_auth_state')).resolves.toBeNull();
    expect(post.mock.calls[0][0]).toEqual({ cmd: 'load_auth_state' });
  });

  it.each([
    ['a command failure', () => JSON.stringify({ ok: false, error: 'save_cancelled' }), 'save_cancelled'],
    ['an unreadable reply', () => 'not json', 'native bridge sent an unreadable reply'],
    ['a transport error', () => { throw new Error('channel closed'); }, 'channel closed'],
  ])('rejects with a plain string for %s', async (_name, reply, text) => {
    fakeHandler(reply as () => unknown);
    await expect(webkitInvoker('x')).rejects.toBe(text);
  });

  it('rejects with a string outside the app and through replaced invokers', async () => {
    await expect(invoke('get_client_version')).rejects.toBe('native bridge unavailable');
    setNativeInvoker(async () => {
      throw new Error('scripted');
    });
    await expect(invoke('get_client_version')).rejects.toBe('scripted');
  });
});

describe('native events and windows', () => {
  it('settles window creation with the first notification for its label', async () => {
    setNativeInvoker(async () => null);
    const created = createWindow('payment-1', {
      url: 'https://pay.example/1', title: '支付订单', width: 1120, height: 860, center: true, resizable: true, focus: true,
    });
    emitNativeEvent('window-created', { label: 'payment-2' });
    emitNativeEvent('window-error', { label: 'payment-1', error: 'Failed to fetch' });
    await expect(created).rejects.toBe('Failed to fetch');
  });

  it('stops delivering after unsubscribing', () => {
    const seen: unknown[] = [];
    const stop = listenNative('update-progress', (payload) => seen.push(payload));
    emitNativeEvent('update-progress', 1);
    stop();
    emitNativeEvent('update-progress', 2);
    expect(seen).toEqual([1]);
  });
});
