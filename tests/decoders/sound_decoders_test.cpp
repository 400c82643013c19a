// Sound facts against the decoders: sounds made at run time (sox's synth,
// then each encoder), their facts read as archive_unpack reads them (the
// whole entry through a source) and as the page reads them (a head and one
// second stretch), and the length compared with the samples the format's
// own decoder gives, over its rate. Skipped, with the tool named, where an
// encoder or decoder is not installed (scripts/install-deps installs them).
#include "core/sound_facts.h"
#include "page_sound_reading.h"
#include "scratch_folder.h"
#include "test_seeds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// The decoder of a LAME-built MP3 with no tag drops its own delay, 529
// samples, which no header of the file tells; a Xing, Info or LAME tag's
// counts already account for it.
constexpr long LAME_DECODER_DELAY = 529;

enum class format {
    wav,
    aiff,
    flac,
    flac_behind_a_tag,
    vorbis,
    vorbis_chain,
    opus,
    opus_chain,
    mp3_vbr,
    mp3_cbr,
    mp3_untagged,
    mp3_behind_a_tag
};

struct sound_case {
    const char *label;
    format made;
    unsigned rate;
    unsigned channels;
    unsigned long samples; // the synth's length
};

// A command's standard output, or "" where it failed.
std::string output_of(const std::string &command) {
    std::string output;
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    return pclose(pipe) == 0 ? output : std::string();
}

