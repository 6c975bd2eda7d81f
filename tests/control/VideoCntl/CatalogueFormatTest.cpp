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

}  // namespace
}  // namespace calmora::testing
