// One input file of the form: pick button, drop area, chosen file and upload state.
import { useRef, type DragEvent } from 'react';
import type { AssetSlot } from '../common/tools/catalogue';
import type { UploadedAsset } from '../gateway/tasks';
import { fileNameOfPath } from './toolForm';
import { uploadingText, useUploadProgress } from './uploadProgress';

interface SlotCardProps {
  name: string;
  slot: AssetSlot;
  chosenPath: string | undefined;
  asset: UploadedAsset | undefined;
  uploading: boolean;
  isDropTarget: boolean;
  onPick: (name: string) => void;
  onDragTarget: (name: string | null) => void;
  onDropFiles: (name: string, data: DataTransfer) => void;
}

function acceptsDrag(event: DragEvent<HTMLElement>): void {
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
}

export function SlotCard(props: SlotCardProps) {
  const { name, slot, chosenPath, asset, uploading, isDropTarget, onPick, onDragTarget, onDropFiles } = props;
  const progress = useUploadProgress(chosenPath, uploading);
  const status = uploading ? uploadingText(progress) : asset ? asset.file_name : '拖拽文件到这里也可以直接加入';
  const titleId = `slot-${name}-title`;
  // Entering a child fires its dragenter before the card's own dragleave, and WebKit
  // gives drag events no related target, so the card counts enters and leaves instead.
  const dragDepth = useRef(0);

  return (
    <div
      className={`slot-card${isDropTarget ? ' slot-card--drop-target' : ''}`}
      role="group"
      aria-labelledby={titleId}
      data-slot={name}
      onDragEnter={(event) => {
        acceptsDrag(event);
        dragDepth.current += 1;
        onDragTarget(name);
      }}
      onDragOver={(event) => {
        acceptsDrag(event);
        if (!isDropTarget) onDragTarget(name);
      }}
      onDragLeave={(event) => {
        const next = event.relatedTarget;
        dragDepth.current = Math.max(0, dragDepth.current - 1);
        // Moving between the card's own parts is not leaving it.
        if (next instanceof Node && event.currentTarget.contains(next)) return;
        if (next instanceof Node || dragDepth.current === 0) {
          dragDepth.current = 0;
          onDragTarget(null);
        }
      }}
      onDrop={(event) => {
        event.preventDefault();
        event.stopPropagation();
        dragDepth.current = 0;
        onDragTarget(null);
        onDropFiles(name, event.dataTransfer);
      }}
    >
      <strong id={titleId} className="slot-card__label">
        {slot.label}
      </strong>
      <p className="slot-card__help">{slot.help_text}</p>
      <p className="slot-card__file">{chosenPath ? fileNameOfPath(chosenPath) : '未选择'}</p>
      <button type="button" className="button button--primary" disabled={uploading} onClick={() => onPick(name)}>
        选择素材
      </button>
      <p className="slot-card__status" aria-live="polite">
        {status}
      </p>
    </div>
  );
}
