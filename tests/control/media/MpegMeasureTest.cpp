// Lengths measured from MPEG headers: hand-built bytes for every rule, and one pair of real files
// made by ffmpeg when it is installed.
#include "MediaTestSupport.h"

#include "media/Engine.h"
#include "media/simulated/MpegMeasure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace calmora::media {
namespace {

using namespace testing;

// Checks the MPEG measuring functions against hand-built byte streams whose lengths can be worked
// out by hand. Audio measurement sums the frames that share the first frame's header, and video
// measurement counts the pictures a decoder would give out and reads the rate from the sequence
// header. Each table case either expects an exact MediaLength or expects no result.
// MeasureMediaFile adds reading from disk on top of these and reports a missing path as
// FileNotFound and unreadable content as NotMediaFile. A final test, run only when ffmpeg is on
// the PATH, checks that files made by a real encoder read the same way.
TEST(MpegMeasure, SumsAudioFramesFromTheirHeaders) {
    Bytes tagged = Id3v2Tag(20);
    Append(tagged, AudioFrames(10));
    Bytes cutShort = AudioFrames(10);
    cutShort.resize(cutShort.size() - 1);
    Bytes trailing = AudioFrames(10);
    // The trailing bytes hold a byte pair that could start a frame header, and the expected 240 ms
    // shows the scan stops at the 'TAG' bytes instead of counting them.
    Append(trailing, {'T', 'A', 'G', 0xFF, 0xFB, 0x00});
    Bytes mixed = AudioFrames(10);
    Append(mixed, AudioFrames(5, 0xF5, 0x44, 192));  // another stream's header: not this file's

    struct Case {
        std::string name;
        Bytes bytes;
        std::optional<std::int64_t> lengthMs;
    };
    // The expected lengths follow the per-frame times in the support header: 10 frames of 24 ms
    // give 240, 9 whole frames of a cut-short file give 216, and 3 MPEG-2 frames of 48 ms give
    // 144. A header the reader cannot size, such as free format or a reserved sample rate, gives
    // no length at all rather than a guess.
    const Case cases[] = {
        {"MPEG-1 layer II 48 kHz", AudioFrames(10), 240},
        {"after an ID3v2 tag", tagged, 240},
        {"last frame cut short", cutShort, 216},
        {"with a trailing tag", trailing, 240},
        {"another stream after it", mixed, 240},
        {"MPEG-2 layer II 24 kHz", AudioFrames(3, 0xF5, 0x44, 192), 144},
        {"44.1 kHz rounds up", AudioFrames(10, 0xFD, 0x80, 417), 262},  // 11520 / 44100 s = 261.2 ms
        {"MPEG-1 layer III 48 kHz", AudioFrames(5, 0xFB, 0x94, 384), 120},
        {"free format", AudioFrames(3, 0xFD, 0x04, 384), std::nullopt},
        {"reserved sample rate", AudioFrames(3, 0xFD, 0x8C, 384), std::nullopt},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = MeasureMpegAudio(c.bytes);
        ASSERT_EQ(m.has_value(), c.lengthMs.has_value());
        if (m) {
            EXPECT_EQ(m->lengthMs, *c.lengthMs);
            // An audio result carries no pictures, so HasVideo must be false even for the mixed
            // and tagged streams.
            EXPECT_FALSE(m->HasVideo());
        }
    }
}

TEST(MpegMeasure, CountsPicturesAndReadsTheFrameRate) {
    Bytes noSequence = VideoStream(5);
    // The first 12 bytes are the sequence header, so without them there is no frame rate to read
    // and the stream has no length.
    noSequence.erase(noSequence.begin(), noSequence.begin() + 12);  // starts at the group of pictures

    struct Case {
        std::string name;
        Bytes bytes;
        std::optional<MediaLength> expected;
    };
    // The expected lengths are pictures divided by rate, rounded up: 50 at 25 fps is 2000 ms, 30
    // at 30000/1001 is 1001 ms, and 40 at 30 fps is 1333.3, which becomes 1334. Rate code 0 and
    // rate code 9 fall outside the table of rates, so neither case is measured.
    const Case cases[] = {
        {"elementary, 25 fps", VideoStream(50, 3), MediaLength{2000, 50, 25, 1}},
        {"elementary, 29.97 fps", VideoStream(30, 4), MediaLength{1001, 30, 30000, 1001}},
        {"elementary, 23.976 fps", VideoStream(24, 1), MediaLength{1001, 24, 24000, 1001}},
        {"MPEG-1 program stream, start codes split", ProgramStream(VideoStream(40, 3), 5, false),
         MediaLength{1600, 40, 25, 1}},
        {"MPEG-2 program stream", ProgramStream(VideoStream(40, 5), 7, true), MediaLength{1334, 40, 30, 1}},
        {"no pictures", VideoStream(0), std::nullopt},
        {"no sequence header", noSequence, std::nullopt},
        {"bad frame rate code", VideoStream(5, 0), std::nullopt},
        {"rate code 9", VideoStream(5, 9), std::nullopt},
        {"an audio file", AudioFrames(3), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = MeasureMpegVideo(c.bytes);
        ASSERT_EQ(m.has_value(), c.expected.has_value());
        if (m) {
            EXPECT_EQ(*m, *c.expected);
        }
    }
}

// A decoder leaves out the B-pictures of an open GOP that come before it has two reference pictures
// (a file cut inside a GOP starts with them); the count is what it gives out.
TEST(MpegMeasure, CountsThePicturesADecoderGivesOut) {
    // A sequence header (25 fps), one GOP, then pictures in coded order.
    auto stream = [](bool closedGop, std::string_view types) {
        // This sequence header carries frame rate code 3, the same 25 fps value that VideoStream
        // uses by default.
        Bytes out = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x13, 0xFF, 0xFF, 0xE0, 0x18};
        // The last byte of the group-of-pictures header sets or clears the closed-GOP flag, and
        // that flag decides whether leading B-pictures are counted.
        Append(out, {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, static_cast<std::uint8_t>(closedGop ? 0x40 : 0x00)});
        for (char type : types) {
            const int code = type == 'I' ? 1 : type == 'P' ? 2 : 3;
            Append(out, {0x00, 0x00, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(0x07 | code << 3), 0xFF, 0xF8});
            Append(out, {0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x56});
        }
        return out;
    };
    struct Case {
        std::string name;
        Bytes bytes;
        std::int64_t pictures;
    };
    // In "IBBPBBPBB" the first two B-pictures come before the second reference picture, the P. An
    // open GOP therefore gives 9 − 2 = 7 pictures, while a closed GOP keeps all 9. With no
    // B-pictures nothing is left out.
    const Case cases[] = {
        {"closed GOP", stream(true, "IBBPBBPBB"), 9},
        {"open GOP: the B-pictures before the second reference", stream(false, "IBBPBBPBB"), 7},
        {"open GOP, in a program stream", ProgramStream(stream(false, "IBBPBBPBB"), 5, true), 7},
        {"open GOP without B-pictures", stream(false, "IPPPP"), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = MeasureMpegVideo(c.bytes);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->frames, c.pictures);
    }
}

TEST(MpegMeasure, TellsAMissingFileFromAForeignOne) {
    TempDir dir;
    const std::string sound = dir.Write("a.mp2", AudioFrames(4));
    const std::string video = dir.Write("v.mpg", ProgramStream(VideoStream(10), 100, false));
    // Four 24 ms frames give 96 ms, and the video is counted through its program-stream packets of
    // 100 bytes.
    EXPECT_EQ(MeasureMediaFile(sound).lengthMs, 96);
    EXPECT_EQ(MeasureMediaFile(video).frames, 10);

    // A missing file and a missing folder both count as not found, while the folder itself, an
    // empty file and text starting with "ID3" exist but are not media.
    const std::pair<std::string, int> failures[] = {
        {dir.str() + "/none.mp2", mcierr::FileNotFound},
        {dir.str() + "/none/a.mp2", mcierr::FileNotFound},
        {dir.str(), mcierr::NotMediaFile},
        {dir.Write("empty.mp2", Bytes{}), mcierr::NotMediaFile},
        {dir.Write("text.mp2", std::string("ID3 but not really")), mcierr::NotMediaFile},
    };
    for (const auto& [path, number] : failures) {
        SCOPED_TRACE(path);
        try {
            MeasureMediaFile(path);
            ADD_FAILURE() << "measured";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.number(), number) << e.description();
        }
    }
}

