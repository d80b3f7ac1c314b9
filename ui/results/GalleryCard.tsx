// One card of the results wall: a running task's waiting placeholder or a finished work
// (picture, muted looping video, audio artwork or a placeholder), with the overlay of its
// texts on hover and keyboard focus. Memoised: a poll that leaves the task unchanged (the
// query cache keeps unchanged records identical) does not render the card again.
import { useQuery } from '@tanstack/react-query';
import { memo, useEffect, useMemo, useRef, type KeyboardEvent, type MouseEvent, type SyntheticEvent } from 'react';
import { useSecondTick } from '../common/secondTicker';
import { isOversizeFile } from '../gateway/core';
import type { TaskRecord } from '../gateway/tasks';
import type { WorkflowSummary } from '../gateway/workflowTypes';
import {
  CARD_EXCERPT_LIMIT,
  excerpt,
  hasMediaAsset,
  isRunning,
  kindLabel,
  queueLabel,
  resultKind,
  resultPresentation,
} from './galleryModel';
import { CardPicture } from './CardPicture';
import { canMakeCardBitmaps } from './cardBitmaps';
import { CARD_VIDEO_LIMIT_BYTES, previewQuery } from './previewDownloads';
import { runEstimate, runningTimeText, type RunEstimate } from './runningTime';
import { warmPicture } from './pictureUrls';
import { useObjectUrl } from './useObjectUrl';
import { workDragProps } from './workDrag';

export interface GalleryCardProps {
  task: TaskRecord;
  workflow: WorkflowSummary | undefined;
  visitStartedAt: number;
  /** Something covers the wall (the viewer): a video card stands still until it is uncovered. */
  covered?: boolean;
  onActivate: (taskId: string) => void;
  onRequestDelete: (taskId: string) => void;
  /** In the wall's selection mode: whether this work is picked (undefined outside the mode). */
  selected?: boolean;
  /** Picks or unpicks the work; `range` for a Shift-click or Shift+Space. */
  onSelect?: (taskId: string, range: boolean) => void;
}

export const GalleryCard = memo(function GalleryCard(props: GalleryCardProps) {
  return isRunning(props.task) ? <RunningCard task={props.task} workflow={props.workflow} /> : <FinishedCard {...props} />;
});

// A button's content is not read out, so an audio card's own name says what it is.
const audioName = (title: string) => `${title} 音频作品`;

/** Delete, the Menu key and Shift+F10: what a keyboard has for the secondary click. */
function asksToDelete(event: KeyboardEvent): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey) return false;
  if (event.key === 'Delete' || event.key === 'ContextMenu') return !event.shiftKey;
  return event.key === 'F10' && event.shiftKey;
}

function CardOverlay({ chip, title, prompt, timestamp, id }: { chip: string; title: string; prompt: string; timestamp: string; id?: string }) {
  return (
    <div className="result-card__overlay" id={id}>
      <span className="chip chip--on-dark result-card__chip">{chip}</span>
      <div className="result-card__texts">
        <strong className="result-card__title">{title}</strong>
        <p className="result-card__prompt">{excerpt(prompt, CARD_EXCERPT_LIMIT)}</p>
        <span className="result-card__time">{timestamp}</span>
      </div>
    </div>
  );
}

function RunningCard({ task, workflow }: { task: TaskRecord; workflow: WorkflowSummary | undefined }) {
  const label = queueLabel(task);
  const { title, prompt, timestamp } = resultPresentation(task, workflow);
  const estimate = useMemo(() => runEstimate(task.workflow_key, workflow), [task.workflow_key, workflow]);
  return (
    <div className="result-card result-card--running" data-task-id={task.id}>
      <div className="result-card__waiting" role="img" aria-label={`${label} 占位图`}>
        <span className="result-card__glow" aria-hidden="true" />
        <span className="result-card__ring result-card__ring--1" aria-hidden="true" />
        <span className="result-card__ring result-card__ring--2" aria-hidden="true" />
        <span className="result-card__ring result-card__ring--3" aria-hidden="true" />
        <span className="result-card__queue" aria-hidden="true">
          {label}
        </span>
        <RunningTime createdAt={task.created_at} estimate={estimate} />
      </div>
      <CardOverlay chip={label} title={title} prompt={prompt} timestamp={timestamp} />
    </div>
  );
}

/** The only part of a running card that the clock renders again, once a second. */
function RunningTime({ createdAt, estimate }: { createdAt: string; estimate: RunEstimate | null }) {
  const now = useSecondTick();
  const text = runningTimeText(createdAt, now, estimate);
  if (text === null) return null;
  return <span className="result-card__timing">{text}</span>;
}

