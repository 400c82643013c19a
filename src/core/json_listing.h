// The listing as JSON Lines, for scripts: one object per entry on a line of
// its own, through the same buffer as the listing lines:
//   {"id":7,"name":"sfx/a.wav","start":4096,"size":1234,"reserved":0,"type":"wav",
//    "duration":1.5,"rate":44100,"channels":2}
// The duration (seconds), rate and channels come only where the sound's
// headers give them.
// Numbers are the record's words as unsigned values. A name that is valid
// UTF-8 is a JSON string of it. Any other name is shown with its bytes that
// are not escaped as \xNN (a backslash, an x, two hex digits), and its bytes
// are given whole as "name_hex", two lower-case hex digits a byte: a script
// takes the name from "name_hex" whenever it is there.
#pragma once

#include "index_record.h"
#include "sound_facts.h"

// facts may be null: an entry whose headers said nothing.
void output_json_entry(const index_record &record, const char *name, const char *type,
                       const sound_facts *facts);
