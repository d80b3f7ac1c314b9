// A drop the page does not take must never navigate the view (a dragged link or file would
// otherwise be opened in place of the application). Text boxes keep their own text drops.

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const editable = target.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
  return editable !== null;
}

/** Keeps stray drops from navigating `root`; answers the function that removes the guard. */
export function installDropGuard(root: Window): () => void {
  const guard = (event: DragEvent) => {
    if (event.defaultPrevented || isEditable(event.target)) return;
    event.preventDefault();
    if (event.type === 'dragover' && event.dataTransfer) event.dataTransfer.dropEffect = 'none';
  };
  root.addEventListener('dragover', guard);
  root.addEventListener('drop', guard);
  return () => {
    root.removeEventListener('dragover', guard);
    root.removeEventListener('drop', guard);
  };
}
