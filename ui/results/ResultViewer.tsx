// The large viewer: one finished picture, video or audio work over the whole window.
// It appears only once the work's file is in memory; pictures zoom (buttons, Ctrl/Cmd and
// the wheel) and pan by dragging; ← / → and the two side buttons page to the neighbouring
// works; its prompt can be copied or used to start again in the tool that made it.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { copyText } from '../common/clipboard';
import { isOversizeFile } from '../gateway/core';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import { BriefNotice } from './BriefNotice';
import { AUDIO_EXCERPT_LIMIT, excerpt, promptSource, resultPresentation, type ResultPresentation } from './galleryModel';
import { copyWorkPicture } from './handOut';
import { playOnceReady } from './mediaPlayback';
import { previewQuery } from './previewDownloads';
import { useCoveredCards } from './useCoveredCards';
import { useModalFocus } from './useModalFocus';
import { useObjectUrl } from './useObjectUrl';
import { usePictureCopy } from './usePictureCopy';
import { workDragProps, type WorkDragProps } from './workDrag';
import { viewerStepForKey, type ViewerStep } from './viewerNavigation';
import { wheelZoom, zoomIn, zoomOut, zoomPercent } from './zoom';

export type ViewerKind = 'image' | 'video' | 'audio';

const VIEWER_NAMES: Record<ViewerKind, string> = {
  video: '视频大屏预览',
  audio: '音频大屏预览',
  image: '图片高清预览',
};

export interface ResultViewerProps {
  task: TaskRecord;
  workflow: WorkflowSummary | undefined;
  kind: ViewerKind;
  visitStartedAt: number;
  isSaving: boolean;
  /** Share of a long save already written (0–100), when known. */
  saveProgress?: number | null;
  onSave: () => void;
  onClose: () => void;
  /** The file could not be loaded: the viewer will never open for this task. */
  onUnavailable: () => void;
  /** Whether a work lies before / after this one; absent means the viewer cannot page. */
  canStep?: { previous: boolean; next: boolean };
  /** How the viewer arrived at this work, so the side button used keeps the focus. */
  arrivedBy?: ViewerStep | null;
  onStep?: (step: ViewerStep) => void;
  /** Opens the tool that made the work with its prompt; absent when there is none to open. */
  onStartAgain?: () => void;
}

export function ResultViewer({
  task,
  workflow,
  kind,
  visitStartedAt,
  isSaving,
  saveProgress,
  onSave,
  onClose,
  onUnavailable,
  canStep,
  arrivedBy = null,
  onStep,
  onStartAgain,
}: ResultViewerProps) {
  const preview = useQuery(previewQuery(task.id, visitStartedAt));
  // A card that found the file too large to loop left only its mark: the viewer fetches it whole.
  const oversize = isOversizeFile(preview.data);
  const { refetch } = preview;
  useEffect(() => {
    if (oversize) refetch().catch(() => undefined);
  }, [oversize, refetch]);
  const failed = preview.isError && (preview.data === undefined || oversize);
  useEffect(() => {
    if (failed) onUnavailable();
  }, [failed, onUnavailable]);
  const url = useObjectUrl(preview.data, task.result_asset?.mime_type ?? '');
  const file = preview.data && !isOversizeFile(preview.data) ? preview.data : null;
  if (!url) return null;
  return createPortal(
    <ViewerLayer
      key={task.id}
      taskId={task.id}
      url={url}
      kind={kind}
      presentation={resultPresentation(task, workflow)}
      promptLine={promptSource(task.params_json)?.line ?? null}
      isSaving={isSaving}
      saveProgress={saveProgress}
      onSave={onSave}
      onClose={onClose}
      canStep={canStep}
      arrivedBy={arrivedBy}
      onStep={onStep}
      onStartAgain={onStartAgain}
      copyPicture={kind === 'image' && file ? () => copyWorkPicture(task, file) : undefined}
      drag={kind === 'image' ? workDragProps(task, file) : undefined}
    />,
    document.body,
  );
}

interface ViewerLayerProps {
  taskId: string;
  url: string;
  kind: ViewerKind;
  presentation: ResultPresentation;
  /** The work's prompt, none when it was made without one. */
  promptLine: string | null;
  isSaving: boolean;
  /** Share of a long save already written (0–100), when known. */
  saveProgress?: number | null;
  onSave: () => void;
  onClose: () => void;
  canStep?: { previous: boolean; next: boolean };
  arrivedBy: ViewerStep | null;
  onStep?: (step: ViewerStep) => void;
  onStartAgain?: () => void;
  /** Puts the picture on the desktop clipboard; absent for works that are no picture. */
  copyPicture?: () => Promise<void>;
  /** Drags the picture out of the window as the work's file. */
  drag?: WorkDragProps;
}

type CopyOutcome = 'copied' | 'failed';

