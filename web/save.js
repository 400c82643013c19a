// A save: the new index from the core's plan, and the new data file as a
// Blob of slices of the original and of the user's files, in the order the
// core laid them out. Nothing of the data file is copied into memory; only a
// replacement of a record's own size is read, to tell whether it changed.

const COMPARE_CHUNK = 8 << 20;
const ZERO_BLOCK = 1 << 20;

// size zero bytes, as Blobs that share one block.
function zeros(size) {
  const block = new Blob([new Uint8Array(Math.min(size, ZERO_BLOCK))]);
  const parts = [];
  for (let left = size; left > 0; left -= ZERO_BLOCK) {
    parts.push(left >= ZERO_BLOCK ? block : block.slice(0, left));
  }
  return parts;
}

// Whether file holds other bytes than those of the record's range that the
// data file holds (all of them but where the record runs past its end), as
// archive_pack compares them.
async function differs(core, file, data, record) {
  const held = core.held_size(record.index);
  if (file.size !== held) {
    return true;
  }
  for (let at = 0; at < held; at += COMPARE_CHUNK) {
    const end = Math.min(at + COMPARE_CHUNK, held);
    const [mine, theirs] = await Promise.all([
      file.slice(at, end).arrayBuffer(),
      data.slice(record.start + at, record.start + end).arrayBuffer(),
    ]);
    const a = new Uint8Array(mine);
    const b = new Uint8Array(theirs);
    for (let which = 0; which < a.length; which += 1) {
      if (a[which] !== b[which]) {
        return true;
      }
    }
  }
  return false;
}

// edits: { replaced: Map(record -> File), deleted: Set(record), added:
// Map(key -> { name (bytes), file }) }. Returns { index: Uint8Array, data:
// Blob, notes: what archive_pack would warn of, or '' } or { error }.
export async function make_save(core, data, records, edits) {
  const files = [];
  const replaced = [];
  for (const [record, file] of edits.replaced) {
    if (edits.deleted.has(record)) {
      continue;
    }
    replaced.push({
      record,
      slot: files.push(file) - 1,
      size: file.size,
      changed: await differs(core, file, data, records[record]),
    });
  }
  const added = [];
  for (const { name, file } of edits.added.values()) {
    added.push({ name, slot: files.push(file) - 1, size: file.size });
  }
  const plan = core.plan_save(replaced, [...edits.deleted], added);
  if (plan.error) {
    return { error: plan.error };
  }
  const parts = plan.pieces.flatMap((piece) => {
    if (piece.kind === 'original') {
      return [data.slice(piece.offset, piece.offset + piece.size)];
    }
    if (piece.kind === 'zeros') {
      return zeros(piece.size);
    }
    return [files[piece.slot]];
  });
  return { index: plan.index, data: new Blob(parts), notes: plan.notes };
}
