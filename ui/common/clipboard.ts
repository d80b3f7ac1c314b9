// Copying text for the user. The app's own scheme counts as a secure origin, so the async
// clipboard is there; should the engine refuse it (no user gesture left, a policy), the
// older copy command on a hidden text box still reaches the system clipboard.

export async function copyText(text: string): Promise<void> {
  if (typeof navigator !== 'undefined' && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // fall through to the copy command
    }
  }
  copyWithCommand(text);
}

function copyWithCommand(text: string): void {
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const box = document.createElement('textarea');
  box.value = text;
  box.setAttribute('readonly', '');
  box.style.position = 'fixed';
  box.style.opacity = '0';
  box.style.pointerEvents = 'none';
  document.body.append(box);
  try {
    box.focus({ preventScroll: true });
    box.select();
    if (!document.execCommand('copy')) throw new Error('copy refused');
  } finally {
    box.remove();
    previous?.focus({ preventScroll: true });
  }
}