function FinishedCard({ task, workflow, visitStartedAt, covered = false, onActivate, onRequestDelete, selected, onSelect }: GalleryCardProps) {
  const kind = resultKind(task, workflow);
  const label = kindLabel(kind);
  const { title, prompt, timestamp } = resultPresentation(task, workflow);
  const wantsPreview = (kind === 'image' || kind === 'video') && hasMediaAsset(task);
  // A card never downloads a long video just to loop it; the viewer still plays it whole.
  const limit = kind === 'video' ? CARD_VIDEO_LIMIT_BYTES : undefined;
  const preview = useQuery({ ...previewQuery(task.id, visitStartedAt, limit), enabled: wantsPreview });
  const mimeType = task.result_asset?.mime_type ?? '';
  // Pictures become card bitmaps where the engine makes them; other media play from a URL.
  const pictureFile = kind === 'image' && canMakeCardBitmaps() && preview.data instanceof Blob ? preview.data : undefined;
  const url = useObjectUrl(wantsPreview && !pictureFile ? preview.data : undefined, mimeType);
  const textId = `result-card-${task.id}-texts`;
  const selecting = selected !== undefined && onSelect !== undefined;
  const choose = (range: boolean) => (selecting ? onSelect(task.id, range) : onActivate(task.id));
  // A work whose file is in memory can be dragged out of the window as that file.
  const file = wantsPreview && preview.data && !isOversizeFile(preview.data) ? preview.data : null;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      choose(event.shiftKey);
    } else if (asksToDelete(event)) {
      // The web engine turns neither context-menu key into a contextmenu event, so the
      // keys ask here what the secondary click asks.
      event.preventDefault();
      onRequestDelete(task.id);
    }
  };
  // A picture the pointer rests on (or the focus reaches) is decoded ahead of the click that
  // opens it in the viewer.
  const warm = pictureFile ? () => warmPicture(pictureFile, mimeType) : undefined;
  const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    onRequestDelete(task.id);
  };

  const placeholder = (
    <div className="result-card__placeholder" aria-hidden="true">
      <span className="result-card__placeholder-mark" />
      <span className="result-card__placeholder-label">{label}</span>
    </div>
  );
  let media;
  if (kind === 'image' && pictureFile) {
    media = <CardPicture file={pictureFile} label={title} fallback={placeholder} />;
  } else if (kind === 'image' && url) {
    media = (
      <img
        className="result-card__media"
        src={url}
        alt={title}
        decoding="async"
        draggable={false}
      />
    );
  } else if (kind === 'video' && url) {
    media = <LoopingVideo src={url} still={covered} label={title} />;
  } else if (kind === 'audio') {
    media = <AudioArtwork label={audioName(title)} />;
  } else {
    media = placeholder;
  }

  return (
    <div
      className={`result-card result-card--finished result-card--${kind === 'audio' ? 'audio' : url || pictureFile ? 'media' : 'placeholder'}`}
      data-task-id={task.id}
      role={selecting ? 'checkbox' : 'button'}
      aria-checked={selecting ? selected : undefined}
      tabIndex={0}
      aria-label={kind === 'audio' ? audioName(title) : title}
      aria-describedby={textId}
      onClick={(event) => choose(event.shiftKey)}
      onKeyDown={onKeyDown}
      onContextMenu={onContextMenu}
      onPointerEnter={warm}
      onFocus={warm}
      {...workDragProps(task, file)}
    >
      {media}
      {selecting ? <span className="result-card__check" aria-hidden="true" /> : null}
      <span className="result-card__sheen" aria-hidden="true" />
      <CardOverlay chip={label} title={title} prompt={prompt} timestamp={timestamp} id={textId} />
    </div>
  );
}

/**
 * A muted clip that plays by itself and starts over each time it ends. Not the `loop`
 * attribute: the web engine loops that by seeking back without flushing the pipeline,
 * from the page's own thread, while (without accelerated compositing) each decoded frame
 * waits for that same thread to paint it. The seek waits for the demuxer, the demuxer
 * for room in its queue, the queue for the frame and the frame for the seek: the page
 * never answers again. Playing again after 'ended' takes the flushing path, which first
 * releases the waiting frame, so no number of cards or loops can block the page.
 *
 * Playback is also started here rather than left to `autoPlay` (see mediaPlayback.ts); a
 * card has no controls, so whenever it can play and stands still, it plays, unless the
 * wall is covered.
 */
function LoopingVideo({ src, still, label }: { src: string; still: boolean; label: string }) {
  const ref = useRef<HTMLVideoElement>(null);
  const wasStill = useRef(still);
  // A covered wall gives the page's thread the frames of the clip on top instead.
  useEffect(() => {
    const video = ref.current;
    const uncovered = wasStill.current && !still;
    wasStill.current = still;
    if (!video) return;
    if (still) {
      video.pause();
    } else if (video.paused && video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) {
      // An uncovered clip starts over: one covered near its end resumed there and stood still
      // for good (its time at the clip's length, not paused, 'ended' never fired), so the
      // 'ended' restart below never came.
      if (uncovered) video.currentTime = 0;
      Promise.resolve(video.play()).catch(() => undefined);
    }
  }, [still]);
  const keepPlaying = (event: SyntheticEvent<HTMLVideoElement>) => {
    const video = event.currentTarget;
    // A play refused now (the card left, its source changed) is simply not retried.
    if (video.paused && !still) video.play().catch(() => undefined);
  };
  return (
    <video
      ref={ref}
      className="result-card__media"
      src={src}
      muted
      autoPlay={!still}
      playsInline
      preload="auto"
      aria-label={label}
      onCanPlay={keepPlaying}
      onEnded={keepPlaying}
    />
  );
}

function AudioArtwork({ label }: { label: string }) {
  return (
    <div className="audio-artwork" role="img" aria-label={label}>
      <span className="audio-artwork__badge">AUDIO</span>
      <span className="audio-artwork__disc">
        <span className="audio-artwork__label" />
      </span>
      <span className="audio-artwork__meter">
        {[0, 1, 2, 3, 4].map((bar) => (
          <span key={bar} className={`audio-artwork__bar audio-artwork__bar--${bar + 1}`} />
        ))}
      </span>
    </div>
  );
}