// Real encoder output, if an encoder is at hand: the hand-built cases above are the rule book, this
// checks the reading of actual files (padding bits, time stamps in packet headers, B-frames).
TEST(MpegMeasure, ReadsFilesMadeByFfmpeg) {
    // `command -v` exits nonzero when the shell finds no ffmpeg, and the test is then skipped
    // instead of failing.
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    TempDir dir;
    const std::string sound = dir.str() + "/tone.mp2";
    const std::string video = dir.str() + "/clip.mpg";
    const std::string quiet = " -hide_banner -loglevel error -y ";
    // The paths are put in single quotes for the shell, and a nonzero exit from ffmpeg stops the
    // test before anything is measured.
    ASSERT_EQ(
        std::system(("ffmpeg" + quiet +
                     "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a mp2 -b:a 128k '" + sound + "'")
                        .c_str()),
        0);
    ASSERT_EQ(std::system(("ffmpeg" + quiet +
                           "-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -c:v mpeg1video -bf 2 -f mpeg '" +
                           video + "'")
                              .c_str()),
              0);
    const MediaLength s = MeasureMediaFile(sound);
    EXPECT_GE(s.lengthMs, 1000);
    // The encoder writes whole frames, so the length is at least the one second of tone and at
    // most a frame over. Worked through, 44100 samples need 39 frames of 1152, which is 1019 ms.
    EXPECT_LE(s.lengthMs, 1030);  // whole frames of 1152 samples
    const MediaLength v = MeasureMediaFile(video);
    // Two seconds at 25 fps is 50 pictures. The B-pictures asked for with "-bf 2" must not change
    // that count or the 2000 ms length.
    EXPECT_EQ(v.frames, 50);
    EXPECT_EQ(v.fpsNum, 25);
    EXPECT_EQ(v.lengthMs, 2000);
}

}  // namespace
}  // namespace calmora::media
