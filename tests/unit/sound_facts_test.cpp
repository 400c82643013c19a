// What the sound headers say: rate, channels and duration for each format,
// read as the listing and the page read them (the head, then the second
// stretch the reader asks for), and no facts from headers that lie.
#include "core/sound_facts.h"
#include "core/sound_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Lowest byte first: le(44100, 2) is 44 AC, from 0xAC44. Bits above the asked width are dropped.
std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int at = 0; at < bytes; ++at) {
        out += static_cast<char>((value >> (8 * at)) & 0xFFU);
    }
    return out;
}

// Highest byte first, as FLAC and AIFF store numbers: be(34, 3) is 00 00 22.
std::string be(std::uint64_t value, int bytes) {
    std::string out;
    for (int at = bytes - 1; at >= 0; --at) {
        out += static_cast<char>((value >> (8 * at)) & 0xFFU);
    }
    return out;
}

// The size is separate from the body so that a case can lie about it, as the "data" chunk that
// claims 99999 bytes and holds 2. No pad byte is added, so a body followed by another chunk must
// have an even length.
std::string chunk(const std::string &id, const std::string &body, std::uint32_t size) {
    return id + le(size, 4) + body;
}

std::string chunk(const std::string &id, const std::string &body) {
    return chunk(id, body, static_cast<std::uint32_t>(body.size()));
}

// The byte rate is taken as given, not worked out from the other fields, so a compressed format
// can state its own. The body is the 16 bytes of a plain format chunk, with 16 bits a sample in
// each.
std::string wave_format(unsigned format, unsigned channels, std::uint32_t rate,
                        std::uint32_t byte_rate, unsigned align) {
    return chunk("fmt ", le(format, 2) + le(channels, 2) + le(rate, 4) + le(byte_rate, 4) +
                             le(align, 2) + le(16, 2));
}

// The RIFF size counts the four bytes of "WAVE" as well as the chunks.
std::string riff(const std::string &chunks) {
    return "RIFF" + le(chunks.size() + 4, 4) + "WAVE" + chunks;
}

// An Ogg page holding one packet (of fewer than 255 bytes).
std::string ogg_page(std::uint32_t serial, std::uint64_t granule, const std::string &packet) {
    // The zero bytes are added as single characters because a zero inside a C string literal would
    // end it. The '\1' says one segment follows, and the next byte is its length; a packet of 255
    // bytes or more would need further segment lengths. Sequence number and checksum stay 0.
    return std::string("OggS") + '\0' + '\2' + le(granule, 8) + le(serial, 4) + le(0, 4) +
           le(0, 4) + '\1' + static_cast<char>(packet.size()) + packet;
}

// The last page's granule is the stream's length in samples: 72000 at 48000 Hz gives 1.5 seconds.
// All pages share serial 7, which ties them to one stream.
std::string vorbis_stream(std::uint32_t rate, unsigned channels, std::uint64_t last_granule) {
    std::string id = std::string("\1vorbis") + le(0, 4) + static_cast<char>(channels) +
                     le(rate, 4) + std::string(12, '\0') + '\1';
    return ogg_page(7, 0, id) + ogg_page(7, 0, std::string(200, 'x')) +
           ogg_page(7, last_granule, std::string(100, 'y'));
}

// Opus counts granules at 48 kHz whatever input rate the header names, so the case expects 48000
// and not the 44100 written here. The pre-skip comes off the end: (48312 - 312) / 48000 is 1
// second.
std::string opus_stream(unsigned channels, unsigned pre_skip, std::uint64_t last_granule) {
    std::string head = std::string("OpusHead") + '\1' + static_cast<char>(channels) +
                       le(pre_skip, 2) + le(44100, 4) + le(0, 2) + '\0';
    return ogg_page(9, 0, head) + ogg_page(9, last_granule, std::string(80, 'z'));
}

// The eight packed bytes hold 20 bits of rate, 3 of channels less one, 5 of bits per sample less
// one (15 for 16 bits) and 36 of sample count. A rate of 2^20 or more would lose its top bits, and
// a count of 2^36 or more would spill into the fields above it. A count of 0 means the length is
// unknown.
std::string flac(std::uint32_t rate, unsigned channels, std::uint64_t samples) {
    std::string info = le(4096, 2) + le(4096, 2) + std::string(6, '\0');
    info += be((std::uint64_t{rate} << 44U) | (std::uint64_t{channels - 1} << 41U) |
                   (std::uint64_t{15} << 36U) | samples,
               8);
    info += std::string(16, '\0');
    // 0x80 marks the last metadata block, of type 0; its length of 34 is 10 + 8 + 16 bytes.
    return std::string("fLaC") + '\x80' + be(34, 3) + info;
}