function ViewerLayer(props: ViewerLayerProps) {
  const { taskId, url, kind, presentation, promptLine, isSaving, saveProgress, onSave, onClose, canStep, arrivedBy, onStep, onStartAgain } =
    props;
  const frameRef = useRef<HTMLDivElement>(null);
  const trapTab = useModalFocus(frameRef);
  useCoveredCards(frameRef);
  const [zoom, setZoom] = useState(1);
  const [copyOutcome, setCopyOutcome] = useState<CopyOutcome | null>(null);
  const pictureCopy = usePictureCopy(props.copyPicture);

  // ← / → page through the works, wherever the focus is in the viewer (or nowhere).
  const stepRef = useRef({ onStep, canStep });
  stepRef.current = { onStep, canStep };
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const { onStep: step, canStep: can } = stepRef.current;
      if (!step || !can) return;
      const direction = viewerStepForKey(event, frameRef.current);
      if (direction === null) return;
      event.preventDefault();
      if (can[direction]) step(direction);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  const copyPrompt = () => {
    if (promptLine === null) return;
    setCopyOutcome(null);
    copyText(promptLine).then(
      () => setCopyOutcome('copied'),
      () => setCopyOutcome('failed'),
    );
  };
  // The side button just used keeps the focus on the next work, while it still leads somewhere.
  const focusStep = arrivedBy !== null && canStep?.[arrivedBy] ? arrivedBy : null;
  // A click closes the viewer only when it both started and ended on the backdrop, so a
  // drag that ends outside the frame does not close it.
  const pressedOnBackdrop = useRef(false);

  return (
    <div
      className="viewer"
      onMouseDown={(event) => {
        pressedOnBackdrop.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        if (event.target === event.currentTarget && pressedOnBackdrop.current) onClose();
      }}
    >
      <div
        ref={frameRef}
        className="viewer__frame"
        data-viewer-task={taskId}
        role="dialog"
        aria-modal="true"
        aria-label={VIEWER_NAMES[kind]}
        tabIndex={-1}
        onKeyDown={trapTab}
      >
        <header className="viewer__toolbar">
          <div className="viewer__heading">
            <strong className="viewer__title">{presentation.title}</strong>
            <span className="viewer__time">{presentation.timestamp}</span>
          </div>
          <div className="viewer__actions">
            {kind === 'image' ? (
              <div className="viewer__zoom" role="group" aria-label="缩放">
                <button type="button" className="viewer__button" onClick={() => setZoom(zoomOut)}>
                  缩小
                </button>
                <output className="viewer__zoom-value" aria-live="polite">
                  {zoomPercent(zoom)}
                </output>
                <button type="button" className="viewer__button" onClick={() => setZoom(zoomIn)}>
                  放大
                </button>
                <button type="button" className="viewer__button" onClick={() => setZoom(1)}>
                  还原
                </button>
              </div>
            ) : null}
            {onStartAgain ? (
              <button type="button" className="viewer__button" onClick={onStartAgain}>
                再次创作
              </button>
            ) : null}
            {pictureCopy.copy ? (
              <button type="button" className="viewer__button" onClick={pictureCopy.copy}>
                复制图片
              </button>
            ) : null}
            <button type="button" className="viewer__button" onClick={copyPrompt} disabled={promptLine === null}>
              复制提示词
            </button>
            <button type="button" className="viewer__button viewer__button--save" onClick={onSave} disabled={isSaving}>
              {isSaving ? (saveProgress == null ? '保存中' : `保存中 ${saveProgress}%`) : '另存为本地'}
            </button>
            <button type="button" className="viewer__button" onClick={onClose} data-autofocus={focusStep === null ? true : undefined}>
              关闭
            </button>
          </div>
        </header>
        <div className="viewer__body">
          {kind === 'image' ? (
            <PictureStage url={url} title={presentation.title} zoom={zoom} onZoom={setZoom} workDrag={props.drag} />
          ) : kind === 'video' ? (
            <div className="viewer__stage viewer__stage--fixed">
              <video
                className="viewer__video"
                src={url}
                controls
                autoPlay
                playsInline
                preload="metadata"
                aria-label={presentation.title}
                onCanPlay={playOnceReady}
              />
            </div>
          ) : (
            <div className="viewer__stage viewer__stage--fixed">
              <AudioStage url={url} presentation={presentation} />
            </div>
          )}
          {canStep && onStep ? (
            <>
              <StepButton step="previous" enabled={canStep.previous} autoFocus={focusStep === 'previous'} onStep={onStep} />
              <StepButton step="next" enabled={canStep.next} autoFocus={focusStep === 'next'} onStep={onStep} />
            </>
          ) : null}
        </div>
      </div>
      {copyOutcome !== null ? (
        <BriefNotice
          text={copyOutcome === 'copied' ? '提示词已复制' : '复制失败，请稍后重试'}
          tone={copyOutcome === 'copied' ? 'done' : 'failed'}
          onDone={() => setCopyOutcome(null)}
        />
      ) : null}
      {pictureCopy.notice}
    </div>
  );
}

