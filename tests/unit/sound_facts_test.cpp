// What the sound headers say: rate, channels and duration for each format,
// read as the page reads them (the head, then the second stretch the readers
// ask for) and as the listing does (the whole entry through a source); no
// facts from headers that lie, and no duration for a stream cut short.
#include "core/sound_facts.h"
#include "core/sound_type.h"
#include "page_sound_reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Writes the low bytes of value, least significant first, as the RIFF, Ogg and LIST-style fields
// here need them: le(44100, 2) gives 0x44 then 0xAC. Bits above the asked-for width are dropped
// without a word.
std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int at = 0; at < bytes; ++at) {
        out += static_cast<char>((value >> (8 * at)) & 0xFFU);
    }
    return out;
}

// The same with the most significant byte first, for FLAC, AIFF and the Xing fields: be(44100, 2)
// gives 0xAC then 0x44.
std::string be(std::uint64_t value, int bytes) {
    std::string out;
    for (int at = bytes - 1; at >= 0; --at) {
        out += static_cast<char>((value >> (8 * at)) & 0xFFU);
    }
    return out;
}

// The declared size is taken apart from the body so that a case can make the two disagree, as with
// 0xFFFFFFFF, 0 or 99999. No pad byte follows an odd body: a case that puts another chunk after
// one must add it itself.
std::string chunk(const std::string &id, const std::string &body, std::uint32_t size) {
    return id + le(size, 4) + body;
}

std::string chunk(const std::string &id, const std::string &body) {
    return chunk(id, body, static_cast<std::uint32_t>(body.size()));
}

// Gives a 16-byte format body with the bits per sample fixed at 16. The byte rate and block align
// are written as passed, not worked out, so a case can hand in an align of 1 where two 16-bit
// channels make it 4.
std::string wave_format(unsigned format, unsigned channels, std::uint32_t rate,
                        std::uint32_t byte_rate, unsigned align) {
    return chunk("fmt ", le(format, 2) + le(channels, 2) + le(rate, 4) + le(byte_rate, 4) +
                             le(align, 2) + le(16, 2));
}

// The RIFF size counts the four bytes of "WAVE" and the chunks, but not the eight bytes before
// them.
std::string riff(const std::string &chunks) {
    return "RIFF" + le(chunks.size() + 4, 4) + "WAVE" + chunks;
}

constexpr char FIRST_PAGE = 2; // an Ogg page's flags: it begins its stream
constexpr char LAST_PAGE = 4;  // it ends it

// An Ogg page holding one packet (of fewer than 255 bytes).
std::string ogg_page(std::uint32_t serial, std::uint64_t granule, const std::string &packet,
                     char flags = 0) {
    // The zero bytes are added as characters because a literal would end at the first one.
    // Sequence number and checksum are 0 on each page, so these streams suit only readers that
    // check neither. The '\1' is the segment count, and the packet's size is its one lacing value,
    // which ends the packet only while it is below 255.
    return std::string("OggS") + '\0' + flags + le(granule, 8) + le(serial, 4) + le(0, 4) +
           le(0, 4) + '\1' + static_cast<char>(packet.size()) + packet;
}

// The duration comes from the last page's granule over the rate: 72000 / 48000 is 1.5 s. Passing 0
// as last_flags leaves out the end mark, so the stream looks unfinished although its granule is
// there. A chained stream takes another serial, to be told from the one before it.
std::string vorbis_stream(std::uint32_t rate, unsigned channels, std::uint64_t last_granule,
                          std::uint32_t serial = 7, char last_flags = LAST_PAGE) {
    std::string id = std::string("\1vorbis") + le(0, 4) + static_cast<char>(channels) +
                     le(rate, 4) + std::string(12, '\0') + '\1';
    return ogg_page(serial, 0, id, FIRST_PAGE) + ogg_page(serial, 0, std::string(200, 'x')) +
           ogg_page(serial, last_granule, std::string(100, 'y'), last_flags);
}

// Opus granules count at 48 kHz whatever input rate the head names, here 44100, and include the
// pre-skip: (48312 - 312) / 48000 is 1 s.
std::string opus_stream(unsigned channels, unsigned pre_skip, std::uint64_t last_granule) {
    std::string head = std::string("OpusHead") + '\1' + static_cast<char>(channels) +
                       le(pre_skip, 2) + le(44100, 4) + le(0, 2) + '\0';
    return ogg_page(9, 0, head, FIRST_PAGE) +
           ogg_page(9, last_granule, std::string(80, 'z'), LAST_PAGE);
}

