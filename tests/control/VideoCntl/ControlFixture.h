// A control on the headless runtime's virtual clock, playing simulated media from a catalogue built in
// a temporary resource folder. Everything the control does is recorded as trace lines:
//   "<ms> mci <command>", "<ms> fail <command>", "<ms> msgbox <text>", "<ms> picture <file>",
//   "<ms> event VideoEnd".
#pragma once

#include "VideoCntl/VideoCntl.h"
#include "catalogue/Dao.h"
#include "runtime/headless/HeadlessRuntime.h"
#include "tools/catalogue/CatalogueBuilder.h"

#include <calmora/sync.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace calmora::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// A lesson event as one line: "<ms> <kind> <asana> <mode> <number>/<count>", then the frame of a hold
// and the text and reason when there are any.
inline std::string EventLine(std::int64_t ms, const LessonEvent& e) {
    using K = LessonEvent::Kind;
    // The arrays are indexed by the integer value of the enum, so each name must sit at the
    // position of its LessonEvent::Kind; the same holds for modes below.
    static const char* const kinds[] = {"AsanaStarted",   "CueStarted", "PhotoShown", "Held",
                                        "Paused",         "Resumed",    "Stopped",    "MediaFailure",
                                        "PictureFailure", "NotFound",   "VideoEnd",   "Stalled"};
    static const char* const modes[] = {"video", "photo", "video-preview", "photo-preview"};
    // For example, a CueStarted event for cue 2 of 3 at 12000 ms, with text "Stretch", gives
    // "12000 CueStarted Trikonasana video 2/3 \"Stretch\"".
    std::string line = std::to_string(ms) + " " + kinds[static_cast<int>(e.kind)] + " " + std::string(e.asana) + " " +
                       modes[static_cast<int>(e.mode)] + " " + std::to_string(e.number) + "/" + std::to_string(e.count);
    // Only holds and stalls carry a frame, as in "10000 Held Trikonasana video 1/3 frame 250".
    if (e.kind == K::Held || e.kind == K::Stalled) line += " frame " + std::to_string(e.frame);
    if (!e.text.empty()) line += " \"" + std::string(e.text) + "\"";
    // The reason follows the quoted text after ": ", so a test can cut reasons off at the sequence
    // quote, colon, space.
    if (!e.reason.empty()) line += ": " + std::string(e.reason);
    return line;
}

// One object serves the control as its container site, as the sink that turns each media, picture
// and box action into a timestamped log line, and as the observer that records lesson events.
class TestSite : public ContainerSite, public TraceSink, public LessonObserver {
public:
    // Must be set before the control runs: Runtime() dereferences it, and Add and OnLessonEvent
    // read its clock for every timestamp.
    HeadlessRuntime* runtime = nullptr;
    // Returned to the control by MediaEngine; the fixture sets it to "sim:" followed by the
    // scenario path.
    std::string engine;
    // Lines of the form "<ms> <kind> <text>", in call order; Commands and Lines parse them back.
    std::vector<std::string> log;
    std::vector<std::string> events;   // lesson events, as EventLine writes them
    std::vector<std::string> changed;  // property names, as notified
    int videoEnds = 0;
    int queries = 0;  // status queries sent
    // Runs after the event is logged and counted, so a test can act from inside the control's own
    // event raise, for example by releasing it.
    std::function<void()> onVideoEnd;

    // Every notification is recorded, repeats included, which lets tests count puts that change
    // nothing.
    void PropertyChanged(std::string_view name) override { changed.emplace_back(name); }
    void RaiseEvent(int dispid, std::string_view name) override {
        // Any dispid other than VideoEnd fails the test, but the line is still logged and counted.
        EXPECT_EQ(dispid, dispid::VideoEnd);
        Add("event " + std::string(name));
        ++videoEnds;
        if (onVideoEnd) onVideoEnd();
    }
    Forms& Runtime() override { return *runtime; }
    std::string MediaEngine() override { return engine; }
    TraceSink* Trace() override { return this; }
    LessonObserver* LessonEvents() override { return this; }
    // Events are stamped with the virtual time at which the control reports them.
    void OnLessonEvent(const LessonEvent& e) override { events.push_back(EventLine(runtime->clock().nowMs(), e)); }