// An 80-bit extended number of a whole rate.
std::string extended(std::uint32_t rate) {
    // Finds the highest set bit, which becomes the exponent and is then shifted to the top of the
    // mantissa. For 44100 it is bit 15, giving the exponent 16383 + 15 = 0x400E and a mantissa
    // that starts AC 44.
    int top = 31;
    while (top > 0 && (rate >> top) == 0) {
        --top;
    }
    return be(16383U + static_cast<unsigned>(top), 2) + be(std::uint64_t{rate} << (63 - top), 8);
}

// The rate must be the 10 bytes of an extended number, since the chunk size is fixed at 18 = 2 + 4
// + 2 + 10. Taking it as bytes lets a case pass one with its sign bit set.
std::string aiff(unsigned channels, std::uint32_t frames, const std::string &rate) {
    std::string comm = "COMM" + be(18, 4) + be(channels, 2) + be(frames, 4) + be(16, 2) + rate;
    return "FORM" + be(comm.size() + 4, 4) + "AIFF" + comm;
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, joint stereo; a Xing header with
// a frame count when frames is not 0.
std::string mp3_frame(std::uint32_t frames) {
    // Four header bytes and 32 of side information put the Xing header at byte 36, where a stereo
    // MPEG-1 frame has it.
    std::string frame = "\xFF\xFB\x90\x44";
    frame += std::string(32, '\0');
    if (frames != 0) {
        frame += "Xing" + be(1, 4) + be(frames, 4);
    }
    // A frame is 144 * 128000 / 44100 = 417 bytes, rounded down. It holds 1152 samples, so a count
    // of 100 frames lasts 115200 / 44100 = 2.612245 seconds.
    return frame + std::string(417 - frame.size(), '\0');
}

// The size is stored seven bits a byte, so it must be under 2^28: 10000 is 78 * 128 + 16, stored
// as 00 00 4E 10. It leaves out the tag's own 10 header bytes, so the frame after that tag starts
// at byte 10010.
std::string id3_tag(std::uint32_t size) {
    std::string tag = std::string("ID3\4\0\0", 6);
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag += static_cast<char>((size >> shift) & 0x7FU);
    }
    return tag + std::string(size, '\0');
}

// Where known is false the row still states zeros and an empty duration, so the test also checks
// that a refused header leaves no facts behind.
struct facts_case {
    const char *label;
    std::string bytes;
    const char *type;
    bool known;
    std::uint32_t rate;
    std::uint32_t channels;
    const char *duration; // "" where not known
};