// Drops the last less bytes. It must not exceed the size: the subtraction would wrap and substr
// would return the string whole.
std::string cut(const std::string &bytes, std::size_t less) {
    return bytes.substr(0, bytes.size() - less);
}

// The check of a FLAC frame header: polynomial 0x07, starting from 0, highest bit first. The
// polynomial goes in when the bit shifted out was 1.
unsigned crc8(const std::string &bytes) {
    unsigned crc = 0;
    for (char each : bytes) {
        crc ^= static_cast<unsigned char>(each);
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((crc << 1U) ^ ((crc & 0x80U) != 0 ? 0x07U : 0U)) & 0xFFU;
        }
    }
    return crc;
}

// The check of a whole FLAC frame, worked like crc8 but 16 bits wide with polynomial 0x8005, so
// each byte enters at the top half.
unsigned crc16(const std::string &bytes) {
    unsigned crc = 0;
    for (char each : bytes) {
        crc ^= unsigned{static_cast<unsigned char>(each)} << 8U;
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((crc << 1U) ^ ((crc & 0x8000U) != 0 ? 0x8005U : 0U)) & 0xFFFFU;
        }
    }
    return crc;
}

constexpr unsigned FLAC_BLOCK = 4096;

// A FLAC frame of a fixed-size stream: its number (below 128), its samples,
// some bytes for its subframes, and both CRCs.
std::string flac_frame(unsigned number, unsigned samples) {
    // The header's codes leave the rate to STREAMINFO and put the block size, less one, in 16 bits
    // at its end. The frame number is coded like UTF-8, which is a single byte only below 128.
    std::string header =
        std::string("\xFF\xF8\x70\x10", 4) + static_cast<char>(number) + be(samples - 1, 2);
    // The order matters: the 8-bit check covers the header alone, and the 16-bit check then covers
    // all before it, the 8-bit one included.
    std::string frame = header + static_cast<char>(crc8(header)) + std::string(50, 's');
    return frame + be(crc16(frame), 2);
}

// A FLAC stream: STREAMINFO, then its last frame where samples is not 0
// (or, where last_frame is not 0, a whole block of that number, which ends
// before the samples do); the frames before it are not needed.
std::string flac(std::uint32_t rate, unsigned channels, std::uint64_t samples,
                 unsigned last_frame = 0) {
    std::string info = le(FLAC_BLOCK, 2) + be(FLAC_BLOCK, 2) + std::string(6, '\0');
    // Packs 64 bits: 20 of rate, 3 of channels less one, 5 of bits per sample less one (15 for 16
    // bits) and 36 of samples. Zero channels would wrap and spoil the rate's bits.
    info += be((std::uint64_t{rate} << 44U) | (std::uint64_t{channels - 1} << 41U) |
                   (std::uint64_t{15} << 36U) | samples,
               8);
    info += std::string(16, '\0');
    // 0x80 marks the last metadata block, of type 0, STREAMINFO. Its length of 34 is the sum of
    // info's parts: 2 + 2 + 6 + 8 + 16. A change to any of them must keep that sum.
    std::string stream = std::string("fLaC") + '\x80' + be(34, 3) + info;
    if (samples == 0) {
        return stream;
    }
    // For 48000 samples the last frame is 47999 / 4096 = 11 and holds 48000 - 45056 = 2944. Taking
    // one off first keeps an exact multiple from ending in an empty frame: 4096 samples give frame
    // 0 with 4096. Up to 524288 samples keep the number below 128.
    auto number = static_cast<unsigned>((samples - 1) / FLAC_BLOCK);
    auto last = static_cast<unsigned>(samples - std::uint64_t{number} * FLAC_BLOCK);
    // The filler takes the place of the earlier frames. With last_frame 5 the stream ends at
    // sample 6 * 4096 = 24576, short of the 48000 it declares.
    return stream + std::string(700, 'f') +
           (last_frame != 0 ? flac_frame(last_frame, FLAC_BLOCK) : flac_frame(number, last));
}

// An 80-bit extended number of a whole rate.
std::string extended(std::uint32_t rate) {
    // Finds the highest set bit, which the format stores explicitly at the top of the mantissa.
    // For 44100 that is bit 15, so the exponent is 16383 + 15 = 0x400E and the shift is 48. A rate
    // of 0 stops at bit 0 and leaves a zero mantissa.
    int top = 31;
    while (top > 0 && (rate >> top) == 0) {
        --top;
    }
    return be(16383U + static_cast<unsigned>(top), 2) + be(std::uint64_t{rate} << (63 - top), 8);
}

