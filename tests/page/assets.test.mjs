// The product images: sizes and formats that the native side and the page script rely on.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { ROOT } from './harness.mjs';

const icon = (name) => readFileSync(join(ROOT, 'icons', name));
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function pngChunks(buf) {
  assert.ok(buf.subarray(0, 8).equals(PNG_SIGNATURE), 'PNG signature');
  const chunks = [];
  for (let p = 8; p < buf.length;) {
    const len = buf.readUInt32BE(p);
    chunks.push({ type: buf.toString('latin1', p + 4, p + 8), data: buf.subarray(p + 8, p + 8 + len) });
    p += 12 + len;
  }
  return chunks;
}

describe('PNG images', () => {
  const CASES = [
    { name: '32x32.png', w: 32, h: 32, type: 6 },
    { name: '128x128.png', w: 128, h: 128, type: 6 },
    { name: '128x128@2x.png', w: 256, h: 256, type: 6 },
    { name: 'toast-logo.png', w: 256, h: 256, type: 6 },
    { name: 'reconnect-logo.png', w: 132, h: 149, type: 3 },
  ];
  for (const c of CASES) {
    test(c.name, () => {
      const chunks = pngChunks(icon(c.name));
      const ihdr = chunks[0];
      assert.equal(ihdr.type, 'IHDR');
      assert.deepEqual([ihdr.data.readUInt32BE(0), ihdr.data.readUInt32BE(4), ihdr.data[8], ihdr.data[9]], [c.w, c.h, 8, c.type]);
      assert.equal(chunks.at(-1).type, 'IEND');
      if (c.type === 3) {
        const plte = chunks.find((k) => k.type === 'PLTE');
        const trns = chunks.find((k) => k.type === 'tRNS');
        assert.ok(plte && plte.data.length <= 256 * 3);
        assert.ok(trns && [...trns.data].some((a) => a > 0 && a < 255), 'soft edges survive in the palette');
        const size = icon(c.name).length;
        assert.ok(size > 3000 && size < 8000, `about 5 KB, is ${size}`);
      }
    });
  }
});

test('icon.ico holds six 32-bit DIB images with AND masks, stored bottom-up', () => {
  const ico = icon('icon.ico');
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 6]);
  const sizes = [];
  for (let i = 0; i < 6; i++) {
    const e = 6 + 16 * i;
    const size = ico[e] || 256;
    assert.equal(ico[e + 1] || 256, size);
    assert.deepEqual([ico.readUInt16LE(e + 4), ico.readUInt16LE(e + 6)], [1, 32]);
    const len = ico.readUInt32LE(e + 8);
    const dib = ico.subarray(ico.readUInt32LE(e + 12), ico.readUInt32LE(e + 12) + len);
    assert.ok(!dib.subarray(0, 8).equals(PNG_SIGNATURE), `${size}: not a PNG entry`);
    assert.deepEqual([dib.readUInt32LE(0), dib.readInt32LE(4), dib.readInt32LE(8), dib.readUInt16LE(12), dib.readUInt16LE(14), dib.readUInt32LE(16)],
      [40, size, size * 2, 1, 32, 0], `${size}: BITMAPINFOHEADER`);
    const maskRow = Math.ceil(size / 32) * 4;
    assert.equal(len, 40 + size * size * 4 + maskRow * size, `${size}: pixels and mask`);
    const px = (x, row) => dib.subarray(40 + (row * size + x) * 4, 40 + (row * size + x) * 4 + 4); // BGRA
    const masked = (x, row) => (dib[40 + size * size * 4 + row * maskRow + (x >> 3)] >> (7 - (x & 7))) & 1;
    for (let row = 0; row < size; row++) {
      for (let x = 0; x < size; x++) assert.equal(masked(x, row), px(x, row)[3] === 0 ? 1 : 0, `${size}: mask at ${x},${row}`);
    }
    assert.equal(px(0, 0)[3], 0, `${size}: corner transparent`);
    assert.equal(px(size >> 1, size >> 1)[3], 255, `${size}: centre opaque`);
    if (size >= 64) {
      // The white arm of the V sits in the upper part of the picture; rows are stored bottom-up.
      const white = (row) => [...Array(size).keys()].some((x) => { const p = px(x, row); return p[0] > 240 && p[1] > 240 && p[2] > 240 && p[3] === 255; });
      assert.equal(white(size - 1 - Math.round(size * 0.33)), true, `${size}: white near the top`);
      assert.equal(white(size - 1 - Math.round(size * 0.68)), false, `${size}: none near the bottom`);
    }
    sizes.push(size);
  }
  assert.deepEqual(sizes, [16, 24, 32, 48, 64, 256]);
});
