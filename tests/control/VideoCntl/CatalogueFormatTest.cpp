// The control plays a lesson the same whatever kind of file its catalogue is: the project's SQLite
// catalogue, or a Jet 3 or Jet 4 database as the original product ships it. The whole trace (every
// media command, picture, message box and event, with its time) must be byte for byte the same.
#include "ControlFixture.h"

namespace calmora::testing {
namespace {

using catalogue::CatalogueFormat;

class CatalogueFormatTest : public ControlTest {
protected:
    // One lesson: the worked three-cue video, a photo asana, a name that is not there, both previews,
    // and names that test the where comparison (letter case, non-ASCII, a double quote).
    void Lesson() {
        Video("flow.mpg", 1000);
        Sound("a1", 12000);
        Sound("a2", 11600);
        Sound("a3", 5000);
        Sound("s1", 900);
        Sound("s2", 1300);
        Photo("p1.png");
        Photo("p2.png", QColor(200, 40, 40));
        VideoAsana("Tadasana", 12, "flow.mpg",
                   {Cue("a1", 0, "Stand tall", 10, 1.5), Cue("a2", 250, "Breathe in", 260, 2.25),
                    Cue("a3", 600, json(nullptr), 610, 3)});
        PhotoAsana("Bäume Übung", 3, {PhotoRow("s1", "p1.png"), PhotoRow("s2", "p2.png")});
        PhotoAsana("Say \"Om\"", 7, {PhotoRow("s2", "p2.png")}, "PHOTO");
        Place();
    }

    // Plays the lesson and returns the trace.
    std::vector<std::string> Play() {
        std::vector<std::pair<std::string, std::function<void()>>> steps = {
            {"TADASANA", [&] { control->fileOpen(); }},  {"bäume übung", [&] { control->fileOpen(); }},
            {"Missing", [&] { control->fileOpen(); }},   {"Tadasana", [&] { control->Preview(); }},
            {"Say \"Om\"", [&] { control->Preview(); }}, {"Bäume Übung", [&] { control->Ppreview(); }},
        };
        for (auto& [name, call] : steps) {
            const int ends = site.videoEnds;
            site.Add("call " + name);
            control->put_AsanaNaME(name);
            call();
            for (int i = 0; i < 120'000 && site.videoEnds == ends && name != "Missing"; ++i) runtime->Advance(1);
        }
        return site.log;
    }
};

TEST_F(CatalogueFormatTest, EveryKindOfCatalogueFilePlaysTheSameTrace) {
    const std::vector<std::pair<const char*, CatalogueFormat>> formats = {
        {"sqlite", CatalogueFormat::Sqlite}, {"jet3", CatalogueFormat::Jet3}, {"jet4", CatalogueFormat::Jet4}};
    std::vector<std::string> first;
    for (const auto& [label, f] : formats) {
        SCOPED_TRACE(label);
        control.reset();
        site.log.clear();
        site.videoEnds = 0;
        runtime = CreateHeadlessRuntime(HeadlessRuntime::ClockKind::Virtual);
        runtime->SetAppPath((root / "ocx").string());
        site.runtime = runtime.get();
        manifest = json();
        format = f;
        Lesson();
        const auto trace = Play();
        EXPECT_EQ(site.videoEnds, 5);
        EXPECT_EQ(Lines("msgbox").size(), 1u);
        if (first.empty())
            first = trace;
        else
            EXPECT_EQ(trace, first);
    }
    // The first run is the reference: make sure it played what the lesson says.
    const auto has = [&](const std::string& text) {
        return std::any_of(first.begin(), first.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("msgbox Asana not found - Missing"));
    EXPECT_TRUE(has("mci " + OpenSound("a3")));
    EXPECT_TRUE(has("picture " + V("p2.png")));
}

// A Jet catalogue whose cue text is a long value with a chain looping back to itself is damage: the
// cue list does not open and the start ends after the video's open, instead of playing text made of
// the loop over and over.
TEST_F(CatalogueFormatTest, AJetCueTextWhoseChainLoopsStartsNothing) {
    format = CatalogueFormat::Jet3;
    Video("v.mpg", 100);
    Sound("a1", 500);
    VideoAsana("Loop", 1, "v.mpg", {Cue("a1", 0, "LOOPSTART" + std::string(6000, 'x'))});
    Place();
    const fs::path file = catalogue::layout::NativeCataloguePath(res);
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The chain's first link: a next-link pointer, then the text. Point it at its own row.
    const std::size_t text = bytes.find("LOOPSTART");
    ASSERT_NE(text, std::string::npos);
    const std::size_t page = (text - 4) / 2048, rowStart = (text - 4) % 2048;
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    std::size_t row = 0;
    while ((u16(page * 2048 + 10 + 2 * row) & 0x1FFF) != rowStart) ASSERT_LT(++row, u16(page * 2048 + 8));
    const std::uint32_t self = static_cast<std::uint32_t>(page << 8 | row);
    for (int k = 0; k < 4; ++k) bytes[text - 4 + k] = static_cast<char>(self >> (8 * k));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    Open("Loop");
    runtime->Advance(2000);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"close all", OpenVideo("v.mpg"), "set video time format frames"}));
    EXPECT_EQ(site.videoEnds, 0);
}

}  // namespace
}  // namespace calmora::testing
