// Draws the sign-in card's shadow (CSS `0 30px 80px rgba(0, 0, 0, 0.35)` under a 30 px rounded
// card) into a nine-slice PNG: ui/shell/card-shadow.png. The page draws it with border-image,
// because WebKit blurs an 80 px box-shadow again on every repaint that touches the card (each
// keystroke in its text boxes), while a bitmap costs a copy.
//   node scripts/gen-card-shadow.mjs
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const size = 400; // 190 px slices on every side around a 20 px stretchable middle
const outsideX = 80; // the pseudo element reaches 80 px beyond the card's sides,
const outsideTop = 50; // 50 px above it (80 px blur less the 30 px offset)
const offsetY = 30;
const radius = 30;
const sigma = 40; // a CSS blur radius of 80 px is a Gaussian of standard deviation 40
const alpha = 0.35;

// The card's rectangle inside the image, moved down by the offset: the shadow's source.
const cardSide = size - 2 * outsideX;
const card = { x0: outsideX, y0: outsideTop + offsetY, x1: outsideX + cardSide, y1: outsideTop + offsetY + cardSide };

function coverage(px, py) {
  // 4×4 samples per pixel for an antialiased rounded rectangle.
  let inside = 0;
  for (let sy = 0; sy < 4; sy += 1) {
    for (let sx = 0; sx < 4; sx += 1) {
      const x = px + (sx + 0.5) / 4;
      const y = py + (sy + 0.5) / 4;
      if (x < card.x0 || x > card.x1 || y < card.y0 || y > card.y1) continue;
      const cx = Math.min(Math.max(x, card.x0 + radius), card.x1 - radius);
      const cy = Math.min(Math.max(y, card.y0 + radius), card.y1 - radius);
      if ((x - cx) ** 2 + (y - cy) ** 2 <= radius * radius) inside += 1;
    }
  }
  return inside / 16;
}

// The source is taller than the image (the card goes on below it), so it is drawn with margins.
const pad = 3 * sigma;
const w = size + 2 * pad;
const h = size + 2 * pad;
let field = new Float64Array(w * h);
for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) field[y * w + x] = coverage(x - pad, y - pad);

const kernel = [];
for (let i = -pad; i <= pad; i += 1) kernel.push(Math.exp(-(i * i) / (2 * sigma * sigma)));
const sum = kernel.reduce((a, b) => a + b, 0);
for (let i = 0; i < kernel.length; i += 1) kernel[i] /= sum;

function blur(src, horizontal) {
  const out = new Float64Array(w * h);
  for (let y = 0; y < h; y += 1) {
    for (let x = 0; x < w; x += 1) {
      let acc = 0;
      for (let k = -pad; k <= pad; k += 1) {
        const sx = horizontal ? x + k : x;
        const sy = horizontal ? y : y + k;
        if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
        acc += src[sy * w + sx] * kernel[k + pad];
      }
      out[y * w + x] = acc;
    }
  }
  return out;
}
field = blur(blur(field, true), false);

// PNG: 8-bit RGBA, black with the shadow's alpha.
const raw = Buffer.alloc(size * (size * 4 + 1));
for (let y = 0; y < size; y += 1) {
  raw[y * (size * 4 + 1)] = 0;
  for (let x = 0; x < size; x += 1) {
    const a = Math.round(Math.min(1, field[(y + pad) * w + x + pad]) * alpha * 255);
    raw[y * (size * 4 + 1) + 1 + x * 4 + 3] = a;
  }
}
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(size, 0);
ihdr.writeUInt32BE(size, 4);
ihdr[8] = 8;
ihdr[9] = 6;
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(new URL('../ui/shell/card-shadow.png', import.meta.url), png);
console.log(`card-shadow.png: ${png.length} bytes`);
