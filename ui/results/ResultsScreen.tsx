// Route "/results": the results gallery. One card per finished work and a placeholder per
// task still on its way, kept fresh by the shared 5-second task list reload; the viewer,
// saving and the delete confirmation hang off the cards.
//
// Props handed by the shell:
// - `workflows`: the gateway's workflow list of the signed-in user's data (WorkflowSummary[]).
// - `onStartAgain(target)`: opens a tool page to start again from a work (optional).
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { explainFileFailure } from '../common/fileFailure';
import { FailureText } from '../common/FailureText';
import type { ExplainedFailure } from '../common/hostFailure';
import { markTasksStale, tasksQuery } from '../common/queries';
import { failureText, userFacingMessage } from '../gateway/errors';
import { deleteTask, downloadTaskArtifact, type TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { invoke } from '../native/bridge';
import { DeleteDialog } from './DeleteDialog';
import { FailedTasks } from './FailedCard';
import { GalleryCard } from './GalleryCard';
import { useOpenWorkRequest } from './openWorkRequest';
import {
  VIEWABLE_KINDS,
  galleryModel,
  hasMediaAsset,
  isRunning,
  resultKind,
  resultPresentation,
  saveFileName,
  settleCurrentResult,
} from './galleryModel';
import { retainPreviewsWithin } from './previewDownloads';
import { ResultViewer, type ViewerKind } from './ResultViewer';
import { SaveManyBar, SaveManyNotice, useSaveMany } from './SaveManyBar';
import { isSavableWork, type SaveManyWork } from './saveMany';
import { SaveNotice, type SaveOutcome } from './SaveNotice';
import { startAgainTarget, type StartAgainTarget } from './startAgain';
import { ResubmitContext, useResubmit } from './useResubmit';
import { useSelection } from './useSelection';
import { useViewerNavigation } from './useViewerNavigation';
import { useGalleryColumns, useVirtualGrid } from './useVirtualGrid';
import { useWallMotion } from './useWallMotion';
import { markResultViewed } from './viewedResults';
import { NoMatchingWorks, WallFilterBar } from './WallFilterBar';
import { NO_WORK_QUERY, filterWorks, normalizeSearch } from './workFilter';
import './results.css';

export interface ResultsScreenProps {
  workflows: readonly WorkflowSummary[];
  onStartAgain?: (target: StartAgainTarget) => void;
}

const NO_TASKS: TaskRecord[] = [];
const CARD_GAP_PX = 14;
const WALL_PADDING_PX = 10;
/** Files of previews no card shows any more are kept up to this size in all. */
const UNUSED_PREVIEW_BUDGET_BYTES = 48 * 1024 * 1024;

type WorkflowIndex = ReadonlyMap<string, WorkflowSummary>;

export function ResultsScreen({ workflows, onStartAgain }: ResultsScreenProps) {
  const client = useQueryClient();
  const tasks = useQuery(tasksQuery());
  const [visitStartedAt] = useState(() => Date.now());
  const workflowByKey = useMemo<WorkflowIndex>(
    () => new Map(workflows.map((workflow) => [workflow.workflow_key, workflow])),
    [workflows],
  );
  const model = useMemo(() => galleryModel(tasks.data ?? NO_TASKS), [tasks.data]);
  // The wall, its counts and the viewer's paging all follow the filtered order.
  const [workQuery, setWorkQuery] = useState(NO_WORK_QUERY);
  const shown = useMemo(() => filterWorks(model.cards, workflowByKey, workQuery), [model.cards, workflowByKey, workQuery]);
  // Failed tasks have no card on the wall; the list of them above it narrows the same way.
  const shownFailed = useMemo(
    () => filterWorks(model.failedTasks, workflowByKey, workQuery).cards,
    [model.failedTasks, workflowByKey, workQuery],
  );
  const clearWorkQuery = useCallback(() => setWorkQuery(NO_WORK_QUERY), []);
  const openFormFor = useCallback(
    (task: TaskRecord) => {
      const target = startAgainTarget(task, workflows);
      if (target && onStartAgain) onStartAgain(target);
    },
    [workflows, onStartAgain],
  );
  const resubmitControls = useResubmit(workflowByKey, onStartAgain ? openFormFor : undefined);

  const [currentId, setCurrentId] = useState<string | null>(null);
  const [viewerId, setViewerId] = useState<string | null>(null);
  const [deleteId, setDeleteId] = useState<string | null>(null);
  const [isSaving, setSaving] = useState(false);
  const [saveProgress, setSaveProgress] = useState<number | null>(null);
  const [isDeleting, setDeleting] = useState(false);
  const [deleteFailure, setDeleteFailure] = useState<ExplainedFailure | null>(null);
  const [saveOutcome, setSaveOutcome] = useState<SaveOutcome | null>(null);
  const savingRef = useRef(false);
  const deletingRef = useRef(false);

  useEffect(() => retainPreviewsWithin(client, UNUSED_PREVIEW_BUDGET_BYTES), [client]);

  // The current result: kept while it is among the results, else the first one. Every
  // result that becomes current counts as viewed.
  const current = settleCurrentResult(currentId, model.resultIds, model.results);
  useEffect(() => {
    if (current !== currentId) setCurrentId(current);
  }, [current, currentId]);
  useEffect(() => {
    if (current !== null) markResultViewed(current);
  }, [current]);

  // Overlays whose task left the results close by themselves.
  const viewerTask = viewerId !== null ? model.results.get(viewerId) : undefined;
  const deleteTarget = deleteId !== null ? (model.results.get(deleteId) ?? model.failed.get(deleteId)) : undefined;
  useEffect(() => {
    if (viewerId !== null && !viewerTask) setViewerId(null);
    if (deleteId !== null && !deleteTarget) setDeleteId(null);
  }, [viewerId, viewerTask, deleteId, deleteTarget]);

  // Escape closes the confirmation if it is open, else the viewer: one per key press.
  const deleteOpen = deleteTarget !== undefined;
  const viewerOpen = viewerTask !== undefined;
  useEffect(() => {
    if (!deleteOpen && !viewerOpen) return undefined;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      if (deleteOpen) setDeleteId(null);
      else setViewerId(null);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [deleteOpen, viewerOpen]);

  // Selection mode: cards are picked, not opened, and the picked works are saved together.
  // Ranges and 全选 follow the wall as it is shown (filtered).
  const cardOrder = useMemo(() => shown.cards.map((task) => task.id), [shown.cards]);
  const savable = useCallback((taskId: string) => isSavableWork(model.results.get(taskId)), [model.results]);
  const selection = useSelection(cardOrder, savable, !deleteOpen && !viewerOpen);
  const leaveSelection = selection.leave;
  const savingMany = useSaveMany((report) => {
    if (!report.cancelled) leaveSelection();
  });
  const saveSelected = () => {
    const works: SaveManyWork[] = [];
    for (const taskId of selection.selected) {
      const task = model.results.get(taskId);
      if (task) works.push({ id: taskId, fileName: saveFileName(task) });
    }
    void savingMany.start(works);
  };

  // Card handlers stay the same across renders so that unchanged cards are not rendered again.
  const latest = useRef({ model, workflowByKey });
  latest.current = { model, workflowByKey };
  const activate = useCallback((taskId: string) => {
    const task = latest.current.model.results.get(taskId);
    if (!task || isRunning(task)) return;
    setCurrentId(taskId);
    const kind = resultKind(task, latest.current.workflowByKey.get(task.workflow_key));
    if (VIEWABLE_KINDS.has(kind) && hasMediaAsset(task)) setViewerId(taskId);
  }, []);
  const requestDelete = useCallback((taskId: string) => {
    const task = latest.current.model.results.get(taskId) ?? latest.current.model.failed.get(taskId);
    if (task && !isRunning(task)) setDeleteId(taskId);
  }, []);
  const closeViewer = useCallback(() => setViewerId(null), []);
  // Paging in the viewer makes each work shown current, as activating its card would.
  const showInViewer = useCallback((taskId: string) => {
    setCurrentId(taskId);
    setViewerId(taskId);
  }, []);
  const navigation = useViewerNavigation(shown.cards, viewerOpen ? viewerId : null, workflowByKey, visitStartedAt, showInViewer);
  // A work asked for from outside (a finish notification) that the filter hides brings every
  // work back, so the viewer pages among its real neighbours.
  const shownCards = useRef(shown.cards);
  shownCards.current = shown.cards;
  const openRequested = useCallback(
    (taskId: string) => {
      if (!shownCards.current.some((task) => task.id === taskId)) setWorkQuery(NO_WORK_QUERY);
      activate(taskId);
    },
    [activate],
  );
  useOpenWorkRequest(model.results, openRequested);

  const save = useCallback(async (task: TaskRecord) => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setSaveOutcome(null);
    try {
      // Always a fresh copy of the file: the preview in memory is not what gets saved.
      const bytes = await downloadTaskArtifact(task.id);
      const path = await invoke<string>(
        'save_download_file',
        { fileName: saveFileName(task), bytes },
        // A render per whole percent at most.
        { onProgress: (sent, total) => setSaveProgress(Math.floor((sent * 100) / total)) },
      );
      setSaveOutcome({ kind: 'saved', path });
    } catch (failure) {
      // A cancelled dialog is the user's own choice and needs no word.
      if (failureText(failure) !== 'save_cancelled') {
        setSaveOutcome({ kind: 'failed', failure: explainFileFailure(failure, 'save') });
      }
    } finally {
      savingRef.current = false;
      setSaving(false);
      setSaveProgress(null);
    }
  }, []);

  const confirmDelete = async () => {
    const taskId = deleteId;
    if (taskId === null || deletingRef.current) return;
    deletingRef.current = true;
    setDeleting(true);
    setDeleteFailure(null);
    try {
      await deleteTask(taskId);
    } catch (failure) {
      setDeleteFailure(explainFileFailure(failure, 'delete'));
      deletingRef.current = false;
      setDeleting(false);
      return;
    }
    setCurrentId((id) => (id === taskId ? null : id));
    setViewerId((id) => (id === taskId ? null : id));
    setDeleteId((id) => (id === taskId ? null : id));
    try {
      // The deletion counts as running until the list has been reloaded.
      await markTasksStale(client);
    } finally {
      deletingRef.current = false;
      setDeleting(false);
    }
  };

  const listFailure: ExplainedFailure | null = tasks.error ? { detail: userFacingMessage(tasks.error) } : null;
  const errorLine = listFailure ?? (deleteOpen ? null : deleteFailure);

  let viewer = null;
  if (viewerTask) {
    const workflow = workflowByKey.get(viewerTask.workflow_key);
    const kind = resultKind(viewerTask, workflow);
    if (VIEWABLE_KINDS.has(kind)) {
      const again = onStartAgain ? startAgainTarget(viewerTask, workflows) : null;
      viewer = (
        <ResultViewer
          key={viewerTask.id}
          task={viewerTask}
          workflow={workflow}
          kind={kind as ViewerKind}
          visitStartedAt={visitStartedAt}
          isSaving={isSaving}
          saveProgress={saveProgress}
          onSave={() => void save(viewerTask)}
          onClose={closeViewer}
          onUnavailable={closeViewer}
          canStep={{ previous: navigation.previous !== null, next: navigation.next !== null }}
          arrivedBy={navigation.arrivedBy}
          onStep={navigation.step}
          onStartAgain={again && onStartAgain ? () => onStartAgain(again) : undefined}
        />
      );
    }
  }

  const gallery = (
    <section className={`gallery${selection.active ? ' gallery--selecting' : ''}`} aria-labelledby="gallery-title">
      <h1 id="gallery-title" className="visually-hidden">
        作品
      </h1>
      {errorLine !== null ? (
        <p className="gallery__error" role="alert">
          <FailureText failure={errorLine} />
        </p>
      ) : null}
      {model.cards.length > 0 || model.failedTasks.length > 0 ? (
        <WallFilterBar query={workQuery} counts={shown.counts} onChange={setWorkQuery} />
      ) : null}
      {shownFailed.length > 0 ? (
        <FailedTasks tasks={shownFailed} workflowByKey={workflowByKey} onRequestDelete={requestDelete} />
      ) : null}
      {model.cards.length > 0 ? (
        <SaveManyBar selection={selection} state={savingMany.state} onSave={saveSelected} onCancel={savingMany.cancel} />
      ) : null}
      {(model.cards.length > 0 || model.failedTasks.length > 0) && shown.cards.length === 0 && shownFailed.length === 0 ? (
        <NoMatchingWorks onClear={clearWorkQuery} />
      ) : null}
      {shown.cards.length > 0 ? (
        <CardWall
          // A changed filter starts the wall from its top.
          key={`${workQuery.kind}|${normalizeSearch(workQuery.text)}`}
          cards={shown.cards}
          workflowByKey={workflowByKey}
          visitStartedAt={visitStartedAt}
          covered={viewer !== null}
          onActivate={activate}
          onRequestDelete={requestDelete}
          selectedIds={selection.ids}
          isSelectable={savable}
          onSelect={selection.select}
        />
      ) : model.cards.length === 0 && model.failedTasks.length === 0 ? (
        <EmptyGallery />
      ) : null}
      {viewer}
      {deleteTarget ? (
        <DeleteDialog
          task={deleteTarget}
          title={resultPresentation(deleteTarget, workflowByKey.get(deleteTarget.workflow_key)).title}
          isDeleting={isDeleting}
          failure={deleteFailure}
          onCancel={() => setDeleteId(null)}
          onConfirm={() => void confirmDelete()}
        />
      ) : null}
      {saveOutcome ? <SaveNotice outcome={saveOutcome} onDismiss={() => setSaveOutcome(null)} /> : null}
      {savingMany.state.phase === 'done' ? (
        <SaveManyNotice report={savingMany.state.report} folder={savingMany.state.folder} onDismiss={savingMany.dismiss} />
      ) : null}
    </section>
  );
  // The failed tasks' cards find their resubmission state here, above anything that may
  // unmount them (a filter, a reload that reorders them).
  return <ResubmitContext.Provider value={resubmitControls}>{gallery}</ResubmitContext.Provider>;
}

interface CardWallProps {
  cards: readonly TaskRecord[];
  workflowByKey: WorkflowIndex;
  visitStartedAt: number;
  /** The viewer lies over the wall: its clips stand still meanwhile. */
  covered: boolean;
  onActivate: (taskId: string) => void;
  onRequestDelete: (taskId: string) => void;
  /** In selection mode, the picked works; null outside it. */
  selectedIds: ReadonlySet<string> | null;
  isSelectable: (taskId: string) => boolean;
  onSelect: (taskId: string, range: boolean) => void;
}

// In selection mode a card that cannot be picked does nothing when clicked.
const ignoreActivation = () => {};

/** The card wall: only the rows near the visible area exist, placed where the full grid has them. */
function CardWall({
  cards,
  workflowByKey,
  visitStartedAt,
  covered,
  onActivate,
  onRequestDelete,
  selectedIds,
  isSelectable,
  onSelect,
}: CardWallProps) {
  const scrollerRef = useRef<HTMLDivElement>(null);
  const columns = useGalleryColumns();
  const grid = useVirtualGrid(scrollerRef, {
    count: cards.length,
    columns,
    gap: CARD_GAP_PX,
    overscanRows: 1,
    padding: WALL_PADDING_PX,
    paddingX: WALL_PADDING_PX,
  });
  useWallMotion(scrollerRef);
  const shown = cards.slice(grid.start, grid.end);
  return (
    <div ref={scrollerRef} className="gallery__wall">
      <div className="gallery__sizer" style={{ height: grid.totalHeight }}>
        <div
          className="gallery__grid"
          role="list"
          aria-label="作品画廊"
          style={{
            top: grid.offset,
            left: WALL_PADDING_PX,
            right: WALL_PADDING_PX,
            gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
            gridAutoRows: `${grid.cellSize}px`,
          }}
        >
          {shown.map((task, offset) => {
            const index = grid.start + offset;
            return (
              <div key={task.id} className="gallery__cell" role="listitem" aria-setsize={cards.length} aria-posinset={index + 1}>
                <GalleryCard
                  task={task}
                  workflow={workflowByKey.get(task.workflow_key)}
                  visitStartedAt={visitStartedAt}
                  covered={covered}
                  onActivate={selectedIds ? ignoreActivation : onActivate}
                  onRequestDelete={onRequestDelete}
                  selected={selectedIds && isSelectable(task.id) ? selectedIds.has(task.id) : undefined}
                  onSelect={onSelect}
                />
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function EmptyGallery() {
  return (
    <div className="gallery__empty">
      <div className="gallery__circles" aria-hidden="true">
        <span />
        <span />
        <span />
      </div>
      <h2 className="gallery__empty-title">还没有作品</h2>
      <p className="gallery__empty-text">生成完成后会显示在这里，运行中的任务也会先以占位卡片出现。</p>
    </div>
  );
}
