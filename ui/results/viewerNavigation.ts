// Paging through works in the viewer: its neighbours are the nearest finished works the
// viewer can show, in the order of the card wall, and the arrow keys move to them unless
// the key belongs to something else on the page.
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { VIEWABLE_KINDS, hasMediaAsset, isRunning, resultKind } from './galleryModel';

/** Whether activating this task's card opens the viewer. */
export function opensInViewer(task: TaskRecord, workflow: WorkflowSummary | undefined): boolean {
  return !isRunning(task) && hasMediaAsset(task) && VIEWABLE_KINDS.has(resultKind(task, workflow));
}

export interface ViewerNeighbours {
  previous: string | null;
  next: string | null;
}

const NO_NEIGHBOURS: ViewerNeighbours = { previous: null, next: null };

/** The works before and after `currentId` among those the viewer can show; none past the ends. */
export function viewerNeighbours(
  cards: readonly TaskRecord[],
  currentId: string | null,
  workflowByKey: ReadonlyMap<string, WorkflowSummary>,
): ViewerNeighbours {
  if (currentId === null) return NO_NEIGHBOURS;
  const index = cards.findIndex((task) => task.id === currentId);
  if (index < 0) return NO_NEIGHBOURS;
  const viewable = (task: TaskRecord) => opensInViewer(task, workflowByKey.get(task.workflow_key));
  let previous: string | null = null;
  for (let i = index - 1; i >= 0; i -= 1) {
    if (viewable(cards[i])) {
      previous = cards[i].id;
      break;
    }
  }
  let next: string | null = null;
  for (let i = index + 1; i < cards.length; i += 1) {
    if (viewable(cards[i])) {
      next = cards[i].id;
      break;
    }
  }
  return { previous, next };
}

export type ViewerStep = 'previous' | 'next';

/** Elements that use the arrow keys themselves: text entry, choices and media players. */
function ownsArrowKeys(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select, audio, video, [contenteditable=""], [contenteditable="true"]')) return true;
  const role = target.getAttribute('role');
  return role === 'slider' || role === 'listbox' || role === 'spinbutton' || role === 'textbox';
}

/**
 * The step an arrow key asks for, or none: only a bare ← or →, not taken by an element
 * that has its own use for arrows, and only within the viewer (a layer opened above it,
 * such as the delete confirmation, keeps its keys).
 */
export function viewerStepForKey(
  event: Pick<KeyboardEvent, 'key' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'defaultPrevented' | 'target'>,
  viewer: Element | null,
): ViewerStep | null {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  const step = event.key === 'ArrowLeft' ? 'previous' : event.key === 'ArrowRight' ? 'next' : null;
  if (step === null || ownsArrowKeys(event.target)) return null;
  const target = event.target;
  // Keys reach the window, the document or its body when nothing in particular has the focus.
  const onPage = !(target instanceof Element) || target === document.body || target === document.documentElement;
  if (!onPage && !(viewer && viewer.contains(target as Node))) return null;
  return step;
}
