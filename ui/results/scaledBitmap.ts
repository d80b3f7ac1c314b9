// A picture file made into a bitmap of a box's pixel size, cropped the way `object-fit: cover`
// shows it. Used by the card bitmap cache and by its worker.

/** The part of a `width`×`height` picture that `object-fit: cover` shows in a box of that aspect. */
export function coverCrop(width: number, height: number, boxWidth: number, boxHeight: number) {
  const scale = Math.max(boxWidth / width, boxHeight / height);
  const sw = Math.min(width, Math.round(boxWidth / scale));
  const sh = Math.min(height, Math.round(boxHeight / scale));
  return { sx: Math.floor((width - sw) / 2), sy: Math.floor((height - sh) / 2), sw, sh };
}

export async function scaledBitmap(file: Blob, width: number, height: number): Promise<ImageBitmap> {
  const whole = await createImageBitmap(file);
  try {
    const { sx, sy, sw, sh } = coverCrop(whole.width, whole.height, width, height);
    return await createImageBitmap(whole, sx, sy, sw, sh, {
      resizeWidth: width,
      resizeHeight: height,
      resizeQuality: 'high',
    });
  } finally {
    whole.close();
  }
}