bool run(const std::string &command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The first of the tools a case needs that is not installed; "" for none.
std::string missing_tool(format made) {
    std::vector<const char *> tools = {"sox"};
    switch (made) {
    case format::flac:
    case format::flac_behind_a_tag:
        tools.push_back("flac");
        break;
    case format::vorbis:
    case format::vorbis_chain:
        tools.insert(tools.end(), {"oggenc", "oggdec"});
        break;
    case format::opus:
    case format::opus_chain:
        tools.insert(tools.end(), {"opusenc", "opusdec"});
        break;
    case format::mp3_vbr:
    case format::mp3_cbr:
    case format::mp3_untagged:
    case format::mp3_behind_a_tag:
        tools.push_back("lame");
        break;
    default:
        break;
    }
    for (const char *tool : tools) {
        if (!run(std::string("command -v ") + tool)) {
            return tool;
        }
    }
    return "";
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The samples a WAV file sox reads holds, a channel's; -1 where it fails.
long wav_samples(const std::string &path) {
    std::string text = output_of("sox --i -s '" + path + "'");
    return text.empty() ? -1 : std::atol(text.c_str());
}

// An ID3v2 tag of size bytes of padding, as taggers put before a stream.
std::string id3_tag(std::uint32_t size) {
    std::string tag("ID3\4\0\0", 6);
    for (int shift = 21; shift >= 0; shift -= 7) {
        tag += static_cast<char>((size >> shift) & 0x7FU);
    }
    return tag + std::string(size, '\0');
}

// A made sound, and the samples (a channel's) its decoder gives at rate.
struct made_sound {
    std::string bytes;
    long samples = -1;
    unsigned rate = 0;
    long allowed = 1; // how far the facts may be from the decoder's count
    long offset = 0;  // what the decoder drops that the file does not tell
};

const char *extension_of(format made) {
    switch (made) {
    case format::flac:
    case format::flac_behind_a_tag:
        return "flac";
    case format::vorbis:
    case format::vorbis_chain:
        return "ogg";
    case format::opus:
    case format::opus_chain:
        return "opus";
    default:
        return "mp3";
    }
}

// One stream of the case's codec made from source.wav as name, and its
// decoded samples; false where a tool failed.
bool encode_one(const std::string &in, format made, const std::string &source,
                const std::string &stem, made_sound &sound) {
    // Named as each format's files are: lame reads a file without the
    // extension as some other kind.
    std::string name = stem + "." + extension_of(made);
    std::string from = "'" + in + "/" + source + "'";
    std::string to = "'" + in + "/" + name + "'";
    std::string decoded = "'" + in + "/" + name + ".wav'";
    // Each stream of a chain has a serial number of its own.
    std::string serial = std::to_string(sound.bytes.size() + 100);
    std::string encode;
    std::string decode;
    switch (made) {
    case format::flac:
    case format::flac_behind_a_tag:
        encode = "flac -s -f -o " + to + " " + from;
        decode = "flac -s -d -f -o " + decoded + " " + to;
        break;
    case format::vorbis:
    case format::vorbis_chain:
        encode = "oggenc -Q -q 2 -s " + serial + " -o " + to + " " + from;
        decode = "oggdec -Q -o " + decoded + " " + to;
        break;
    case format::opus:
    case format::opus_chain:
        encode = "opusenc --quiet --serial " + serial + " " + from + " " + to;
        decode = "opusdec --quiet --rate 48000 " + to + " " + decoded;
        break;
    case format::mp3_vbr:
    case format::mp3_behind_a_tag:
        encode = "lame --quiet -V 5 " + from + " " + to;
        break;
    case format::mp3_cbr:
        encode = "lame --quiet -b 96 " + from + " " + to;
        break;
    default:
        encode = "lame --quiet -V 4 -t " + from + " " + to;
        break;
    }
    if (decode.empty()) {
        decode = "lame --quiet --decode " + to + " " + decoded;
    }
    if (!run(encode) || !run(decode)) {
        return false;
    }
    long samples = wav_samples(in + "/" + name + ".wav");
    // The decoder's rate: lame may resample to a rate its bitrate allows.
    sound.rate = static_cast<unsigned>(
        std::atol(output_of("sox --i -r '" + in + "/" + name + ".wav'").c_str()));
    sound.samples = (sound.samples < 0 ? 0 : sound.samples) + samples;
    sound.bytes += read_file(in + "/" + name);
    return samples >= 0;
}

// Makes the case's sound in folder; its bytes empty where a tool failed.
made_sound make_sound(const std::string &in, const sound_case &wanted) {
    made_sound sound;
    sound.rate = wanted.rate;
    std::string source = in + "/source";
    // -R: the same noise each run, so that a failing seed fails again.
    if (!run("sox -R -n -r " + std::to_string(wanted.rate) + " -c " +
             std::to_string(wanted.channels) + " -b 16 '" + source + ".wav' synth " +
             std::to_string(wanted.samples) + "s sine 300-3000 noise vol 0.5")) {
        return {};
    }
    if (wanted.made == format::wav || wanted.made == format::aiff) {
        std::string name = source + (wanted.made == format::wav ? ".wav" : ".aiff");
        if (wanted.made == format::aiff && !run("sox '" + source + ".wav' '" + name + "'")) {
            return {};
        }
        sound.bytes = read_file(name);
        sound.samples = wav_samples(name);
        return sound;
    }
    if (!encode_one(in, wanted.made, "source.wav", "first", sound)) {
        return {};
    }
    bool chain = wanted.made == format::vorbis_chain || wanted.made == format::opus_chain;
    if (chain && !encode_one(in, wanted.made, "source.wav", "second", sound)) {
        return {};
    }
    if (wanted.made == format::flac_behind_a_tag || wanted.made == format::mp3_behind_a_tag) {
        sound.bytes = id3_tag(6000) + sound.bytes; // past the head
    }
    if (wanted.made == format::mp3_untagged) {
        sound.offset = LAME_DECODER_DELAY;
    }
    return sound;
}

// An entry held whole in memory, as a source.
class bytes_source : public sound_source {
  public:
    explicit bytes_source(const std::string &bytes) : bytes_(bytes) {}

    std::size_t read(std::uint64_t offset, unsigned char *bytes, std::size_t count) const override {
        if (offset >= bytes_.size()) {
            return 0;
        }
        std::size_t there = bytes_.size() - static_cast<std::size_t>(offset);
        std::size_t taken = there < count ? there : count;
        bytes_.copy(reinterpret_cast<char *>(bytes), taken, static_cast<std::size_t>(offset));
        return taken;
    }

  private:
    const std::string &bytes_;
};

const char *type_of(format made) {
    switch (made) {
    case format::wav:
        return "wav";
    case format::aiff:
        return "aiff";
    case format::flac:
    case format::flac_behind_a_tag:
        return "flac";
    case format::vorbis:
    case format::vorbis_chain:
        return "ogg";
    case format::opus:
    case format::opus_chain:
        return "opus";
    default:
        return "mp3";
    }
}

// Makes the case's sound and checks both readings against its decoder.
void check_against_decoder(const sound_case &wanted) {
    scratch_folder folder;
    made_sound sound = make_sound(folder.path, wanted);
    ASSERT_FALSE(sound.bytes.empty()) << "an encoder or decoder failed";
    bytes_source source(sound.bytes);
    for (const sound_reading &reading :
         {read_sound(source, sound.bytes.size()), read_as_the_page(sound.bytes)}) {
        EXPECT_STREQ(reading.type, type_of(wanted.made));
        ASSERT_TRUE(reading.known);
        EXPECT_EQ(reading.facts.channels, wanted.channels);
        EXPECT_EQ(reading.facts.rate, sound.rate);
        ASSERT_GE(reading.facts.duration, 0) << "no duration";
        double samples = reading.facts.duration * sound.rate - static_cast<double>(sound.offset);
        EXPECT_LE(std::fabs(samples - static_cast<double>(sound.samples)),
                  static_cast<double>(sound.allowed))
            << "facts " << reading.facts.duration << " s, decoder " << sound.samples << " at "
            << sound.rate;
    }
}

std::string skip_reason(format made) {
    std::string tool = missing_tool(made);
    return tool.empty() ? "" : tool + " is not installed (scripts/install-deps installs it)";
}

const sound_case CASES[] = {
    {"wav", format::wav, 44100, 2, 30000},
    {"aiff", format::aiff, 22050, 1, 12345},
    {"flac", format::flac, 48000, 2, 40000},
    {"flac_behind_an_id3_tag", format::flac_behind_a_tag, 44100, 1, 20000},
    {"vorbis", format::vorbis, 44100, 2, 33333},
    {"vorbis_chained", format::vorbis_chain, 22050, 1, 15000},
    {"opus", format::opus, 48000, 2, 30000},
    {"opus_from_44100", format::opus, 44100, 1, 25000},
    {"opus_chained", format::opus_chain, 48000, 1, 20000},
    {"mp3_lame_tag_vbr", format::mp3_vbr, 22050, 1, 27223},
    {"mp3_lame_tag_2s", format::mp3_vbr, 44100, 2, 88200},
    {"mp3_info_tag_cbr", format::mp3_cbr, 32000, 2, 40000},
    {"mp3_vbr_without_a_header", format::mp3_untagged, 44100, 2, 88200},
    {"mp3_behind_an_id3_tag", format::mp3_behind_a_tag, 48000, 1, 30000},
};

class sound_decoders_test : public testing::TestWithParam<sound_case> {};

TEST_P(sound_decoders_test, facts_give_the_decoders_length) {
    std::string reason = skip_reason(GetParam().made);
    if (!reason.empty()) {
        GTEST_SKIP() << reason;
    }
    check_against_decoder(GetParam());
}

INSTANTIATE_TEST_SUITE_P(formats, sound_decoders_test, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<sound_case> &shown) {
                             return std::string(shown.param.label);
                         });

// Random short sounds, of random formats, rates, channels and lengths: a
// few seeds here, as many as ARCHIVE_TEST_SEEDS asks.
TEST(sound_decoders_seeded, facts_give_the_decoders_length) {
    const format FORMATS[] = {format::wav,          format::aiff,
                              format::flac,         format::vorbis,
                              format::vorbis_chain, format::opus,
                              format::mp3_vbr,      format::mp3_cbr,
                              format::mp3_untagged, format::flac_behind_a_tag};
    const unsigned RATES[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
    for (std::uint32_t seed : test_seeds(8)) {
        std::mt19937 random(seed);
        format kind = FORMATS[random() % std::size(FORMATS)];
        unsigned rate = RATES[random() % std::size(RATES)];
        auto channels = static_cast<unsigned>(1 + random() % 2U);
        auto samples = static_cast<unsigned long>(500 + random() % 60000U);
        sound_case made{"seeded", kind, rate, channels, samples};
        std::string reason = skip_reason(made.made);
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + type_of(made.made) + ", " +
                     std::to_string(made.rate) + " Hz, " + std::to_string(made.channels) +
                     " channels, " + std::to_string(made.samples) + " samples");
        check_against_decoder(made);
    }
}

} // namespace
