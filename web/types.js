// Each record's type, from its first bytes, read when it is first wanted:
// for the rows in view, and for every record when the table is sorted by
// type. A read of a slice of a File costs about a millisecond whatever its
// size, so the starts of records close together are read as one span; the
// data file is never read whole for it unless every type is wanted.

const TYPE_SPAN = 4 << 20;
const TYPE_GAP = 64 << 10;

// What waits to be read for the pair that is open, and whether a read is
// under way; closed once another pair is opened.
export function new_type_queue() {
  return { waiting: [], reading: false, every: false, closed: false };
}

// Records with no bytes to read are of no type; the others are read later.
export function mark_untyped(records, data) {
  for (const record of records) {
    record.type = record.size > 0 && record.start < data.size ? '' : 'unknown';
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

// The last record of the span that starts at at: the records, in order of
// their starts, whose first bytes lie close enough together to be read at once.
function span_end(order, at) {
  let last = at;
  while (last + 1 < order.length && order[last + 1].start - order[last].start <= TYPE_GAP &&
         order[last + 1].start - order[at].start < TYPE_SPAN) {
    last += 1;
  }
  return last;
}

// Reads the types of the queue, a span at a time, from data; stops once the
// queue is closed: another pair was opened meanwhile.
export async function read_queued_types(queue, core, records, data) {
  while (queue.waiting.length > 0) {
    const order = [...new Set(queue.waiting)].map((which) => records[which])
      .filter((record) => record.type === '').sort((a, b) => a.start - b.start);
    queue.waiting = [];
    for (let at = 0; at < order.length;) {
      const last = span_end(order, at);
      const first = order[at].start;
      const end = Math.min(order[last].start + core.type_bytes, data.size);
      const bytes = new Uint8Array(await data.slice(first, end).arrayBuffer());
      if (queue.closed) {
        return;
      }
      for (let which = at; which <= last; which += 1) {
        const record = order[which];
        const from = record.start - first;
        const count = Math.min(core.type_bytes, record.size, data.size - record.start);
        record.type = core.sound_type(bytes.subarray(from, from + count));
      }
      at = last + 1;
    }
  }
}
