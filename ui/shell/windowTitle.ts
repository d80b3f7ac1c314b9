export const PRODUCT_NAME = 'Brushwell';

export function windowTitle(version: string | null | undefined): string {
  return version ? `${PRODUCT_NAME} ${version}` : PRODUCT_NAME;
}
