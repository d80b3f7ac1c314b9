// The web view's own HTTP facility, with one fix-up: WebKit words a failed connection
// "Load failed", while the rest of the client (and the error mapping) expects the
// standard "Failed to fetch". The original failure stays reachable as `cause`.

export const CONNECTION_FAILURE_TEXT = 'Failed to fetch';

export async function transportFetch(url: string, init?: RequestInit): Promise<Response> {
  try {
    return await globalThis.fetch(url, init);
  } catch (failure) {
    // fetch rejects with a TypeError for every network-level failure; anything else
    // (an abort, for instance) is passed on as it is.
    if (failure instanceof TypeError) {
      throw new TypeError(CONNECTION_FAILURE_TEXT, { cause: failure });
    }
    throw failure;
  }
}