// The chunks in before go ahead of COMM, with any pad byte already added by the caller. COMM's 18
// bytes are 2 + 4 + 2 and the 10 of rate, so rate must be exactly that long. The duration is
// frames over rate: 22050 / 44100 is 0.5 s.
std::string aiff(unsigned channels, std::uint32_t frames, const std::string &rate,
                 const std::string &before = "") {
    std::string comm = "COMM" + be(18, 4) + be(channels, 2) + be(frames, 4) + be(16, 2) + rate;
    return "FORM" + be(before.size() + comm.size() + 4, 4) + "AIFF" + before + comm;
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, joint stereo; a Xing header with
// a frame count when frames is not 0.
std::string mp3_frame(std::uint32_t frames, const std::string &lame_tag = "") {
    // A frame of this kind holds 1152 samples, so a count of 100 gives 115200 / 44100 = 2.612245
    // s. The 32 zeros are the stereo side information, after which the Xing header is looked for.
    std::string frame = "\xFF\xFB\x90\x44";
    frame += std::string(32, '\0');
    if (frames != 0) {
        frame += "Xing" + be(1, 4) + be(frames, 4) + lame_tag;
    }
    // Fills the frame to its own length, 144 * 128000 / 44100 rounded down, so that the next frame
    // starts where this header says it does.
    return frame + std::string(417 - frame.size(), '\0');
}

// A LAME tag after a Xing header: the encoder's delay and padding.
std::string lame_tag(unsigned delay, unsigned padding) {
    // Delay and padding share three bytes, 12 bits each, so each must stay below 4096. They come
    // off the samples: (115200 - 576 - 1000) / 44100 is 2.576508 s.
    return "LAME3.100" + std::string(12, '\0') + be((delay << 12U) | padding, 3);
}

// Frames without a Xing header, whose duration can come only from counting them: 38 * 1152 / 44100
// is 0.992653 s.
std::string mp3_frames(unsigned count) {
    std::string frames;
    for (unsigned at = 0; at < count; ++at) {
        frames += mp3_frame(0);
    }
    return frames;
}

// A chunk of size bytes, longer than the head the page reads first.
std::string large_chunk(const std::string &id, std::uint32_t size) {
    return chunk(id, std::string(size, 'L'));
}

// AIFF sizes are big-endian, unlike those chunk writes. An odd size needs a pad byte from the
// caller, as the 70001-byte one gets.
std::string aiff_chunk(const std::string &id, std::uint32_t size) {
    return id + be(size, 4) + std::string(size, 'L');
}

// The size is written in four groups of 7 bits with the top bit clear, and leaves out the ten
// header bytes: 10000 is 78 * 128 + 16, so 0x00 0x00 0x4E 0x10. The explicit length 6 keeps the
// literal's zero bytes.
std::string id3_tag(std::uint32_t size) {
    std::string tag = std::string("ID3\4\0\0", 6);
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag += static_cast<char>((size >> shift) & 0x7FU);
    }
    return tag + std::string(size, '\0');
}

// What one entry must read as. With known false the rate and channels are expected as 0; with
// known true the duration may still be "", as for a stream cut short.
struct facts_case {
    const char *label;
    std::string bytes;
    const char *type;
    bool known;
    std::uint32_t rate;
    std::uint32_t channels;
    const char *duration; // "" where not known
};