const STEP_NAMES: Record<ViewerStep, string> = { previous: '上一个作品', next: '下一个作品' };

function StepButton({ step, enabled, autoFocus, onStep }: { step: ViewerStep; enabled: boolean; autoFocus: boolean; onStep: (step: ViewerStep) => void }) {
  return (
    <button
      type="button"
      className={`viewer__step viewer__step--${step}`}
      aria-label={STEP_NAMES[step]}
      title={STEP_NAMES[step]}
      disabled={!enabled}
      data-autofocus={autoFocus ? true : undefined}
      onClick={() => onStep(step)}
    >
      <svg viewBox="0 0 24 24" width="22" height="22" aria-hidden="true" focusable="false">
        <path
          d={step === 'previous' ? 'M14.5 5.5 8 12l6.5 6.5' : 'M9.5 5.5 16 12l-6.5 6.5'}
          fill="none"
          stroke="currentColor"
          strokeWidth="2.2"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      </svg>
    </button>
  );
}

interface Drag {
  x: number;
  y: number;
  left: number;
  top: number;
}

function PictureStage({
  url,
  title,
  zoom,
  onZoom,
  workDrag,
}: {
  url: string;
  title: string;
  zoom: number;
  onZoom: (update: (zoom: number) => number) => void;
  workDrag?: WorkDragProps;
}) {
  const stageRef = useRef<HTMLDivElement>(null);
  const [natural, setNatural] = useState({ width: 0, height: 0 });
  const drag = useRef<Drag | null>(null);
  const [dragging, setDragging] = useState(false);

  // Ctrl/Cmd with the wheel zooms instead of scrolling; the listener must not be passive
  // to keep the page from scrolling for that turn.
  useLayoutEffect(() => {
    const stage = stageRef.current;
    if (!stage) return undefined;
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey && !event.metaKey) return;
      event.preventDefault();
      onZoom((current) => wheelZoom(current, event.deltaY));
    };
    stage.addEventListener('wheel', onWheel, { passive: false });
    return () => stage.removeEventListener('wheel', onWheel);
  }, [onZoom]);

  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    const stage = stageRef.current;
    if (!stage) return;
    // With nothing to pan, the press is left to the engine, which drags the picture out.
    const fits = stage.scrollWidth <= stage.clientWidth && stage.scrollHeight <= stage.clientHeight;
    if (workDrag && fits && event.target instanceof HTMLImageElement) return;
    event.preventDefault();
    drag.current = { x: event.clientX, y: event.clientY, left: stage.scrollLeft, top: stage.scrollTop };
    setDragging(true);
  };
  const onMouseMove = (event: MouseEvent<HTMLDivElement>) => {
    const stage = stageRef.current;
    const start = drag.current;
    if (!stage || !start) return;
    stage.scrollLeft = start.left - (event.clientX - start.x);
    stage.scrollTop = start.top - (event.clientY - start.y);
  };

  const size = natural.width > 0 ? { width: natural.width * zoom, height: natural.height * zoom } : undefined;
  return (
    <div
      ref={stageRef}
      className={`viewer__stage viewer__stage--picture${dragging ? ' viewer__stage--dragging' : ''}`}
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={endDrag}
      onMouseLeave={endDrag}
    >
      <div className="viewer__canvas">
        <img
          className={workDrag ? 'viewer__picture viewer__picture--drag-out' : 'viewer__picture'}
          src={url}
          alt={title}
          style={size}
          draggable={workDrag !== undefined}
          onPointerDown={workDrag?.onPointerDown}
          onDragStart={workDrag?.onDragStart ?? ((event) => event.preventDefault())}
          onLoad={(event) => setNatural({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })}
        />
      </div>
    </div>
  );
}

function AudioStage({ url, presentation }: { url: string; presentation: ResultPresentation }) {
  return (
    <div className="viewer-audio">
      <div className="viewer-audio__art" aria-hidden="true">
        <span className="viewer-audio__disc">
          <span className="viewer-audio__label" />
        </span>
        <span className="viewer-audio__meter">
          {[0, 1, 2, 3, 4, 5].map((bar) => (
            <span key={bar} className={`viewer-audio__bar viewer-audio__bar--${bar + 1}`} />
          ))}
        </span>
      </div>
      <strong className="viewer-audio__title">{presentation.title}</strong>
      <p className="viewer-audio__prompt">{excerpt(presentation.prompt, AUDIO_EXCERPT_LIMIT)}</p>
      <audio className="viewer-audio__player" src={url} controls preload="metadata" />
    </div>
  );
}
