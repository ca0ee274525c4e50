// The zip of the outputs: stored, not compressed (WAVE data does not shrink),
// names in UTF-8, Zip64 where a size, an offset or the count needs it. Its data
// are the outputs' own Blobs, so that a zip costs no storage and no copy: what
// it takes is one read of every byte for its checksum, which `crc32` does 16
// bytes a step, faster than the browser reads.
"use strict";

const CRC_TABLES = (() => {
  const tables = new Int32Array(16 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
    tables[n] = c;
  }
  for (let n = 0; n < 256; n++) {
    for (let k = 1; k < 16; k++) {
      const previous = tables[(k - 1) * 256 + n];
      tables[k * 256 + n] = (previous >>> 8) ^ tables[previous & 255];
    }
  }
  return tables;
})();

// The CRC-32 of `bytes` (a Uint8Array) continued from `crc`, that of the bytes before.
function crc32(bytes, crc = 0) {
  const t = CRC_TABLES;
  const n = bytes.length;
  let c = ~crc;
  let i = 0;
  while (i < n && (bytes.byteOffset + i) & 3) c = (c >>> 8) ^ t[(c ^ bytes[i++]) & 255];
  const words = new Int32Array(bytes.buffer, bytes.byteOffset + i, (n - i) >>> 2);
  const end = words.length & ~3;
  for (let w = 0; w < end; w += 4) {
    const a = words[w] ^ c;
    const b = words[w + 1];
    const d = words[w + 2];
    const e = words[w + 3];
    c = t[3840 + (a & 255)] ^ t[3584 + ((a >>> 8) & 255)] ^ t[3328 + ((a >>> 16) & 255)] ^ t[3072 + (a >>> 24)] ^
        t[2816 + (b & 255)] ^ t[2560 + ((b >>> 8) & 255)] ^ t[2304 + ((b >>> 16) & 255)] ^ t[2048 + (b >>> 24)] ^
        t[1792 + (d & 255)] ^ t[1536 + ((d >>> 8) & 255)] ^ t[1280 + ((d >>> 16) & 255)] ^ t[1024 + (d >>> 24)] ^
        t[768 + (e & 255)] ^ t[512 + ((e >>> 8) & 255)] ^ t[256 + ((e >>> 16) & 255)] ^ t[e >>> 24];
  }
  i += end * 4;
  while (i < n) c = (c >>> 8) ^ t[(c ^ bytes[i++]) & 255];
  return ~c >>> 0;
}

const MAX32 = 0xffffffff;
const MAX16 = 0xffff;

// The parts of the zip of `entries`, each {name, size, crc, data} (data: a Blob
// of `size` bytes, or anything a Blob takes as a part), every entry dated `date`:
// the headers, each entry's data as it is, the central directory. A Blob of
// them is the zip.
function zipParts(entries, date) {
  const encoder = new TextEncoder();
  const time = date.getHours() << 11 | date.getMinutes() << 5 | date.getSeconds() >> 1;
  const day = Math.max(0, date.getFullYear() - 1980) << 9 | (date.getMonth() + 1) << 5 | date.getDate();
  const parts = [];
  const central = [];
  let offset = 0;
  for (const entry of entries) {
    const name = encoder.encode(entry.name);
    const large = entry.size >= MAX32;
    const far = offset >= MAX32;
    // The fields the local header and the central record share, from `at` on.
    const shared = (view, at, extra) => {
      view.setUint16(at, large || far ? 45 : 20, true);  // the version needed: Zip64's, or plain
      view.setUint16(at + 2, 0x0800, true);  // the name is UTF-8
      view.setUint16(at + 4, 0, true);  // stored
      view.setUint16(at + 6, time, true);
      view.setUint16(at + 8, day, true);
      view.setUint32(at + 10, entry.crc, true);
      view.setUint32(at + 14, large ? MAX32 : entry.size, true);
      view.setUint32(at + 18, large ? MAX32 : entry.size, true);
      view.setUint16(at + 22, name.length, true);
      view.setUint16(at + 24, extra, true);
    };
    // The local header: Zip64's extra field holds both sizes where they do not fit.
    const local = new DataView(new ArrayBuffer(30 + name.length + (large ? 20 : 0)));
    local.setUint32(0, 0x04034b50, true);
    shared(local, 4, large ? 20 : 0);
    new Uint8Array(local.buffer).set(name, 30);
    if (large) {
      local.setUint16(30 + name.length, 1, true);
      local.setUint16(32 + name.length, 16, true);
      local.setBigUint64(34 + name.length, BigInt(entry.size), true);
      local.setBigUint64(42 + name.length, BigInt(entry.size), true);
    }
    parts.push(local.buffer, entry.data);
    // Its central record: Zip64's field holds the sizes and the offset that do not fit, in that order.
    const extra = (large ? 16 : 0) + (far ? 8 : 0);
    const record = new DataView(new ArrayBuffer(46 + name.length + (extra ? extra + 4 : 0)));
    record.setUint32(0, 0x02014b50, true);
    record.setUint16(4, 3 << 8 | 45, true);  // made on a Unix-like system, so that its mode counts
    shared(record, 6, extra ? extra + 4 : 0);
    record.setUint32(38, (0o100644 << 16) >>> 0, true);  // a plain file, rw-r--r--
    record.setUint32(42, far ? MAX32 : offset, true);
    new Uint8Array(record.buffer).set(name, 46);
    if (extra) {
      let at = 46 + name.length;
      record.setUint16(at, 1, true);
      record.setUint16(at + 2, extra, true);
      at += 4;
      if (large) {
        record.setBigUint64(at, BigInt(entry.size), true);
        record.setBigUint64(at + 8, BigInt(entry.size), true);
        at += 16;
      }
      if (far) record.setBigUint64(at, BigInt(offset), true);
    }
    central.push(record.buffer);
    offset += local.byteLength + entry.size;
  }
  const directory = central.reduce((sum, record) => sum + record.byteLength, 0);
  parts.push(...central);
  if (entries.length >= MAX16 || offset >= MAX32 || directory >= MAX32 ||
      entries.some((entry) => entry.size >= MAX32)) {
    const end64 = new DataView(new ArrayBuffer(56 + 20));
    end64.setUint32(0, 0x06064b50, true);
    end64.setBigUint64(4, 44n, true);
    end64.setUint16(12, 3 << 8 | 45, true);
    end64.setUint16(14, 45, true);
    end64.setBigUint64(24, BigInt(entries.length), true);
    end64.setBigUint64(32, BigInt(entries.length), true);
    end64.setBigUint64(40, BigInt(directory), true);
    end64.setBigUint64(48, BigInt(offset), true);
    // Its locator: where it is.
    end64.setUint32(56, 0x07064b50, true);
    end64.setBigUint64(64, BigInt(offset + directory), true);
    end64.setUint32(72, 1, true);
    parts.push(end64.buffer);
  }
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true);
  end.setUint16(8, Math.min(entries.length, MAX16), true);
  end.setUint16(10, Math.min(entries.length, MAX16), true);
  end.setUint32(12, Math.min(directory, MAX32), true);
  end.setUint32(16, Math.min(offset, MAX32), true);
  parts.push(end.buffer);
  return parts;
}

if (typeof module !== "undefined") module.exports = {crc32, zipParts};
