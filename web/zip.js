// A .zip of entries, stored (not compressed), made as a Blob of the
// entries' own slices between the headers: nothing of an entry is copied
// but to work out its CRC-32, a chunk at a time. Zip64 records are added
// where offsets or counts pass what the plain ones hold.

const ZIP_CHUNK = 8 << 20;
const PROGRESS_EVERY = 1000;
const JOINED_PART = 4 << 20;
// An entry up to this size is kept as the bytes its CRC-32 was read from, as
// long as the caller's budget lasts: a Blob slice an entry is what made a zip
// of many small entries slow, and bytes kept are held in memory by the zip's
// Blob, where a slice of the data file is read from disk only when written.
const KEPT_ENTRY = 64 << 10;
const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let byte = 0; byte < 256; byte += 1) {
    let crc = byte;
    for (let bit = 0; bit < 8; bit += 1) {
      crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
    }
    table[byte] = crc >>> 0;
  }
  return table;
})();

// The CRC-32 of bytes (a Uint8Array).
export function crc32_bytes(bytes) {
  let crc = 0xffffffff;
  for (let which = 0; which < bytes.length; which += 1) {
    crc = CRC_TABLE[(crc ^ bytes[which]) & 0xff] ^ (crc >>> 8);
  }
  return (crc ^ 0xffffffff) >>> 0;
}

