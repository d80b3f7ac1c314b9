import { describe, expect, it } from 'vitest';
import { groupFailures, releaseBytes, saveMany, type SaveManyWork } from './saveMany';

const works = (count: number): SaveManyWork[] =>
  Array.from({ length: count }, (_, index) => ({ id: `t${index}`, fileName: `t${index}.png` }));

/** Steps whose downloads and writes finish when the test says so, counting what is held. */
function scriptedSteps() {
  const pending: Array<() => void> = [];
  const state = { held: 0, mostHeld: 0, written: [] as string[] };
  const later = <T,>(value: () => T) =>
    new Promise<T>((resolve, reject) =>
      pending.push(() => {
        try {
          resolve(value());
        } catch (failure) {
          reject(failure);
        }
      }),
    );
  return {
    state,
    pending,
    steps: {
      download: (id: string) =>
        later(() => {
          if (id === 't2') throw 'error sending request for url (http://gateway/t2)';
          state.held += 1;
          state.mostHeld = Math.max(state.mostHeld, state.held);
          return new Uint8Array(8);
        }),
      write: (fileName: string) =>
        later(() => {
          state.held -= 1;
          if (fileName === 't4.png') throw 'No space left on device (os error 28)';
          state.written.push(fileName);
          return `/out/${fileName}`;
        }),
    },
  };
}

async function settle(pending: Array<() => void>) {
  while (pending.length > 0) {
    pending.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

describe('saving many works', () => {
  it('keeps at most two works under way, counts saved and failed works and reports progress', async () => {
    const { state, pending, steps } = scriptedSteps();
    const progress: string[] = [];
    const running = saveMany(works(7), steps, {
      isCancelled: () => false,
      onProgress: (finished, total) => progress.push(`${finished}/${total}`),
    });
    await settle(pending);
    const report = await running;
    expect(state.mostHeld).toBeLessThanOrEqual(2);
    expect(report).toMatchObject({ total: 7, saved: 5, cancelled: false });
    expect(report.failures).toEqual(['error sending request for url (http://gateway/t2)', 'No space left on device (os error 28)']);
    expect(state.written).toHaveLength(5);
    expect(progress.at(-1)).toBe('7/7');
  });

  it('a cancel lets the works under way finish and starts no other', async () => {
    const { state, pending, steps } = scriptedSteps();
    let cancelled = false;
    const running = saveMany(works(10), steps, { isCancelled: () => cancelled, onProgress: () => {} });
    // Both workers hold a download; the user cancels.
    await new Promise((resolve) => setTimeout(resolve, 0));
    cancelled = true;
    await settle(pending);
    const report = await running;
    expect(state.written).toEqual(['t0.png', 't1.png']);
    expect(report).toMatchObject({ total: 10, saved: 2, failures: [], cancelled: true });
  });

  it("hands each work's memory back once its write has settled, written or failed, and never before", async () => {
    // A buffer that records when it was detached: the engine's `transfer`, as WebKit has it.
    const buffers: Array<{ detached: boolean; transfer: (length: number) => void }> = [];
    const seenWhileWriting: boolean[] = [];
    const report = await saveMany(works(3), {
      download: async () => {
        const buffer = {
          detached: false,
          transfer(length: number) {
            expect(length).toBe(0);
            buffer.detached = true;
          },
        };
        buffers.push(buffer);
        return { buffer } as unknown as Uint8Array;
      },
      write: async (fileName, bytes) => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        seenWhileWriting.push((bytes.buffer as unknown as { detached: boolean }).detached);
        if (fileName === 't1.png') throw 'No space left on device (os error 28)';
        return `/out/${fileName}`;
      },
    }, { isCancelled: () => false, onProgress: () => {} });
    expect(report).toMatchObject({ saved: 2, failures: ['No space left on device (os error 28)'] });
    expect(seenWhileWriting).toEqual([false, false, false]);
    expect(buffers.map((buffer) => buffer.detached)).toEqual([true, true, true]);
    // An engine without `transfer`, or a buffer already handed back: nothing happens.
    expect(() => releaseBytes(new Uint8Array(4))).not.toThrow();
    expect(() => releaseBytes({ buffer: { detached: true, transfer: () => { throw new Error('twice'); } } } as unknown as Uint8Array)).not.toThrow();
  });

  it('nothing to save finishes at once; failures group by their explanation', async () => {
    const report = await saveMany([], { download: () => Promise.reject(new Error('unused')), write: () => Promise.reject(new Error('unused')) }, {
      isCancelled: () => false,
      onProgress: () => {},
    });
    expect(report).toEqual({ total: 0, saved: 0, failures: [], cancelled: false });
    const explain = (failure: unknown) => ({ detail: String(failure).startsWith('No space') ? 'disk full' : 'other' });
    expect(groupFailures(['x', 'No space 1', 'No space 2'], explain)).toEqual([
      { failure: { detail: 'disk full' }, count: 2 },
      { failure: { detail: 'other' }, count: 1 },
    ]);
  });
});
