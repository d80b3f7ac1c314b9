// Notifications pushed by the native host (window creation, update progress, ...).

export type NativeEventListener = (payload: unknown) => void;

const listeners = new Map<string, Set<NativeEventListener>>();

export function emitNativeEvent(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) return;
  for (const listener of [...set]) {
    try {
      listener(payload);
    } catch (error) {
      console.error('[Brushwell] native event listener failed', error);
    }
  }
}

/** Subscribes to a native event; the returned function unsubscribes. */
export function listenNative(event: string, listener: NativeEventListener): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(listener);
  return () => {
    set?.delete(listener);
  };
}

window.__BRUSHWELL_NATIVE__ = {
  emit(event, payloadJson) {
    let payload: unknown;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      payload = payloadJson;
    }
    emitNativeEvent(event, payload);
  },
};
