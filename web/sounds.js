// Each record's type and sound facts (rate, channels, duration), read from
// its first bytes when first wanted: for the rows in view, and for every
// record when the table is sorted by one of them. A read of a slice of a
// File costs about a millisecond whatever its size, so the bytes of records
// close together are read as one span; a small entry is read whole, so
// that the second stretch its facts may need (an Ogg stream's last page)
// comes with its head; a larger one gets a further pass for each stretch the
// core asks for (the rest of the entry, up to 16 MiB, where its readers walk
// on: an MP3 with no frame count, an Ogg chain). The data file is never read
// whole for it unless every record's facts are wanted.

const SPAN = 4 << 20;
const GAP = 64 << 10;
const SMALL_ENTRY = 64 << 10;

// What waits to be read for the pair that is open, and whether a read is
// under way; closed once another pair is opened.
export function new_type_queue() {
  return { waiting: [], reading: false, every: false, closed: false };
}

function no_facts(record) {
  record.rate = 0;
  record.channels = 0;
  record.duration = -1;
  record.duration_text = '';
}

// Records with no bytes to read are of no type; the others are read later.
export function mark_untyped(records, data) {
  for (const record of records) {
    record.type = record.size > 0 && record.start < data.size ? '' : 'unknown';
    no_facts(record);
  }
}

// Adds the records of which_list whose type is not read yet to the queue;
// whether any was added. (One at a time: a list as long as the index would
// pass the most arguments a call takes.)
export function queue_types(queue, records, which_list) {
  let added = false;
  for (const which of which_list) {
    if (records[which].type === '') {
      queue.waiting.push(which);
      added = true;
    }
  }
  return added;
}

// Groups ranges ({ start, end }, sorted by start) into spans of the data
// file that are read at once: [{ first, end, members }].
function spans_of(ranges) {
  const spans = [];
  for (const range of ranges) {
    const last = spans[spans.length - 1];
    if (last && range.start - last.end <= GAP && range.end - last.first <= SPAN) {
      last.end = Math.max(last.end, range.end);
      last.members.push(range);
    } else {
      spans.push({ first: range.start, end: range.end, members: [range] });
    }
  }
  return spans;
}

function take_facts(record, facts) {
  if (facts) {
    Object.assign(record, facts);
  }
}

// The stretch of the data file a result left pending, with the entry's head.
function pending_range(record, result, data) {
  const start = record.start + result.pending.offset;
  return { record, start, end: Math.min(start + result.pending.count, data.size),
           offset: result.pending.offset, head: result.head };
}

// The first pass over records: their heads, or small ones whole. Gives back
// what a second pass must read.
async function read_heads(queue, core, order, data) {
  const ranges = order.map((record) => {
    const wanted = record.size <= SMALL_ENTRY ? record.size : core.head_bytes;
    return { record, start: record.start, end: Math.min(record.start + wanted, data.size),
             whole: wanted === record.size };
  });
  const pending = [];
  for (const span of spans_of(ranges)) {
    const bytes = new Uint8Array(await data.slice(span.first, span.end).arrayBuffer());
    if (queue.closed) {
      return [];
    }
    const items = span.members.map((range) => ({
      from: range.start - span.first, count: range.end - range.start, size: range.record.size,
      whole: range.whole,
    }));
    core.read_sounds(bytes, items).forEach((result, at) => {
      const { record } = span.members[at];
      record.type = result.type;
      take_facts(record, result.facts);
      if (result.pending) {
        pending.push(pending_range(record, result, data));
      }
    });
  }
  return pending;
}

// A further pass: the stretches the last pass asked for, by span too. Gives
// back what the readers still want (the rest of an entry whose end was
// another Ogg stream's, say).
async function read_pending_stretches(queue, core, pending, data) {
  pending.sort((a, b) => a.start - b.start);
  const still = [];
  for (const span of spans_of(pending.filter((range) => range.end > range.start))) {
    const bytes = new Uint8Array(await data.slice(span.first, span.end).arrayBuffer());
    if (queue.closed) {
      return [];
    }
    const items = span.members.map((range) => ({
      from: range.start - span.first, count: range.end - range.start, offset: range.offset,
      size: range.record.size, head: range.head,
    }));
    core.read_sounds(bytes, items).forEach((result, at) => {
      const { record } = span.members[at];
      record.type = result.type;
      take_facts(record, result.facts);
      if (result.pending) {
        still.push(pending_range(record, result, data));
      }
    });
  }
  return still;
}

// Reads the types and facts of the queue from data; stops once the queue
// is closed: another pair was opened meanwhile.
export async function read_queued_types(queue, core, records, data) {
  while (queue.waiting.length > 0 && !queue.closed) {
    const order = [...new Set(queue.waiting)].map((which) => records[which])
      .filter((record) => record.type === '').sort((a, b) => a.start - b.start);
    queue.waiting = [];
    let pending = await read_heads(queue, core, order, data);
    while (pending.length > 0) {
      pending = await read_pending_stretches(queue, core, pending, data);
    }
  }
}

// The type and facts of a file the user gave (one that replaces an entry):
// { type, facts }, from its head and the second stretch it may ask for.
export async function read_file_sound(core, file) {
  const wanted = file.size <= SMALL_ENTRY ? file.size : core.head_bytes;
  const head = new Uint8Array(await file.slice(0, wanted).arrayBuffer());
  let [result] = core.read_sounds(head, [{ from: 0, count: head.length, size: file.size,
                                           whole: wanted === file.size }]);
  while (result.pending) {
    const { offset, count } = result.pending;
    const more = new Uint8Array(await file.slice(offset, offset + count).arrayBuffer());
    [result] = core.read_sounds(more, [{ from: 0, count: more.length, offset, size: file.size,
                                         head: result.head }]);
  }
  return result;
}