    void MediaCommand(std::string_view c) override { Add("mci " + std::string(c)); }
    // Only the command is logged; the reason is dropped, so expectations do not depend on the
    // engine's wording.
    void MediaFailure(std::string_view c, std::string_view) override { Add("fail " + std::string(c)); }
    // Queries are counted, not logged, so polling does not show up in Commands.
    void MediaQuery(std::string_view, std::string_view, bool) override { ++queries; }
    void MessageBox(std::string_view p) override { Add("msgbox " + std::string(p)); }
    void Picture(std::string_view f) override { Add("picture " + std::string(f)); }
    void PictureFailure(std::string_view f, std::string_view) override { Add("fail picture " + std::string(f)); }

    // Commands and Lines split each line at its first space to separate the time from the rest.
    void Add(std::string line) { log.push_back(std::to_string(runtime->clock().nowMs()) + " " + line); }
};

// Each test gets a fresh temporary root holding res/video, res/sound/mp2 and ocx. Content is
// declared with Sound, Video, Photo and the asana helpers, then Place writes the catalogue and the
// scenario and creates the control.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id plus a counter gives each SetUp its own folder, also when a test calls
        // TearDown and SetUp again in a loop.
        static int serial = 0;
        root =
            fs::temp_directory_path() / ("calmora-ctl-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        // Removes leftovers from an earlier process that had the same id and counter.
        fs::remove_all(root);
        fs::create_directories(root / "res" / "video");
        fs::create_directories(root / "res" / "sound" / "mp2");
        fs::create_directories(root / "ocx");
        res = (root / "res").string();
        // On the virtual clock, time moves only through Advance, so the trace times are exact.
        runtime = CreateHeadlessRuntime(HeadlessRuntime::ClockKind::Virtual);
        runtime->SetAppPath((root / "ocx").string());
        site.runtime = runtime.get();
        // The scenario file named here is written only later, by Place, or by a fixture's own
        // SetUp.
        site.engine = "sim:" + (root / "scenario.json").string();
        scenario = json{{"files", json::object()}};
    }
    void TearDown() override {
        // The control goes before the runtime it uses: a repeated SetUp assigns a new runtime,
        // which would otherwise destroy the old one under a live control.
        control.reset();
        fs::remove_all(root);
    }

    // Content. Sounds and videos live only in the scenario; photos are real files.
    void Sound(const std::string& base, int ms) {
        // Keys are relative to res: Sound("a1", 12000) adds "sound/mp2/a1.mp2" with a duration of
        // 12000 ms.
        scenario["files"]["sound/mp2/" + base + ".mp2"] = {{"duration_ms", ms}};
    }
    void Video(const std::string& file, int frames, int fps = 25) {
        // The play time is frames divided by fps: 1000 frames at 25 fps last 40 s.
        scenario["files"]["video/" + file] = {{"frames", frames}, {"fps", fps}};
    }
    void Photo(const std::string& file, QColor colour = QColor(40, 120, 200)) {
        // A real 16 x 12 PNG filled with one colour; a failed save aborts only this helper,
        // through ASSERT_TRUE.
        QImage img(16, 12, QImage::Format_RGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(QString::fromStdString((root / "res" / "video" / file).string()), "PNG"));
    }
    // Unlike the other helpers, this key is an absolute path in the ocx folder, which is the app
    // path.
    void MtSound(int ms) { scenario["files"][(root / "ocx" / "mt.mp2").string()] = {{"duration_ms", ms}}; }

    // StartPos is the video frame at which the cue starts; the values are json so that a test can
    // pass any type.
    static json Cue(const std::string& sound, json start, json action = "Say", json end = 0, json len = 1.5) {
        return json{{"Filename", sound}, {"Action", action}, {"StartPos", start}, {"EndPos", end}, {"Filelen", len}};
    }
    static json PhotoRow(const std::string& sound, const std::string& image) {
        return json{{"Mp2name", sound}, {"ImageName", image}};
    }
    // A braced list of one row is an object to some compilers: make it the list it means.
    static json Rows(json rows) { return rows.is_object() ? json::array({std::move(rows)}) : rows; }
    // The returned reference points into the asanas array, so it stays valid only until the next
    // asana is pushed.
    json& VideoAsana(const std::string& name, int id, const std::string& video, json cues,
                     const std::string& disp = "Video") {
        cues = Rows(std::move(cues));
        manifest["asanas"].push_back(json{
            {"name", name}, {"AsanaID", id}, {"Disp_Type", disp}, {"VideoName", video}, {"cues", std::move(cues)}});
        return manifest["asanas"].back();
    }
    json& PhotoAsana(const std::string& name, int id, json photos, const std::string& disp = "Photo") {
        photos = Rows(std::move(photos));
        manifest["asanas"].push_back(json{{"name", name},
                                          {"AsanaID", id},
                                          {"Disp_Type", disp},
                                          {"VideoName", nullptr},
                                          {"photos", std::move(photos)}});
        return manifest["asanas"].back();
    }

    // Writes catalogue and scenario, then places the control (a new instance, InitNew).
    void Place() {
        // An empty list is written even when no asana was declared, so the builder always gets an
        // "asanas" key.
        if (!manifest.contains("asanas")) manifest["asanas"] = json::array();
        catalogue::BuildCatalogue(manifest.dump(), catalogue::layout::NativeCataloguePath((root / "res").string()),
                                  catalogue::DefaultPassword, format);
        // The temporary stream is flushed and closed at the end of this statement, before the
        // control is created.
        std::ofstream(root / "scenario.json") << scenario.dump(2);
        // Any earlier control is destroyed when it is replaced here.
        control = std::make_unique<VideoCntl>(site);
        control->InitNew();
        // Set after InitNew, which resets both properties to "0".
        control->put_Resourcedir(res);
    }

    void Open(const std::string& name) {
        control->put_AsanaNaME(name);
        // fileOpen may yield, running work posted to the runtime before it returns.
        control->fileOpen();
    }

    // Media commands sent, in order, without times; a run of one command repeated is written once
    // with "(xN)".
    std::vector<std::string> Commands(std::int64_t fromMs = -1) const {
        std::vector<std::string> out;
        for (const auto& line : site.log) {
            auto sp = line.find(' ');
            // Lines earlier than fromMs are skipped; the default of -1 keeps them all.
            if (std::stoll(line.substr(0, sp)) < fromMs) continue;
            std::string rest = line.substr(sp + 1);
            // A prefix test: only lines whose text starts with "mci " are kept.
            if (rest.rfind("mci ", 0) != 0) continue;
            rest = rest.substr(4);
            if (!out.empty()) {
                std::string& last = out.back();
                // Only consecutive repeats merge: after "pause video (x2)", a further "pause
                // video" makes it "pause video (x3)", while a different command in between starts
                // a new entry.
                auto base = last.substr(0, last.find(" (x"));
                if (base == rest) {
                    // An entry with no suffix yet counts as 1.
                    int n = last.find(" (x") == std::string::npos ? 1 : std::stoi(last.substr(last.find(" (x") + 3));
                    last = base + " (x" + std::to_string(n + 1) + ")";
                    continue;
                }
            }
            out.push_back(rest);
        }
        return out;
    }
    // Trace lines of one kind ("event", "msgbox", "picture", "fail", "mci"), with times.
    std::vector<std::string> Lines(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& line : site.log) {
            auto rest = line.substr(line.find(' ') + 1);
            // The kind is matched with a trailing space, so "fail" also takes "fail picture ..."
            // lines; each line keeps its time.
            if (rest.rfind(kind + " ", 0) == 0) out.push_back(line);
        }
        return out;
    }
    // These paths use backslashes, as the control's commands do, appended to res exactly as it
    // stands.
    std::string V(const std::string& file) const { return res + "\\video\\" + file; }
    std::string S(const std::string& base) const { return res + "\\sound\\mp2\\" + base + ".mp2"; }
    std::string OpenVideo(const std::string& file) const {
        // The exact text the control sends to open a video, with its double spaces.
        return "open " + V(file) + "  alias video type mpegVideo  style child parent  1";  // Picture1
    }
    std::string OpenSound(const std::string& base) const { return "open " + S(base) + " alias Sound type mpegVideo"; }
    std::int64_t Now() const { return runtime->clock().nowMs(); }
    // Message boxes recorded by the runtime, as opposed to the "msgbox" trace lines.
    const std::vector<runtime::MessageBoxRecord>& Boxes() { return runtime::MessageBoxes(*runtime); }

    fs::path root;
    std::string res;
    json manifest;
    json scenario;
    catalogue::CatalogueFormat format = catalogue::CatalogueFormat::Sqlite;
    // Declaration order makes control die first, then site, then runtime.
    std::unique_ptr<HeadlessRuntime> runtime;
    TestSite site;
    std::unique_ptr<VideoCntl> control;
};

}  // namespace calmora::testing
