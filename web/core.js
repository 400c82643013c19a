// The archive's core, compiled to WebAssembly: loaded from its bytes, with
// the few system imports the C library asks for answered here (there is no
// file, clock or environment to give it), and wrapped in plain functions.

const WASI_ERRNO_NOSYS = 52;
const ROW_WORDS = 8;

// Every WASI call the C library may link: none is ever needed by the
// exports, so each says "not supported"; proc_exit ends the call.
function system_imports() {
  const nothing = () => WASI_ERRNO_NOSYS;
  return new Proxy({}, {
    get(_, name) {
      if (name === 'proc_exit') {
        return (code) => { throw new Error('the core exited with status ' + code); };
      }
      return nothing;
    },
  });
}

export async function load_core(module_bytes) {
  const { instance } = await WebAssembly.instantiate(module_bytes, {
    wasi_snapshot_preview1: system_imports(),
  });
  const core = instance.exports;
  if (core._initialize) {
    core._initialize();
  }
  return make_wrapper(core);
}

function make_wrapper(core) {
  const encoder = new TextEncoder();
  const bytes = () => new Uint8Array(core.memory.buffer);

  // Copies bytes (a Uint8Array) into the core's memory; the caller frees it.
  function put(data) {
    const at = core.web_alloc(data.length);
    bytes().set(data, at);
    return at;
  }

  // A zero-terminated string of the core's memory, as its bytes.
  function bytes_at(at) {
    const memory = bytes();
    let end = at;
    while (memory[end] !== 0) {
      end += 1;
    }
    return memory.slice(at, end);
  }

  function text_at(at) {
    return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes_at(at));
  }

  // Calls fn with text as a zero-terminated string in the core's memory.
  function with_string(text, fn) {
    const data = typeof text === 'string' ? encoder.encode(text) : text;
    const terminated = new Uint8Array(data.length + 1);
    terminated.set(data);
    const at = put(terminated);
    try {
      return fn(at);
    } finally {
      core.web_free(at);
    }
  }

  // The type and facts web_sound_facts read, for the head and one more
  // stretch (at offset of the entry) at those places of the core's memory;
  // facts null where the headers gave none, and pending the stretch the
  // readers still want, if any.
  function facts_at(head_at, head_count, offset, more_at, more_count, size) {
    const known = core.web_sound_facts(head_at, head_count, offset, more_at, more_count,
                                       size) === 1;
    const type = text_at(core.web_facts_type());
    const [wanted_offset, wanted_count] = new Float64Array(core.memory.buffer,
                                                           core.web_facts_wanted(), 2);
    const pending = wanted_count > 0 ? { offset: wanted_offset, count: wanted_count } : null;
    if (!known) {
      return { type, facts: null, pending };
    }
    const numbers = new Float64Array(core.memory.buffer, core.web_facts(), 3);
    return { type, pending, facts: { rate: numbers[0], channels: numbers[1], duration: numbers[2],
                                     duration_text: text_at(core.web_facts_duration()) } };
  }

  // The type and facts of an entry whose first item.count bytes (all it
  // has, when item.whole) lie at item.from of the span at span_at; where a
  // second stretch lies beyond them, pending says which, and head keeps the
  // head for the read that finishes it.
  function first_pass(span, span_at, item, head_bytes, type_bytes) {
    const head_at = span_at + item.from;
    const head_count = Math.min(item.count, head_bytes);
    if (item.whole) {
      // All the data file holds of the entry: nothing more to want.
      return { ...facts_at(head_at, head_count, 0, head_at, item.count, item.size), pending: null };
    }
    // The readers may grow the core's memory: its buffer is taken after.
    const asked_at = core.web_sound_second_read(head_at, head_count, item.size);
    const [offset, count] = new Float64Array(core.memory.buffer, asked_at, 2);
    if (count === 0) {
      return facts_at(head_at, head_count, 0, 0, 0, item.size);
    }
    const type = text_at(core.web_sound_type(head_at, Math.min(head_count, type_bytes)));
    return { type, facts: null, pending: { offset, count },
             head: span.slice(item.from, item.from + head_count) };
  }

  // One flag a record from an export that marks the records text picks
  // (web_filter, web_search), and how many it picked.
  function flags_of(marks, text, count) {
    const picks = core.web_alloc(Math.max(count, 1));
    const found = with_string(text, (at) => marks(at, picks));
    const flags = bytes().slice(picks, picks + count);
    core.web_free(picks);
    return { found, flags };
  }

  // The bytes at at, count of them, as text; here as in text_at a byte order
  // mark at the start is a character of the text, not dropped.
  function text_of(at, count) {
    return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes().subarray(at, at + count));
  }

  return {
    // The pair's file names, as the tools know them.
    index_name: text_at(core.web_pair_name(0)),
    data_name: text_at(core.web_pair_name(1)),
    // What archive_unpack -t says of a record that runs past the data's end.
    past_the_end_text: text_at(core.web_past_the_end_text()),
    // How many of an entry's first bytes sound_type looks at.
    type_bytes: core.web_sound_type_bytes(),

    // How many of an entry's first bytes the facts are read from.
    head_bytes: core.web_sound_head_bytes(),

    // The types and facts of entries read from the data file into span (a
    // Uint8Array): each item { from, count, size, whole } places an entry's
    // first bytes in it (first_pass), or { from, count, offset, size, head }
    // a further stretch (at offset of the entry), after a pass left it
    // pending. One result an item: { type, facts, pending, head }, facts
    // null where not known, pending the stretch still wanted.
    read_sounds(span, items) {
      const span_at = put(span.length > 0 ? span : new Uint8Array(1));
      try {
        return items.map((item) => {
          if (!item.head) {
            return first_pass(span, span_at, item, this.head_bytes, this.type_bytes);
          }
          const head_at = put(item.head.length > 0 ? item.head : new Uint8Array(1));
          const read = facts_at(head_at, item.head.length, item.offset, span_at + item.from,
                                item.count, item.size);
          core.web_free(head_at);
          return { ...read, head: item.head };
        });
      } finally {
        core.web_free(span_at);
      }
    },

    // One flag a record: whether the search box's text finds it (a word
    // anywhere in the name, whatever its case, or a pattern).
    search(text, count) {
      return flags_of(core.web_search, text, count);
    },

    // Reads the index (a Uint8Array) for a data file of data_size bytes:
    // the records, as objects, what is wrong with the index, if anything,
    // and whether it is damaged, so that a save would lose entries.
    open(index, data_size) {
      const at = put(index.length > 0 ? index : new Uint8Array(1));
      const count = core.web_open(at, index.length, data_size);
      core.web_free(at);
      const names = text_of(core.web_shown_names(), core.web_shown_names_size()).split('\0');
      const words = new Uint32Array(core.memory.buffer, core.web_rows(), count * ROW_WORDS);
      const records = new Array(count);
      for (let which = 0; which < count; which += 1) {
        const word = which * ROW_WORDS;
        records[which] = {
          index: which,
          id: words[word],
          start: words[word + 1],
          size: words[word + 2],
          reserved: words[word + 3],
          name: names[which],
          problems: words[word + 6],
          past_the_end: words[word + 7],
          problem: '',
          type: '',
        };
      }
      for (const record of records) {
        if (record.problems !== 0) {
          record.problem = text_at(core.web_problem_text(record.index));
        }
      }
      return { records, damage: text_at(core.web_damage_text()), damaged: core.web_damaged() === 1 };
    },

    // A record's name as archive_unpack writes it, as bytes.
    stored_name(which) {
      return bytes_at(core.web_stored_name(which));
    },

    // Why the page does not write the record's file: where is 'posix' or
    // 'windows' (the system it runs on) or 'zip'; empty when it writes it.
    refusal(which, where) {
      return text_at(core.web_refusal(which, { posix: 0, windows: 1, zip: 2 }[where]));
    },

    // Why the page does not download the record's file alone, on Windows or
    // not: a name refused there, or one whose last part is named like the
    // pair; empty when it downloads it.
    download_refusal(which, windows) {
      return text_at(core.web_download_refusal(which, windows ? 1 : 0));
    },

    // How many bytes of the record's range the data file holds: what a file
    // must hold, and only that, to leave the record as it is.
    held_size(which) {
      return core.web_held_size(which);
    },

    // Any name (bytes) as the page shows it.
    shown_text(name) {
      return with_string(name, (text) => text_at(core.web_shown_text(text)));
    },

    // A path the browser gave (text) as its stored name's bytes, '/' between
    // its parts, as archive_pack reads a walked path on Windows or not.
    slashed_path(path, windows) {
      return with_string(path, (text) => bytes_at(core.web_slashed_path(text, windows ? 1 : 0)));
    },

    is_utf8(name) {
      return with_string(name, (text) => core.web_is_utf8(text)) === 1;
    },

    sound_type(first_bytes) {
      const at = put(first_bytes.length > 0 ? first_bytes : new Uint8Array(1));
      const type = text_at(core.web_sound_type(at, first_bytes.length));
      core.web_free(at);
      return type;
    },

    // One flag a record: whether pattern picks it.
    filter(pattern, count) {
      return flags_of(core.web_filter, pattern, count);
    },

    // Why a file may not be added under name, or empty when it may.
    add_refusal(name, windows) {
      return text_at(with_string(name, (text) => core.web_add_refusal(text, windows ? 1 : 0)));
    },

    // Why a picked file of that name (text) is not written: named like the
    // pair; '' where it may be.
    file_name_refusal(name) {
      return text_at(with_string(name, (text) => core.web_file_name_refusal(text)));
    },

    record_of_file(name, windows) {
      return with_string(name, (text) => core.web_record_of_file(text, windows ? 1 : 0));
    },

    // Plans a save: replaced is [{record, slot, size, changed}], deleted
    // record numbers, added [{name, slot, size}]. Returns the new index's
    // bytes, the data file's pieces and what archive_pack would warn of
    // them ('' or a line), or the error.
    plan_save(replaced, deleted, added) {
      core.web_save_reset();
      for (const file of replaced) {
        core.web_save_replace(file.record, file.slot, file.size, file.changed ? 1 : 0);
      }
      for (const which of deleted) {
        core.web_save_delete(which);
      }
      for (const file of added) {
        with_string(file.name, (text) => core.web_save_add(text, file.slot, file.size));
      }
      const count = core.web_save_plan();
      if (count < 0) {
        return { error: text_at(core.web_save_error()) };
      }
      const index = bytes().slice(core.web_save_index(),
                                  core.web_save_index() + core.web_save_index_size());
      const numbers = new Float64Array(core.memory.buffer, core.web_save_pieces(), count * 4);
      const pieces = [];
      for (let piece = 0; piece < count; piece += 1) {
        pieces.push({
          kind: ['original', 'zeros', 'file'][numbers[piece * 4]],
          slot: numbers[piece * 4 + 1],
          offset: numbers[piece * 4 + 2],
          size: numbers[piece * 4 + 3],
        });
      }
      return { index, pieces, notes: text_at(core.web_save_notes()) };
    },
  };
}
