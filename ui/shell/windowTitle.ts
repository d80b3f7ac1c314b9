import { invoke } from '../native/bridge';

export const PRODUCT_NAME = 'Brushwell';

export function windowTitle(version: string | null | undefined): string {
  return version ? `${PRODUCT_NAME} ${version}` : PRODUCT_NAME;
}

/** Loads the client version; the title stays the bare product name on failure. */
export async function loadClientVersion(): Promise<string | null> {
  try {
    const version = await invoke<string>('get_client_version');
    return typeof version === 'string' ? version : null;
  } catch {
    return null;
  }
}