// Durations are worked out by hand from each case's numbers. The block align that lies has 8000
// bytes of 4-byte frames at 8000 Hz, so 0.25 s, where its align of 1 would give 1 s. The
// compressed one takes 11025 / 22050 from its fact chunk, and the chained streams add 1.5 and
// 12000 / 24000.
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
    {"wav_streamed_data_size_all_ones",
     riff(wave_format(1, 2, 8000, 32000, 4) + chunk("data", std::string(8000, 'a'), 0xFFFFFFFF)),
     "wav", true, 8000, 2, "0.25"},
    {"wav_streamed_data_size_zero_with_bytes_after",
     riff(wave_format(1, 1, 8000, 16000, 2) + chunk("data", std::string(8000, 'a'), 0)), "wav",
     true, 8000, 1, "0.5"},
    {"wav_block_align_that_lies_is_checked_against_channels_and_bits",
     riff(wave_format(1, 2, 8000, 32000, 1) + chunk("data", std::string(8000, 'a'))), "wav", true,
     8000, 2, "0.25"},
    {"wav_fmt_and_data_after_a_large_chunk",
     riff(large_chunk("LIST", 100001) + std::string(1, '\0') + large_chunk("JUNK", 70000) +
          wave_format(1, 1, 8000, 16000, 2) + chunk("data", std::string(4000, 'a'))),
     "wav", true, 8000, 1, "0.25"},
    {"wav_data_past_the_end",
     riff(wave_format(1, 2, 44100, 176400, 4) + chunk("data", "ab", 99999)), "wav", false, 0, 0,
     ""},
    {"wav_rate_zero", riff(wave_format(1, 2, 0, 0, 4) + chunk("data", "abcd")), "wav", false, 0, 0,
     ""},
    {"wav_without_fmt", riff(chunk("data", "abcd")), "wav", false, 0, 0, ""},
    {"vorbis", vorbis_stream(48000, 2, 72000), "ogg", true, 48000, 2, "1.5"},
    {"vorbis_chained_streams_summed",
     vorbis_stream(48000, 2, 72000) + vorbis_stream(24000, 1, 12000, 8), "ogg", true, 48000, 2,
     "2"},
    {"vorbis_cut_short_has_no_duration", cut(vorbis_stream(48000, 2, 72000), 10), "ogg", true,
     48000, 2, ""},
    {"vorbis_without_its_last_page_has_no_duration", vorbis_stream(48000, 2, 72000, 7, 0), "ogg",
     true, 48000, 2, ""},
    {"vorbis_chain_cut_short_has_no_duration",
     cut(vorbis_stream(48000, 2, 72000) + vorbis_stream(24000, 1, 12000, 8), 10), "ogg", true,
     48000, 2, ""},
    {"vorbis_rate_zero", vorbis_stream(0, 2, 72000), "ogg", false, 0, 0, ""},
    {"opus_less_its_pre_skip", opus_stream(1, 312, 48312), "opus", true, 48000, 1, "1"},
    {"flac", flac(96000, 6, 48000), "flac", true, 96000, 6, "0.5"},
    {"flac_cut_short_has_no_duration", cut(flac(96000, 6, 48000), 3), "flac", true, 96000, 6, ""},
    {"flac_ending_before_its_samples_has_no_duration", flac(96000, 6, 48000, 5), "flac", true,
     96000, 6, ""},
    {"flac_behind_an_id3_tag", id3_tag(10000) + flac(44100, 2, 22050), "flac", true, 44100, 2,
     "0.5"},
    {"flac_without_a_sample_count", flac(44100, 2, 0), "flac", true, 44100, 2, ""},
    {"flac_rate_zero", flac(0, 2, 100), "flac", false, 0, 0, ""},
    {"aiff", aiff(2, 22050, extended(44100)), "aiff", true, 44100, 2, "0.5"},
    {"aiff_comm_after_a_large_chunk",
     aiff(1, 8000, extended(8000), aiff_chunk("APPL", 90000) + aiff_chunk("MARK", 70001) + '\0'),
     "aiff", true, 8000, 1, "1"},
    {"aiff_negative_rate", aiff(2, 22050, "\xC0\x0E" + extended(44100).substr(2)), "aiff", false, 0,
     0, ""},
    {"mp3_xing_frame_count", mp3_frame(100) + std::string(5000, '\0'), "mp3", true, 44100, 2,
     "2.612245"},
    {"mp3_lame_tag_less_delay_and_padding", mp3_frame(100, lame_tag(576, 1000)) + mp3_frames(5),
     "mp3", true, 44100, 2, "2.576508"},
    {"mp3_without_a_count_frames_counted", mp3_frames(38), "mp3", true, 44100, 2, "0.992653"},
    {"mp3_frames_counted_to_an_id3v1_tag", mp3_frames(38) + "TAG" + std::string(125, 't'), "mp3",
     true, 44100, 2, "0.992653"},
    {"mp3_frames_then_other_bytes_have_no_duration", mp3_frames(38) + std::string(1000, 'x'), "mp3",
     true, 44100, 2, ""},
    {"mp3_last_frame_cut_has_no_duration", cut(mp3_frames(38), 100), "mp3", true, 44100, 2, ""},
    {"mp3_past_a_long_tag", id3_tag(10000) + mp3_frame(100), "mp3", true, 44100, 2, "2.612245"},
    {"mp3_tag_past_the_end", id3_tag(10) + "\xFF", "mp3", false, 0, 0, ""},
    {"not_a_sound", "hello, world", "unknown", false, 0, 0, ""},
};