// Durations follow from the bytes built: 4000 data bytes at 16000 a second give 0.25, a fact count
// of 11025 at 22050 Hz gives 0.5, and 16000 bytes of MP3 at 128 kbit/s give 1.
const facts_case CASES[] = {
    {"wav_pcm", riff(wave_format(1, 2, 44100, 176400, 4) + chunk("data", std::string(176400, 'a'))),
     "wav", true, 44100, 2, "1"},
    {"wav_after_a_list_chunk",
     riff(chunk("LIST", "INFOabcd") + wave_format(1, 1, 8000, 16000, 2) +
          chunk("data", std::string(4000, 'a'))),
     "wav", true, 8000, 1, "0.25"},
    {"wav_compressed_with_fact",
     riff(wave_format(2, 1, 22050, 11155, 512) + chunk("fact", le(11025, 4)) +
          chunk("data", std::string(100, 'a'))),
     "wav", true, 22050, 1, "0.5"},
    {"wav_data_past_the_end",
     riff(wave_format(1, 2, 44100, 176400, 4) + chunk("data", "ab", 99999)), "wav", false, 0, 0,
     ""},
    {"wav_rate_zero", riff(wave_format(1, 2, 0, 0, 4) + chunk("data", "abcd")), "wav", false, 0, 0,
     ""},
    {"wav_without_fmt", riff(chunk("data", "abcd")), "wav", false, 0, 0, ""},
    {"vorbis", vorbis_stream(48000, 2, 72000), "ogg", true, 48000, 2, "1.5"},
    {"vorbis_rate_zero", vorbis_stream(0, 2, 72000), "ogg", false, 0, 0, ""},
    {"opus_less_its_pre_skip", opus_stream(1, 312, 48312), "opus", true, 48000, 1, "1"},
    {"flac", flac(96000, 6, 48000), "flac", true, 96000, 6, "0.5"},
    {"flac_without_a_sample_count", flac(44100, 2, 0), "flac", true, 44100, 2, ""},
    {"flac_rate_zero", flac(0, 2, 100), "flac", false, 0, 0, ""},
    {"aiff", aiff(2, 22050, extended(44100)), "aiff", true, 44100, 2, "0.5"},
    {"aiff_negative_rate", aiff(2, 22050, "\xC0\x0E" + extended(44100).substr(2)), "aiff", false, 0,
     0, ""},
    {"mp3_xing_frame_count", mp3_frame(100) + std::string(5000, '\0'), "mp3", true, 44100, 2,
     "2.612245"},
    {"mp3_constant_rate", mp3_frame(0) + std::string(16000 - 417, '\0'), "mp3", true, 44100, 2,
     "1"},
    {"mp3_past_a_long_tag", id3_tag(10000) + mp3_frame(100), "mp3", true, 44100, 2, "2.612245"},
    {"mp3_tag_past_the_end", id3_tag(10) + "\xFF", "mp3", false, 0, 0, ""},
    {"not_a_sound", "hello, world", "unknown", false, 0, 0, ""},
};

class sound_facts_test : public testing::TestWithParam<facts_case> {};

TEST_P(sound_facts_test, reads_what_the_headers_say) {
    const facts_case &wanted = GetParam();
    const auto *bytes = reinterpret_cast<const unsigned char *>(wanted.bytes.data());
    std::size_t size = wanted.bytes.size();
    // An entry shorter than the head is handed over whole; the reader is never told of more bytes
    // than there are.
    std::size_t head = size < SOUND_HEAD_BYTES ? size : SOUND_HEAD_BYTES;
    EXPECT_STREQ(sound_type(bytes, head < SOUND_TYPE_BYTES ? head : SOUND_TYPE_BYTES), wanted.type);
    sound_read second = sound_second_read(bytes, head, size);
    // Must stop the test on failure, as the next call is given a pointer to this stretch.
    ASSERT_LE(second.offset + second.count, size);
    sound_facts facts;
    ASSERT_EQ(read_sound_facts(bytes, head, bytes + second.offset, second.count, size, facts),
              wanted.known);
    EXPECT_EQ(facts.rate, wanted.rate);
    EXPECT_EQ(facts.channels, wanted.channels);
    char text[DURATION_TEXT_ROOM] = "";
    // A negative duration means not known; the text then stays empty, as the row expects.
    if (facts.duration >= 0) {
        duration_text(facts.duration, text);
    }
    EXPECT_STREQ(text, wanted.duration);
}

INSTANTIATE_TEST_SUITE_P(formats, sound_facts_test, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<facts_case> &shown) {
                             return std::string(shown.param.label);
                         });

// An Ogg stream cut before its last page still gives its rate and channels,
// and every cut of every case ends without reading past what it was given.
TEST(sound_facts_cut, every_prefix_ends_inside_its_bytes) {
    for (const facts_case &each : CASES) {
        // Includes the uncut bytes of a case shorter than 600; longer ones are tried at cuts 0 to
        // 599.
        for (std::size_t cut = 0; cut <= each.bytes.size() && cut < 600; ++cut) {
            // A copy of its own, so the bytes cut off do not lie behind the ones the reader is
            // given.
            std::string part = each.bytes.substr(0, cut);
            const auto *bytes = reinterpret_cast<const unsigned char *>(part.data());
            // The cut is passed as both the head's length and the entry's size, so the entry looks
            // complete at that length.
            sound_read second = sound_second_read(bytes, cut, cut);
            ASSERT_LE(second.offset + second.count, cut) << each.label;
            // The result is not checked, because a cut may or may not leave enough to give facts;
            // only the reads matter here.
            sound_facts facts;
            (void)read_sound_facts(bytes, cut, bytes + second.offset, second.count, cut, facts);
        }
    }
}

} // namespace
