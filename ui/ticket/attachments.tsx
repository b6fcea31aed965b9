// A ticket's attachments: picture tiles, file rows and the full-window picture viewer.
import { useContext, useEffect, useRef, useState, type MouseEvent } from 'react';
import type { AttachmentView } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { WidgetContext } from '../shell/contexts';
import { dragRegion } from '../shell/drag';
import { fileSize, fileTypeLabel } from '../shell/format';
import { rejectionText } from '../shell/native';
import { icons } from '../style/icons';
import { texts } from '../text';

export function attachmentInfo(attachment: AttachmentView): string {
  return [fileTypeLabel(attachment.filename), fileSize(attachment.size), attachment.author].filter((part) => part !== '').join(' · ');
}

/** The thumbnail of a picture attachment, or null until (and unless) it arrives. */
function useThumbnail(id: number, image: boolean): string | null {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    setSrc(null);
    if (!image) return;
    let live = true;
    bridge.attachmentImage(id).then(
      (answer) => live && setSrc(answer),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [id, image]);
  return src;
}

export interface AttachmentTileProps {
  attachment: AttachmentView;
  onView: (id: number) => void;
  onError: (text: string) => void;
  tile: boolean;
}

export function AttachmentTile({ attachment, onView, onError, tile }: AttachmentTileProps) {
  const thumb = useThumbnail(attachment.id, attachment.image);
  const [opening, setOpening] = useState(false);
  const info = attachmentInfo(attachment);
  const click = () => {
    if (attachment.image) {
      onView(attachment.id);
      return;
    }
    setOpening(true);
    bridge
      .openAttachment(attachment.id)
      .catch((error: unknown) => onError(rejectionText(error)))
      .finally(() => setOpening(false));
  };
  if (tile) {
    return (
      <div>
        <button type="button" className="att-tile" data-tip={info} aria-label={attachment.filename} onClick={click}>
          {thumb ? <img src={thumb} alt="" /> : <span className="att-tile-ph">{icons.file()}</span>}
        </button>
        <div className="att-tile-name">{attachment.filename}</div>
      </div>
    );
  }
  return (
    <button type="button" className="att" disabled={opening} onClick={click}>
      <span className="att-thumb">{thumb ? <img src={thumb} alt="" /> : icons.file()}</span>
      <span className="att-text">
        <span className="att-name">{attachment.filename}</span>
        <span className="att-meta">{opening ? texts.opening : info}</span>
      </span>
    </button>
  );
}

/** Where the stage must scroll so the clicked point of the picture stays under the pointer. */
export function scrollAfterZoom(
  click: { x: number; y: number },
  shown: { width: number; height: number },
  natural: { width: number; height: number },
  pointer: { x: number; y: number },
): { left: number; top: number } {
  const fx = shown.width === 0 ? 0 : click.x / shown.width;
  const fy = shown.height === 0 ? 0 : click.y / shown.height;
  return { left: fx * natural.width - pointer.x, top: fy * natural.height - pointer.y };
}

export function PictureViewer({ attachment, onClose }: { attachment: AttachmentView; onClose: () => void }) {
  const widget = useContext(WidgetContext);
  const [thumb, setThumb] = useState<string | null>(null);
  const [full, setFull] = useState<string | null>(null);
  const [actual, setActual] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const stage = useRef<HTMLDivElement>(null);
  const pending = useRef<{ left: number; top: number } | null>(null);

  useEffect(() => {
    let live = true;
    setThumb(null);
    setFull(null);
    bridge.attachmentImage(attachment.id).then(
      (src) => live && setThumb(src),
      () => undefined,
    );
    bridge.attachmentFull(attachment.id).then(
      (src) => live && setFull(src),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [attachment.id]);

  useEffect(() => {
    const to = pending.current;
    if (!to || !stage.current) return;
    pending.current = null;
    stage.current.scrollTo(to.left, to.top);
  }, [actual]);

  const zoom = (event: MouseEvent<HTMLImageElement>) => {
    const img = event.currentTarget;
    const box = img.getBoundingClientRect();
    const stageBox = stage.current?.getBoundingClientRect();
    const pointer = { x: event.clientX - (stageBox?.left ?? 0), y: event.clientY - (stageBox?.top ?? 0) };
    pending.current = scrollAfterZoom(
      { x: event.clientX - box.left, y: event.clientY - box.top },
      { width: box.width, height: box.height },
      { width: img.naturalWidth, height: img.naturalHeight },
      pointer,
    );
    setActual((was) => !was);
  };

  const src = full ?? thumb;
  return (
    <div className="viewer" role="dialog" aria-label={attachment.filename}>
      <div className="dhdr" {...dragRegion(widget)}>
        <button type="button" className="back" onClick={onClose}>
          {icons.chevLeft()}
          {texts.ticket}
        </button>
        <span className="vname">{attachment.filename}</span>
        <button
          type="button"
          className="icon-btn accent"
          aria-label={texts.openInApp}
          title={texts.openInApp}
          onClick={() => bridge.openAttachment(attachment.id).catch((e: unknown) => setError(rejectionText(e)))}
        >
          {icons.external()}
        </button>
      </div>
      {error !== null && <div className="error">{error}</div>}
      <div ref={stage} className={'stage' + (actual ? ' actual' : '')}>
        {src ? <img src={src} alt={attachment.filename} onClick={zoom} /> : <span className="muted">{texts.loading}</span>}
      </div>
    </div>
  );
}
