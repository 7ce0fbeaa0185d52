#!/usr/bin/env node
// Builds every product image in icons/ from tools/icons/logo.svg and refreshes the
// logo data URI inside src/scripts/main-page.js.
//
//   node tools/icons/build.mjs
//
// Needs Debian's /usr/bin/chromium (draws the SVG, with proper anti-aliasing and
// gradients) and ImageMagick's /usr/bin/convert (downscaling, raw pixel export).
// PNG, palette PNG and ICO files are encoded here, so the output is byte-stable
// and the ICO holds classic DIB entries that the native side reads without a PNG decoder.
//
// Outputs:
//   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png  RGBA window/tray icons
//   icons/icon.ico          16, 24, 32, 48, 64, 256 px, each a 32-bpp BMP entry with AND mask
//   icons/toast-logo.png    256 x 256 RGBA, the toast notification logo
//   icons/reconnect-logo.png 132 x 149 palette PNG (with alpha), embedded by the page script

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = resolve(HERE, '../..');
const ICONS = join(ROOT, 'icons');
const PAGE_SCRIPT = join(ROOT, 'src/scripts/main-page.js');
const CHROMIUM = '/usr/bin/chromium';
const CONVERT = '/usr/bin/convert';
const MARK_W = 132;
const MARK_H = 149;

const work = mkdtempSync(join(tmpdir(), 'talven-icons-'));

// Draws the mark centred in a transparent W x H canvas, scaled to a box of bw x bh.
function render(name, w, h, bw, bh) {
  const svg = readFileSync(join(HERE, 'logo.svg'), 'utf8')
    .replace(/width="\d+" height="\d+"/, `width="${bw}" height="${bh}" preserveAspectRatio="xMidYMid meet"`);
  const html = `<!doctype html><html><head><style>html,body{margin:0;background:transparent;overflow:hidden}
svg{position:absolute;left:${(w - bw) / 2}px;top:${(h - bh) / 2}px}</style></head><body>${svg}</body></html>`;
  const page = join(work, `${name}.html`);
  const out = join(work, `${name}.png`);
  writeFileSync(page, html);
  execFileSync(CHROMIUM, [
    '--headless', '--no-sandbox', '--disable-gpu', '--hide-scrollbars', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--force-device-scale-factor=1', '--default-background-color=00000000',
    `--window-size=${w},${h}`, `--screenshot=${out}`, `file://${page}`,
  ], { stdio: 'ignore' });
  return out;
}

// Downscales a master image (area average: no ringing halo around the mark) and returns
// its pixels as RGBA, rows top to bottom.
function pixels(master, w, h) {
  const raw = execFileSync(CONVERT, [master, '-filter', 'Box', '-resize', `${w}x${h}!`,
    '-depth', '8', 'rgba:-'], { maxBuffer: 64 << 20 });
  if (raw.length !== w * h * 4) throw new Error(`unexpected pixel data for ${w}x${h}`);
  return raw;
}

