// A .zip of entries, stored (not compressed), made as a Blob of the
// entries' own slices between the headers: nothing of an entry is copied
// but to work out its CRC-32, a chunk at a time. Zip64 records are added
// where offsets or counts pass what the plain ones hold.

const ZIP_CHUNK = 8 << 20;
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

// entries: [{name (bytes, '/' between parts), blob, utf8}], utf8 telling
// whether the name is well-formed UTF-8: only such a name is marked as UTF-8
// (bit 11), which zip readers hold it to; another is stored as its bytes, as
// zips of other code pages are. Calls progress(done, total) as it goes.
// Returns the .zip as a Blob.
export async function make_zip(entries, progress) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (let which = 0; which < entries.length; which += 1) {
    const { name, blob, utf8 } = entries[which];
    const flags = utf8 ? UTF8_NAMES : 0;
    const crc = await crc32_of(blob);
    const big = offset >= MAX32 || blob.size >= MAX32;
    const local = new fields(30 + name.length + (big ? 20 : 0));
    local.u32(0x04034b50).u16(big ? 45 : 20).u16(flags).u16(0).u16(0).u16(0x21)
      .u32(crc).u32(big ? MAX32 : blob.size).u32(big ? MAX32 : blob.size)
      .u16(name.length).u16(big ? 20 : 0).raw(name);
    if (big) {
      local.u16(1).u16(16).u64(blob.size).u64(blob.size);
    }
    parts.push(local.bytes, blob);
    central.push({ name, flags, crc, size: blob.size, offset });
    offset += local.bytes.length + blob.size;
    if (progress) {
      progress(which + 1, entries.length);
    }
  }
  const directory_start = offset;
  for (const entry of central) {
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
  const count = central.length;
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
  return new Blob(parts, { type: 'application/zip' });
}
