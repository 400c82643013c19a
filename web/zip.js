// A .zip of entries, stored (not compressed), made as a Blob of the
// entries' own slices between the headers: nothing of an entry is copied
// but to work out its CRC-32, a chunk at a time. Zip64 records are added
// where offsets or counts pass what the plain ones hold.

const ZIP_CHUNK = 8 << 20;
const JOINED_PART = 4 << 20;
const SMALL_PART = 64 << 10;
// A loop over many entries gives the page its turn after this long.
const TURN_MS = 12;
// CRC-32 eight bytes a step: eight tables, each the last one's step on.
const CRC_TABLES = (() => {
  const tables = new Uint32Array(8 * 256);
  for (let byte = 0; byte < 256; byte += 1) {
    let crc = byte;
    for (let bit = 0; bit < 8; bit += 1) {
      crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
    }
    tables[byte] = crc >>> 0;
  }
  for (let at = 256; at < tables.length; at += 1) {
    const before = tables[at - 256];
    tables[at] = (before >>> 8) ^ tables[before & 0xff];
  }
  return tables;
})();

// The CRC-32 running as crc (as returned by the last call, 0 at first) on
// through bytes (a Uint8Array).
export function crc32_on(crc, bytes) {
  const t = CRC_TABLES;
  let value = ~crc;
  let at = 0;
  for (const end = bytes.length - 8; at <= end; at += 8) {
    const low = value ^ (bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    const high = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | bytes[at + 7] << 24;
    value = t[1792 + (low & 0xff)] ^ t[1536 + ((low >>> 8) & 0xff)] ^ t[1280 + ((low >>> 16) & 0xff)] ^
            t[1024 + (low >>> 24)] ^ t[768 + (high & 0xff)] ^ t[512 + ((high >>> 8) & 0xff)] ^
            t[256 + ((high >>> 16) & 0xff)] ^ t[high >>> 24];
  }
  for (; at < bytes.length; at += 1) {
    value = t[(value ^ bytes[at]) & 0xff] ^ (value >>> 8);
  }
  return ~value >>> 0;
}

// The CRC-32 of bytes (a Uint8Array).
export function crc32_bytes(bytes) {
  return crc32_on(0, bytes);
}

export async function crc32_of(blob) {
  let crc = 0;
  for (let at = 0; at < blob.size; at += ZIP_CHUNK) {
    crc = crc32_on(crc, new Uint8Array(await blob.slice(at, at + ZIP_CHUNK).arrayBuffer()));
  }
  return crc;
}

// Gives the page its turn where the last was TURN_MS ago or more: a loop
// over hundreds of thousands of entries calls it at each, so that the page
// keeps answering clicks and drawing its progress meanwhile.
export class turns {
  constructor() {
    this.last = performance.now();
  }
  async take() {
    if (performance.now() - this.last < TURN_MS) {
      return;
    }
    await new Promise((done) => setTimeout(done, 0));
    this.last = performance.now();
  }
}

// The CRC-32s of ranges of data (a Blob): [{ start, size }], one a range,
// and the bytes of each range read in a span, undefined for one too large
// for a span (whose CRC-32 is read on its own, a span at a time).
// Ranges that lie near one another are read together, a span of up to
// ZIP_CHUNK bytes at a time: one read an entry is what made a zip of many
// small entries slow. Calls progress(done, total) after each span.
export async function crc32s_of_ranges(data, ranges, progress) {
  const crcs = new Array(ranges.length);
  const kept = new Array(ranges.length);
  const order = ranges.map((_, which) => which).sort((a, b) => ranges[a].start - ranges[b].start);
  const turn = new turns();
  let done = 0;
  for (let first = 0; first < order.length;) {
    const from = ranges[order[first]].start;
    let last = first;
    let to = from + ranges[order[first]].size;
    const end_of = (at) => ranges[order[at]].start + ranges[order[at]].size;
    while (last + 1 < order.length && end_of(last + 1) - from <= ZIP_CHUNK) {
      last += 1;
      to = Math.max(to, end_of(last));
    }
    if (last === first && to - from > ZIP_CHUNK) {
      crcs[order[first]] = await crc32_of(data.slice(from, to));
    } else {
      const span = new Uint8Array(await data.slice(from, to).arrayBuffer());
      for (let at = first; at <= last; at += 1) {
        const { start, size } = ranges[order[at]];
        kept[order[at]] = span.subarray(start - from, start - from + size);
        crcs[order[at]] = crc32_bytes(kept[order[at]]);
        await turn.take();
      }
    }
    done += last - first + 1;
    first = last + 1;
    if (progress) {
      progress(done, ranges.length);
    }
  }
  return { crcs, kept };
}

const MAX32 = 0xffffffff;
const UTF8_NAMES = 0x0800;

// The parts of a Blob in order, the bytes given copied into chunks of
// JOINED_PART, each made one Blob when full: a Blob of a part an entry (a
// slice of the data file each) is what made a zip of many entries slow, as
// the browser reads each part on its own when it writes the download. Only
// an entry that was not read (a Blob) stays a part of its own.
// Given a sink (a writable stream of a file), the parts are written into it
// as they are made, in order, one write at a time, and none is kept.
class part_list {
  constructor(sink) {
    this.sink = sink || null;
    this.writing = Promise.resolve();
    this.parts = [];
    this.chunk = new Uint8Array(JOINED_PART);
    this.view = new DataView(this.chunk.buffer);
    this.used = 0;
  }
  // Room for size bytes in the chunk: where they go (this.used), after the
  // chunk was made a Blob where they would not fit in it.
  room(size) {
    if (this.used + size > this.chunk.length) {
      this.flush();
    }
    if (size > this.chunk.length) {
      this.chunk = new Uint8Array(size);
      this.view = new DataView(this.chunk.buffer);
    }
    return this.used;
  }
  push(part) {
    if (!(part instanceof Uint8Array)) {
      this.flush();
      this.keep(part);
    } else if (part.length > JOINED_PART) {
      this.flush();
      this.keep(new Blob([part]));
    } else {
      this.chunk.set(part, this.room(part.length));
      this.used += part.length;
    }
  }
  // A Blob copies the bytes it is made of: the chunk is used again. A few
  // bytes (the headers between two slices) are kept as a copy, not made a
  // Blob each: every Blob made is a call into the browser.
  flush() {
    if (this.used > 0) {
      const bytes = this.chunk.subarray(0, this.used);
      this.keep(this.used < SMALL_PART || this.sink ? bytes.slice() : new Blob([bytes]));
      this.used = 0;
    }
  }
  keep(part) {
    if (this.sink) {
      this.writing = this.writing.then(() => this.sink.write(part));
    } else {
      this.parts.push(part);
    }
  }
  // The Blob of the parts, or with a sink, null once all are written.
  async blob(type) {
    this.flush();
    if (!this.sink) {
      return new Blob(this.parts, { type });
    }
    await this.writing;
    return null;
  }
}

// Little-endian fields written into a part list's chunk, size bytes in all.
class fields {
  constructor(parts, size) {
    this.parts = parts;
    this.at = parts.room(size);
    this.bytes = parts.chunk;
    this.view = parts.view;
    parts.used += size;
  }
  u16(value) { this.view.setUint16(this.at, value, true); this.at += 2; return this; }
  u32(value) { this.view.setUint32(this.at, value >>> 0, true); this.at += 4; return this; }
  u64(value) { this.view.setBigUint64(this.at, BigInt(value), true); this.at += 8; return this; }
  raw(bytes) { this.bytes.set(bytes, this.at); this.at += bytes.length; return this; }
}

// A zip made an entry at a time, as a Blob or into a sink (see part_list),
// so that the bytes read for a batch of
// entries can be let go once added. An entry: {name (bytes, '/' between
// parts), blob or bytes, utf8, crc}: its bytes as a Blob, or as a Uint8Array
// where they were read; utf8 telling whether the name is well-formed UTF-8:
// only such a name is marked as UTF-8 (bit 11), which zip readers hold it
// to; another is stored as its bytes, as zips of other code pages are. crc,
// where given, is the bytes' CRC-32, which is read otherwise.
export class zip_writer {
  constructor(sink) {
    this.parts = new part_list(sink);
    this.central = [];
    this.offset = 0;
  }

  async add({ name, blob, bytes, utf8, crc }) {
    const size = bytes ? bytes.length : blob.size;
    const flags = utf8 ? UTF8_NAMES : 0;
    const checked = crc ?? await crc32_of(blob);
    const big = this.offset >= MAX32 || size >= MAX32;
    const length = 30 + name.length + (big ? 20 : 0);
    const local = new fields(this.parts, length);
    local.u32(0x04034b50).u16(big ? 45 : 20).u16(flags).u16(0).u16(0).u16(0x21)
      .u32(checked).u32(big ? MAX32 : size).u32(big ? MAX32 : size)
      .u16(name.length).u16(big ? 20 : 0).raw(name);
    if (big) {
      local.u16(1).u16(16).u64(size).u64(size);
    }
    this.parts.push(bytes || blob);
    this.central.push({ name, flags, crc: checked, size, offset: this.offset });
    this.offset += length + size;
    await this.parts.writing;
  }

  // The .zip as a Blob (null where written into a sink): the entries, then
  // the central directory, with the page given its turn along the directory
  // (see turns).
  async finish() {
    const parts = this.parts;
    const turn = new turns();
    let offset = this.offset;
    const directory_start = offset;
    for (const entry of this.central) {
      const big = entry.offset >= MAX32 || entry.size >= MAX32;
      const length = 46 + entry.name.length + (big ? 28 : 0);
      const record = new fields(parts, length);
      record.u32(0x02014b50).u16(45).u16(big ? 45 : 20).u16(entry.flags).u16(0).u16(0).u16(0x21)
        .u32(entry.crc).u32(big ? MAX32 : entry.size).u32(big ? MAX32 : entry.size)
        .u16(entry.name.length).u16(big ? 28 : 0).u16(0).u16(0).u16(0).u32(0)
        .u32(big ? MAX32 : entry.offset).raw(entry.name);
      if (big) {
        record.u16(1).u16(24).u64(entry.size).u64(entry.size).u64(entry.offset);
      }
      offset += length;
      await turn.take();
    }
    const directory_size = offset - directory_start;
    const count = this.central.length;
    if (count >= 0xffff || directory_start >= MAX32 || offset >= MAX32) {
      const zip64 = new fields(parts, 56 + 20);
      zip64.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(count).u64(count)
        .u64(directory_size).u64(directory_start);
      zip64.u32(0x07064b50).u32(0).u64(offset).u32(1);
    }
    const end = new fields(parts, 22);
    end.u32(0x06054b50).u16(0).u16(0).u16(Math.min(count, 0xffff)).u16(Math.min(count, 0xffff))
      .u32(Math.min(directory_size, MAX32)).u32(Math.min(directory_start, MAX32)).u16(0);
    return parts.blob('application/zip');
  }
}