export async function crc32_of(blob) {
  let crc = 0xffffffff;
  for (let at = 0; at < blob.size; at += ZIP_CHUNK) {
    const bytes = new Uint8Array(await blob.slice(at, at + ZIP_CHUNK).arrayBuffer());
    for (let which = 0; which < bytes.length; which += 1) {
      crc = CRC_TABLE[(crc ^ bytes[which]) & 0xff] ^ (crc >>> 8);
    }
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// The CRC-32s of ranges of data (a Blob): [{ start, size }], one a range,
// and the bytes of the small ones (see KEPT_ENTRY) while budget.left bytes
// last, undefined for others.
// Ranges that lie near one another are read together, a span of up to
// ZIP_CHUNK bytes at a time: one read an entry is what made a zip of many
// small entries slow. Calls progress(done, total) after each span.
export async function crc32s_of_ranges(data, ranges, budget, progress) {
  const crcs = new Array(ranges.length);
  const kept = new Array(ranges.length);
  const order = ranges.map((_, which) => which).sort((a, b) => ranges[a].start - ranges[b].start);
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
        const bytes = span.subarray(start - from, start - from + size);
        crcs[order[at]] = crc32_bytes(bytes);
        if (size <= KEPT_ENTRY && size <= budget.left) {
          kept[order[at]] = bytes;
          budget.left -= size;
        }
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

// Little-endian fields into a byte array.
class fields {
  constructor(size) {
    this.bytes = new Uint8Array(size);
    this.view = new DataView(this.bytes.buffer);
    this.at = 0;
  }
  u16(value) { this.view.setUint16(this.at, value, true); this.at += 2; return this; }
  u32(value) { this.view.setUint32(this.at, value >>> 0, true); this.at += 4; return this; }
  u64(value) { this.view.setBigUint64(this.at, BigInt(value), true); this.at += 8; return this; }
  raw(bytes) { this.bytes.set(bytes, this.at); this.at += bytes.length; return this; }
}

const MAX32 = 0xffffffff;
const UTF8_NAMES = 0x0800;

// The parts of a Blob in order: runs of small byte arrays are joined into
// one Blob each, as a Blob of hundreds of thousands of parts is slow to make.
class part_list {
  constructor() {
    this.parts = [];
    this.pending = [];
    this.pending_size = 0;
  }
  push(part) {
    if (part instanceof Uint8Array) {
      this.pending.push(part);
      this.pending_size += part.length;
      if (this.pending_size >= JOINED_PART) {
        this.flush();
      }
      return;
    }
    this.flush();
    this.parts.push(part);
  }
  flush() {
    if (this.pending.length > 0) {
      this.parts.push(new Blob(this.pending));
      this.pending = [];
      this.pending_size = 0;
    }
  }
  blob(type) {
    this.flush();
    return new Blob(this.parts, { type });
  }
}

// entries: [{name (bytes, '/' between parts), blob or bytes, utf8, crc}]:
// an entry's bytes as a Blob, or as a Uint8Array where they were read. utf8
// telling whether the name is well-formed UTF-8: only such a name is marked
// as UTF-8 (bit 11), which zip readers hold it to; another is stored as its
// bytes, as zips of other code pages are. crc, where given, is the blob's
// CRC-32, which is read otherwise. Calls progress(done, total) as it goes.
// Returns the .zip as a Blob.
export async function make_zip(entries, progress) {
  const zip = new zip_writer();
  for (let which = 0; which < entries.length; which += 1) {
    await zip.add(entries[which]);
    if (progress && (which % PROGRESS_EVERY === 0 || which + 1 === entries.length)) {
      progress(which + 1, entries.length);
    }
  }
  return zip.finish();
}

// A zip made an entry at a time (see make_zip for an entry's fields), so
// that the bytes read for a batch of entries can be let go once added.
export class zip_writer {
  constructor() {
    this.parts = new part_list();
    this.central = [];
    this.offset = 0;
  }

  async add({ name, blob, bytes, utf8, crc }) {
    const size = bytes ? bytes.length : blob.size;
    const flags = utf8 ? UTF8_NAMES : 0;
    const checked = crc ?? await crc32_of(blob);
    const big = this.offset >= MAX32 || size >= MAX32;
    const local = new fields(30 + name.length + (big ? 20 : 0));
    local.u32(0x04034b50).u16(big ? 45 : 20).u16(flags).u16(0).u16(0).u16(0x21)
      .u32(checked).u32(big ? MAX32 : size).u32(big ? MAX32 : size)
      .u16(name.length).u16(big ? 20 : 0).raw(name);
    if (big) {
      local.u16(1).u16(16).u64(size).u64(size);
    }
    this.parts.push(local.bytes);
    this.parts.push(bytes || blob);
    this.central.push({ name, flags, crc: checked, size, offset: this.offset });
    this.offset += local.bytes.length + size;
  }

  // The .zip as a Blob: the entries, then the central directory.
  finish() {
    const parts = this.parts;
    let offset = this.offset;
    const directory_start = offset;
    for (const entry of this.central) {
      const big = entry.offset >= MAX32 || entry.size >= MAX32;
      const record = new fields(46 + entry.name.length + (big ? 28 : 0));
      record.u32(0x02014b50).u16(45).u16(big ? 45 : 20).u16(entry.flags).u16(0).u16(0).u16(0x21)
        .u32(entry.crc).u32(big ? MAX32 : entry.size).u32(big ? MAX32 : entry.size)
        .u16(entry.name.length).u16(big ? 28 : 0).u16(0).u16(0).u16(0).u32(0)
        .u32(big ? MAX32 : entry.offset).raw(entry.name);
      if (big) {
        record.u16(1).u16(24).u64(entry.size).u64(entry.size).u64(entry.offset);
      }
      parts.push(record.bytes);
      offset += record.bytes.length;
    }
    const directory_size = offset - directory_start;
    const count = this.central.length;
    if (count >= 0xffff || directory_start >= MAX32 || offset >= MAX32) {
      const zip64 = new fields(56 + 20);
      zip64.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(count).u64(count)
        .u64(directory_size).u64(directory_start);
      zip64.u32(0x07064b50).u32(0).u64(offset).u32(1);
      parts.push(zip64.bytes);
    }
    const end = new fields(22);
    end.u32(0x06054b50).u16(0).u16(0).u16(Math.min(count, 0xffff)).u16(Math.min(count, 0xffff))
      .u32(Math.min(directory_size, MAX32)).u32(Math.min(directory_start, MAX32)).u16(0);
    parts.push(end.bytes);
    return parts.blob('application/zip');
  }
}