// An entry held whole, as a source.
class entry_bytes : public sound_source {
  public:
    explicit entry_bytes(const std::string &bytes) : bytes_(bytes) {}

    // Gives as many bytes as the entry has from offset, fewer than count near its end and 0 at or
    // past it. The comparison comes before the subtraction, which would otherwise wrap.
    std::size_t read(std::uint64_t offset, unsigned char *bytes, std::size_t count) const override {
        std::size_t there = offset < bytes_.size() ? bytes_.size() - offset : 0;
        std::size_t taken = there < count ? there : count;
        // string::copy throws for a position past the end, so an empty read asks at 0 instead of
        // at offset.
        bytes_.copy(reinterpret_cast<char *>(bytes), taken, taken > 0 ? offset : 0);
        return taken;
    }

  private:
    // Not a copy: the string must outlive the source, so a temporary must not be passed in.
    const std::string &bytes_;
};

class sound_facts_test : public testing::TestWithParam<facts_case> {};

// Reads each case in both ways and holds them to the same answer, so a change that suits only one
// of them fails here.
TEST_P(sound_facts_test, reads_what_the_headers_say) {
    const facts_case &wanted = GetParam();
    const auto *bytes = reinterpret_cast<const unsigned char *>(wanted.bytes.data());
    std::size_t size = wanted.bytes.size();
    std::size_t head = size < SOUND_HEAD_BYTES ? size : SOUND_HEAD_BYTES;
    sound_read second = sound_second_read(bytes, head, size);
    // The stretch asked for must lie inside the entry, even where its headers declare more than
    // there is. A failure ends the case before the page's reading is tried.
    ASSERT_LE(second.offset + second.count, size);
    sound_reading page = read_as_the_page(wanted.bytes);
    EXPECT_STREQ(page.type, wanted.type);
    ASSERT_EQ(page.known, wanted.known);
    const sound_facts &facts = page.facts;
    EXPECT_EQ(facts.rate, wanted.rate);
    EXPECT_EQ(facts.channels, wanted.channels);
    char text[DURATION_TEXT_ROOM] = "";
    // A negative duration means not known; the text then stays empty, which is how the table
    // writes it.
    if (facts.duration >= 0) {
        duration_text(facts.duration, text);
    }
    EXPECT_STREQ(text, wanted.duration);
    // As archive_unpack reads it: the whole entry through a source.
    entry_bytes whole(wanted.bytes);
    sound_reading reading = read_sound(whole, size);
    EXPECT_STREQ(reading.type, wanted.type);
    EXPECT_EQ(reading.known, wanted.known);
    EXPECT_EQ(reading.facts.rate, facts.rate);
    // Compared exactly, not nearly: both ways must reach the same double, and also the same
    // negative value where it is not known.
    EXPECT_EQ(reading.facts.duration, facts.duration);
}

INSTANTIATE_TEST_SUITE_P(formats, sound_facts_test, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<facts_case> &shown) {
                             // The label becomes part of the test's name, so it must be unique in
                             // the table and hold only letters, digits and underscores.
                             return std::string(shown.param.label);
                         });

// An Ogg stream cut before its last page still gives its rate and channels,
// and every cut of every case ends without reading past what it was given.
TEST(sound_facts_cut, every_prefix_ends_inside_its_bytes) {
    for (const facts_case &each : CASES) {
        // Tries lengths from 0, the empty entry, up to the whole entry or 599 bytes, whichever is
        // less. The loop's cut hides the function of that name.
        for (std::size_t cut = 0; cut <= each.bytes.size() && cut < 600; ++cut) {
            // A string of its own, so the bytes after the cut do not lie behind it for a reader to
            // stray into.
            std::string part = each.bytes.substr(0, cut);
            const auto *bytes = reinterpret_cast<const unsigned char *>(part.data());
            // The cut is both the head's length and the entry's size, so a second stretch has to
            // fit in what is left, whatever sizes the headers declare.
            sound_read second = sound_second_read(bytes, cut, cut);
            ASSERT_LE(second.offset + second.count, cut) << each.label;
            sound_reading reading = read_as_the_page(part);
            // The stretch a reading still wants is held to the same limit, since a caller would
            // fetch it next.
            ASSERT_LE(reading.wanted.offset + reading.wanted.count, cut) << each.label;
        }
    }
}

} // namespace
