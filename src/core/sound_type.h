// What an entry's first bytes say it is, from the sound formats these
// archives carry. Only the first SOUND_TYPE_BYTES bytes are looked at.
#pragma once

#include <cstddef>

constexpr std::size_t SOUND_TYPE_BYTES = 64;

// "wav" (RIFF/WAVE), "ogg", "opus" (an Ogg stream whose first packet is
// OpusHead), "flac" (also behind an ID3 tag that ends in the bytes looked
// at), "mp3" (an ID3 tag or an MPEG audio frame
// header), "aiff" (AIFF and AIFF-C), or "unknown"; from the first count bytes
// of an entry.
const char *sound_type(const unsigned char *bytes, std::size_t count);
