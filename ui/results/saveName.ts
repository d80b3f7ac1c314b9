// The name a result is offered under in the save dialog. The dialog treats the name it is
// given as a path (it resolves "..", "~" and absolute paths), and the name comes from the
// gateway: only a bare file name may reach it. The host reduces the name the same way.

/** The longest name offered, in UTF-8 bytes (file systems allow 255). */
export const SAVE_NAME_MAX_BYTES = 200;
const KEPT_EXTENSION_MAX_BYTES = 16;

// Control characters, and the bidirectional marks and overrides that can make "gpj.exe"
// read as "exe.jpg".
// eslint-disable-next-line no-control-regex -- stripping control characters is the point
const DROPPED = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

const encoder = new TextEncoder();
const utf8Length = (text: string) => encoder.encode(text).length;

/** The longest prefix of at most `limit` UTF-8 bytes that ends between characters. */
function utf8Prefix(text: string, limit: number): string {
  let out = '';
  let used = 0;
  for (const char of text) {
    const size = utf8Length(char);
    if (used + size > limit) break;
    out += char;
    used += size;
  }
  return out;
}

/**
 * `proposed` reduced to a bare file name: the part after its last "/" or "\", without control
 * or bidirectional-formatting characters, without leading dots, tildes and spaces or trailing
 * spaces, at most SAVE_NAME_MAX_BYTES (a short extension is kept when the rest is cut). Empty
 * when nothing of a name is left.
 */
export function bareSaveName(proposed: string): string {
  const cleaned = proposed.replace(LONE_SURROGATE, '\ufffd').replace(DROPPED, '');
  const last = cleaned.split(/[/\\]/).at(-1) ?? '';
  const name = last.replace(/^[.~ ]+/, '').replace(/ +$/, '');
  if (utf8Length(name) <= SAVE_NAME_MAX_BYTES) return name;
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? name.slice(dot + 1) : '';
  const extensionBytes = utf8Length(extension);
  if (extension !== '' && extensionBytes < KEPT_EXTENSION_MAX_BYTES) {
    const stem = utf8Prefix(name.slice(0, dot), SAVE_NAME_MAX_BYTES - extensionBytes - 1).replace(/ +$/, '');
    if (stem !== '') return `${stem}.${extension}`;
  }
  return utf8Prefix(name, SAVE_NAME_MAX_BYTES).replace(/ +$/, '');
}

// The result types the gateway produces, and the ones users commonly meet.
const EXTENSIONS: Readonly<Record<string, string>> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'image/bmp': 'bmp',
  'image/heic': 'heic',
  'image/tiff': 'tiff',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'video/quicktime': 'mov',
  'audio/wav': 'wav',
  'audio/x-wav': 'wav',
  'audio/wave': 'wav',
  'audio/mpeg': 'mp3',
  'audio/flac': 'flac',
  'audio/ogg': 'ogg',
  'audio/m4a': 'm4a',
  'audio/mp4': 'm4a',
  'audio/x-m4a': 'm4a',
  'application/json': 'json',
};

/** The file-name extension for a content type ("image/png; x=y" too); "bin" when unknown. */
export function extensionForType(contentType: string | null | undefined): string {
  const essence = (contentType ?? '').split(';')[0].trim().toLowerCase();
  return Object.hasOwn(EXTENSIONS, essence) ? EXTENSIONS[essence] : 'bin';
}