const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function ihdr(w, h, colourType) {
  const b = Buffer.alloc(13);
  b.writeUInt32BE(w, 0);
  b.writeUInt32BE(h, 4);
  b[8] = 8; b[9] = colourType; // 8 bits per sample, no interlace
  return chunk('IHDR', b);
}
const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Filters every row with the PNG filter that gives the smallest absolute sum.
function filterRows(data, rowBytes, bpp, height) {
  const out = Buffer.alloc((rowBytes + 1) * height);
  const prev = Buffer.alloc(rowBytes);
  for (let y = 0; y < height; y++) {
    const row = data.subarray(y * rowBytes, (y + 1) * rowBytes);
    const up = y ? data.subarray((y - 1) * rowBytes, y * rowBytes) : prev;
    let best = null;
    let bestSum = Infinity;
    for (let f = 0; f < 5; f++) {
      const r = Buffer.alloc(rowBytes);
      let sum = 0;
      for (let i = 0; i < rowBytes; i++) {
        const a = i >= bpp ? row[i - bpp] : 0;
        const b = up[i];
        const c = i >= bpp ? up[i - bpp] : 0;
        let p;
        if (f === 0) p = 0;
        else if (f === 1) p = a;
        else if (f === 2) p = b;
        else if (f === 3) p = (a + b) >> 1;
        else {
          const q = a + b - c;
          const pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        r[i] = (row[i] - p) & 0xff;
        sum += r[i] < 128 ? r[i] : 256 - r[i];
      }
      if (sum < bestSum) { bestSum = sum; best = [f, r]; }
    }
    out[y * (rowBytes + 1)] = best[0];
    best[1].copy(out, y * (rowBytes + 1) + 1);
  }
  return out;
}

function pngRGBA(rgba, w, h) {
  const idat = zlib.deflateSync(filterRows(rgba, w * 4, 4, h), { level: 9, memLevel: 9 });
  return Buffer.concat([SIGNATURE, ihdr(w, h, 6), chunk('IDAT', idat), chunk('IEND', Buffer.alloc(0))]);
}

// Palette quantisation in premultiplied RGBA: median cut to 256 boxes, then a few
// k-means rounds. Fully transparent pixels share one entry.
function quantise(rgba, maxColours) {
  const counts = new Map();
  for (let i = 0; i < rgba.length; i += 4) {
    const a = rgba[i + 3];
    const key = a === 0 ? 0 : ((rgba[i] << 24) | (rgba[i + 1] << 16) | (rgba[i + 2] << 8) | a) >>> 0;
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  const vec = (key) => {
    const a = key & 0xff;
    return [((key >>> 24) & 0xff) * a / 255, ((key >>> 16) & 0xff) * a / 255, ((key >>> 8) & 0xff) * a / 255, a];
  };
  const colours = [...counts.keys()].filter((k) => k !== 0).map((k) => ({ v: vec(k), n: counts.get(k) }));
  let boxes = [colours];
  const slots = maxColours - 1;
  while (boxes.length < slots) {
    let pick = -1, pickRange = 0, pickAxis = 0;
    boxes.forEach((box, bi) => {
      if (box.length < 2) return;
      for (let ax = 0; ax < 4; ax++) {
        let lo = Infinity, hi = -Infinity;
        for (const c of box) { lo = Math.min(lo, c.v[ax]); hi = Math.max(hi, c.v[ax]); }
        const weight = box.reduce((s, c) => s + c.n, 0);
        const range = (hi - lo) * Math.sqrt(weight);
        if (range > pickRange) { pickRange = range; pick = bi; pickAxis = ax; }
      }
    });
    if (pick < 0) break;
    const box = boxes[pick].sort((p, q) => p.v[pickAxis] - q.v[pickAxis]);
    const half = box.reduce((s, c) => s + c.n, 0) / 2;
    let acc = 0, cut = 1;
    for (let i = 0; i < box.length - 1; i++) { acc += box[i].n; if (acc >= half) { cut = i + 1; break; } }
    boxes.splice(pick, 1, box.slice(0, cut), box.slice(cut));
  }
  const mean = (box) => {
    const s = [0, 0, 0, 0]; let n = 0;
    for (const c of box) { for (let k = 0; k < 4; k++) s[k] += c.v[k] * c.n; n += c.n; }
    return s.map((x) => x / n);
  };
  let centres = boxes.filter((b) => b.length).map(mean);
  const nearest = (v) => {
    let best = 0, bd = Infinity;
    centres.forEach((c, i) => {
      const d = (v[0] - c[0]) ** 2 + (v[1] - c[1]) ** 2 + (v[2] - c[2]) ** 2 + 2 * (v[3] - c[3]) ** 2;
      if (d < bd) { bd = d; best = i; }
    });
    return best;
  };
  for (let round = 0; round < 6; round++) {
    const groups = centres.map(() => []);
    for (const c of colours) groups[nearest(c.v)].push(c);
    centres = groups.filter((g) => g.length).map(mean);
  }
  // Back to straight RGBA entries; translucent entries first so tRNS stays short.
  const entries = centres.map((c) => {
    const a = Math.round(c[3]);
    const un = (x) => (a ? Math.max(0, Math.min(255, Math.round(x * 255 / a))) : 0);
    return [un(c[0]), un(c[1]), un(c[2]), a];
  });
  entries.push([0, 0, 0, 0]);
  entries.sort((p, q) => p[3] - q[3]);
  const entryVec = entries.map(([r, g, b, a]) => [r * a / 255, g * a / 255, b * a / 255, a]);
  const index = new Map();
  const indices = Buffer.alloc(rgba.length / 4);
  for (let i = 0, p = 0; i < rgba.length; i += 4, p++) {
    const a = rgba[i + 3];
    const key = a === 0 ? 0 : ((rgba[i] << 24) | (rgba[i + 1] << 16) | (rgba[i + 2] << 8) | a) >>> 0;
    let idx = index.get(key);
    if (idx === undefined) {
      if (key === 0) idx = 0;
      else {
        const v = vec(key);
        let bd = Infinity;
        entryVec.forEach((c, j) => {
          const d = (v[0] - c[0]) ** 2 + (v[1] - c[1]) ** 2 + (v[2] - c[2]) ** 2 + 2 * (v[3] - c[3]) ** 2;
          if (d < bd) { bd = d; idx = j; }
        });
      }
      index.set(key, idx);
    }
    indices[p] = idx;
  }
  return { entries, indices };
}

function pngPalette(rgba, w, h) {
  const { entries, indices } = quantise(rgba, 256);
  const plte = Buffer.alloc(entries.length * 3);
  entries.forEach(([r, g, b], i) => { plte[i * 3] = r; plte[i * 3 + 1] = g; plte[i * 3 + 2] = b; });
  const lastTranslucent = entries.reduce((last, e, i) => (e[3] < 255 ? i : last), -1);
  const trns = Buffer.from(entries.slice(0, lastTranslucent + 1).map((e) => e[3]));
  // Palette rows compress best unfiltered.
  const rows = Buffer.alloc((w + 1) * h);
  for (let y = 0; y < h; y++) indices.copy(rows, y * (w + 1) + 1, y * w, (y + 1) * w);
  const idat = zlib.deflateSync(rows, { level: 9, memLevel: 9 });
  return Buffer.concat([SIGNATURE, ihdr(w, h, 3), chunk('PLTE', plte), chunk('tRNS', trns),
    chunk('IDAT', idat), chunk('IEND', Buffer.alloc(0))]);
}

// One ICO entry as a classic DIB: BITMAPINFOHEADER with doubled height, BGRA rows
// bottom-up, then the 1-bpp AND mask (set = transparent), rows padded to 4 bytes.
function dib(rgba, size) {
  const header = Buffer.alloc(40);
  const maskRow = Math.ceil(size / 32) * 4;
  const xor = Buffer.alloc(size * size * 4);
  const mask = Buffer.alloc(maskRow * size);
  for (let y = 0; y < size; y++) {
    const src = (size - 1 - y) * size * 4;
    for (let x = 0; x < size; x++) {
      const s = src + x * 4, d = (y * size + x) * 4;
      xor[d] = rgba[s + 2]; xor[d + 1] = rgba[s + 1]; xor[d + 2] = rgba[s]; xor[d + 3] = rgba[s + 3];
      if (rgba[s + 3] === 0) mask[y * maskRow + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  header.writeUInt32LE(0, 16); // BI_RGB
  header.writeUInt32LE(xor.length + mask.length, 20);
  return Buffer.concat([header, xor, mask]);
}

function ico(images) {
  const dir = Buffer.alloc(6 + 16 * images.length);
  dir.writeUInt16LE(0, 0);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(images.length, 4);
  let offset = dir.length;
  images.forEach(({ size, data }, i) => {
    const e = 6 + 16 * i;
    dir[e] = size >= 256 ? 0 : size;
    dir[e + 1] = size >= 256 ? 0 : size;
    dir.writeUInt16LE(1, e + 4);
    dir.writeUInt16LE(32, e + 6);
    dir.writeUInt32LE(data.length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([dir, ...images.map((im) => im.data)]);
}

try {
  // Square master for the icons: the hexagon at full height, centred.
  const square = render('square', 1024, 1024, Math.round(1024 * MARK_W / MARK_H), 1024);
  const squareAt = (n) => pixels(square, n, n);
  writeFileSync(join(ICONS, '32x32.png'), pngRGBA(squareAt(32), 32, 32));
  writeFileSync(join(ICONS, '128x128.png'), pngRGBA(squareAt(128), 128, 128));
  writeFileSync(join(ICONS, '128x128@2x.png'), pngRGBA(squareAt(256), 256, 256));
  writeFileSync(join(ICONS, 'toast-logo.png'), pngRGBA(squareAt(256), 256, 256));
  writeFileSync(join(ICONS, 'icon.ico'),
    ico([16, 24, 32, 48, 64, 256].map((size) => ({ size, data: dib(squareAt(size), size) }))));

  const mark = render('mark', MARK_W * 8, MARK_H * 8, MARK_W * 8, MARK_H * 8);
  const logo = pngPalette(pixels(mark, MARK_W, MARK_H), MARK_W, MARK_H);
  writeFileSync(join(ICONS, 'reconnect-logo.png'), logo);

  const uri = 'data:image/png;base64,' + logo.toString('base64');
  const script = readFileSync(PAGE_SCRIPT, 'utf8');
  const updated = script.replace(/var LOGO = "data:image\/png;base64,[A-Za-z0-9+/=]*";/, `var LOGO = "${uri}";`);
  if (updated === script && !script.includes(uri)) throw new Error('no LOGO line found in main-page.js');
  writeFileSync(PAGE_SCRIPT, updated);
  console.log(`reconnect-logo.png: ${logo.length} bytes`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
