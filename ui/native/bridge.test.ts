import { afterEach, describe, expect, it, vi } from 'vitest';
import { BYTE_RUN_CHUNK_BYTES, byteText, invoke, setNativeInvoker, webkitInvoker } from './bridge';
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
    const post = fakeHandler(() => JSON.stringify({ ok: true, value: 'done' }));
    const bytes = new Uint8Array([0, 1, 127, 128, 255]);
    await expect(invoke('some_command', { name: 'a', bytes })).resolves.toBe('done');
    const message = post.mock.calls[0][0];
    expect(message.cmd).toBe('some_command');
    expect(JSON.parse(message.args as string)).toEqual({ name: 'a' });
    expect((message.binary as Record<string, string>).bytes).toBe('\u0000\u0001\u007f\u0080\u00ff');
  });

  describe('saving bytes in chunks on the app scheme', () => {
    afterEach(() => vi.unstubAllGlobals());

    // `parked`: the host holds each chunk unanswered (its dialog is open) until the page gives up.
    function fakeHost(saveAnswer: () => Promise<unknown>, parked = false) {
      const chunks: { url: string; type: string | null; body: unknown }[] = [];
      const fetch = vi.fn(async (url: string, init: RequestInit) => {
        chunks.push({ url, type: new Headers(init.headers).get('content-type'), body: init.body });
        if (parked) {
          await new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(new Error('aborted'))));
        }
        return new Response('ok', { status: 200 });
      });
      vi.stubGlobal('fetch', fetch);
      const post = fakeHandler(async (message) => {
        if (message.cmd === 'open_byte_run') return JSON.stringify({ ok: true, value: 'ref-1' });
        return saveAnswer();
      });
      return { chunks, post };
    }

    it('names a host-issued reference in the call and posts 4 MiB views in order', async () => {
      let release = () => {};
      const saved = new Promise<void>((resolve) => (release = resolve));
      const { chunks, post } = fakeHost(async () => {
        await saved;
        return JSON.stringify({ ok: true, value: '/home/u/big.bin' });
      });
      const size = 2 * BYTE_RUN_CHUNK_BYTES + 3;
      const bytes = new Uint8Array(size);
      const progress: number[] = [];
      const answer = invoke('save_download_file', { fileName: 'big.bin', bytes }, {
        onProgress: (sent, total) => progress.push(Math.round((sent * 100) / total)),
      });
      await vi.waitFor(() => expect(chunks).toHaveLength(3));
      release();
      await expect(answer).resolves.toBe('/home/u/big.bin');

      expect(JSON.parse(post.mock.calls[0][0].args as string)).toEqual({ size });
      expect(post.mock.calls[1][0]).toEqual({
        cmd: 'save_download_file',
        args: JSON.stringify({ fileName: 'big.bin', bytes: { byteRun: 'ref-1' } }),
      });
      const offsets = [0, BYTE_RUN_CHUNK_BYTES, 2 * BYTE_RUN_CHUNK_BYTES];
      expect(chunks.map((chunk) => chunk.url)).toEqual(offsets.map((offset) => `/byte-run/ref-1/${offset}`));
      for (const [index, chunk] of chunks.entries()) {
        expect(chunk.type).toBe('application/x-brushwell-chunk');
        // Views of the page's own bytes, never a Blob.
        expect(chunk.body).toBeInstanceOf(Uint8Array);
        expect((chunk.body as Uint8Array).buffer).toBe(bytes.buffer);
        expect((chunk.body as Uint8Array).byteOffset).toBe(offsets[index]);
      }
      expect(progress).toEqual([50, 100, 100]);
    });

    it('keeps two chunks under way, never more, and stops sending once the call has failed', async () => {
      let cancel = () => {};
      const cancelled = new Promise<void>((resolve) => (cancel = resolve));
      const { chunks } = fakeHost(async () => {
        await cancelled;
        return JSON.stringify({ ok: false, error: 'save_cancelled' });
      }, true);
      const bytes = new Uint8Array(3 * BYTE_RUN_CHUNK_BYTES);
      const answer = invoke('save_download_file', { fileName: 'x.bin', bytes });
      // Lengths, not the chunks: a failed look would print their 4 MiB bodies.
      await vi.waitFor(() => expect(chunks.length).toBe(2));
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(chunks.map((chunk) => chunk.url)).toEqual(['/byte-run/ref-1/0', `/byte-run/ref-1/${BYTE_RUN_CHUNK_BYTES}`]);
      cancel();
      await expect(answer).rejects.toBe('save_cancelled');
      expect(chunks.length).toBe(2);
    });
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
