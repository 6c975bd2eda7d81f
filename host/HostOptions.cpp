/*
 * Turns the host's command line into HostOptions in one pass over argv and judges the resource
 * folder separately. Options that take a value accept it as "--name value" or "--name=value"; each
 * value is checked as it is read, and the first problem ends parsing with nullopt and a message in
 * error. The clock is checked against the media engine only after the whole line is read, and a
 * virtual clock then gets a default time limit. ResourcesProblem is kept apart from parsing
 * because its answer depends on whether a window will be shown.
 */
#include "HostOptions.h"

#include <calmora/MediaEngines.h>

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <string_view>

namespace calmora::host {

const char* Usage() {
    return "Usage: calmora --resources DIR [options] [ASANA ...]\n"
           "       calmora                (in a window: the folder used last, or one you choose)\n"
           "Plays asanas with the Calmora player control (sync.ocx), one after the other: each VideoEnd\n"
           "starts the next. Without names, the names in DIR/lesson.txt are played. Headless, it prints\n"
           "one line per lesson event (time, asana, cue or photo, pause, end).\n"
           "\n"
           "  --resources DIR        the resource folder (holds video/REZozi.mdb)\n"
           "  --preview              call Preview instead of fileOpen\n"
           "  --photo-preview        call Ppreview instead of fileOpen\n"
           "  --media ENGINE         gstreamer (default) or sim[:SCENARIO.json]\n"
           "  --clock real|virtual   virtual time needs --media sim; default real\n"
           "  --headless             no window (the default when there is no display)\n"
           "  --trace[=commands|all] print the raw trace (calls, media commands, pictures, events)\n"
           "                         instead of one line per lesson event; all adds status queries\n"
           "  --max-seconds N        give up after N seconds (virtual seconds on the virtual clock;\n"
           "                         default there 3600)\n"
           "  --script FILE          timed host calls, lines '<ms> <member> [argument]'\n"
           "  --on-stall skip|stop|wait\n"
           "                         when an asana cannot go on (its video or sound is missing,\n"
           "                         broken or ends too early): skip says why and plays the next\n"
           "                         name (the default), stop ends at once, wait waits (until the\n"
           "                         time limit, if any)\n"
           "  --help                 this text\n"
           "  --version              the program's and the player control's version\n"
           "\n"
           "Keys on standard input: p pause, r resume, s stop, q quit.\n"
           "Keys in the window, wherever the focus is: Space pause or resume, S stop, P play the chosen\n"
           "asana, N next asana, B previous asana, F or F11 the lesson in full screen (a double-click\n"
           "on the video too; Esc leaves), Ctrl+O open a folder, Ctrl+Q quit.\n"
           "Exit status: 0 after the last VideoEnd, 3 on the time limit, when nothing is left to play or\n"
           "when an asana could not go on, 2 on a usage or start-up error, 128 + the signal's number on\n"
           "SIGINT, SIGTERM or SIGHUP.\n";
}

std::optional<std::string> ResourcesProblem(const HostOptions& o, bool window) {
    if (o.resources.empty())
        return window ? std::nullopt : std::optional<std::string>("--resources DIR is required without a window");
    // With the error_code overload, a path that cannot be examined makes is_directory return false
    // instead of throwing, so it is reported as not a folder.
    std::error_code ec;
    if (!std::filesystem::is_directory(o.resources, ec))
        return "the resource folder " + o.resources + " does not exist or is not a folder";
    return std::nullopt;
}

std::optional<HostOptions> ParseOptions(int argc, char** argv, std::string& error, bool& help) {
    HostOptions o;
    help = false;
    std::string clock = "real";
    // Only called once is() has matched, so argv[i] starts with name. For "--clock=virtual" it
    // returns "virtual" and leaves i alone; for "--clock virtual" it returns "virtual" and leaves
    // i on that argument, so the loop's ++i steps past it. "--media=" yields an empty string
    // rather than an error.
    auto value = [&](int& i, std::string_view name) -> std::optional<std::string> {
        std::string_view a = argv[i];
        if (a.size() > name.size() && a[name.size()] == '=') return std::string(a.substr(name.size() + 1));
        if (i + 1 >= argc) {
            error = std::string(name) + " needs a value";
            return std::nullopt;
        }
        return std::string(argv[++i]);
    };
    // Matches the bare name or the name followed by '=', so "--resourcesX" is not taken for
    // --resources and ends up as an unknown option.
    auto is = [](std::string_view a, std::string_view name) {
        return a == name || (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == '=');
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // --help and --version return at once, so later arguments are neither parsed nor checked:
        // "--version --bogus" succeeds.
        if (a == "--help" || a == "-h") {
            help = true;
            return o;
        } else if (a == "--version") {
            o.version = true;
            return o;
        } else if (is(a, "--resources")) {
            auto v = value(i, "--resources");
            if (!v) return std::nullopt;
            o.resources = *v;
        } else if (is(a, "--media")) {
            auto v = value(i, "--media");
            if (!v) return std::nullopt;
            if (std::string problem = MediaEngineProblem(*v); !problem.empty()) {
                error = "--media: " + problem;
                return std::nullopt;
            }
            o.media = *v;
        } else if (is(a, "--clock")) {
            auto v = value(i, "--clock");
            if (!v) return std::nullopt;
            if (*v != "real" && *v != "virtual") {
                error = "--clock takes real or virtual";
                return std::nullopt;
            }
            clock = *v;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--trace" || a == "--trace=commands") {
            o.trace = TraceLevel::Commands;
        } else if (a == "--trace=all") {
            o.trace = TraceLevel::All;
        } else if (is(a, "--max-seconds")) {
            auto v = value(i, "--max-seconds");
            if (!v) return std::nullopt;
            char* end = nullptr;
            // end == start means no number was read, and *end means text followed it, so "10s" is
            // rejected; "1e3" is accepted as 1000 and "nan" or "inf" fail isfinite.
            double s = std::strtod(v->c_str(), &end);
            // Finite and in range, so that the limit converts to milliseconds without overflow.
            if (end == v->c_str() || *end || !std::isfinite(s) || s < 0 || s > kMaxSeconds) {
                error = "--max-seconds takes a number of seconds from 0 to " +
                        std::to_string(static_cast<long long>(kMaxSeconds)) + ", not '" + *v + "'";
                return std::nullopt;
            }
            o.maxSeconds = s;
        } else if (is(a, "--script")) {
            auto v = value(i, "--script");
            if (!v) return std::nullopt;
            o.script = *v;
        } else if (is(a, "--on-stall")) {
            auto v = value(i, "--on-stall");
            if (!v) return std::nullopt;
            if (*v == "skip") {
                o.onStall = OnStall::Skip;
            } else if (*v == "stop") {
                o.onStall = OnStall::Stop;
            } else if (*v == "wait") {
                o.onStall = OnStall::Wait;
            } else {
                error = "--on-stall takes skip, stop or wait, not '" + *v + "'";
                return std::nullopt;
            }
        } else if (a == "--preview") {
            o.mode = Mode::Preview;
        } else if (a == "--photo-preview") {
            o.mode = Mode::PhotoPreview;
        } else if (a == "--") {
            for (++i; i < argc; ++i) o.asanas.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            error = "unknown option " + std::string(a);
            return std::nullopt;
        } else {
            o.asanas.emplace_back(a);
        }
    }
    // Checked after the loop so that "--clock virtual" and "--media sim" may come in either order.
    o.virtualClock = clock == "virtual";
    if (o.virtualClock && !MediaEngineFollowsClock(o.media)) {
        error = "--clock virtual needs --media sim (a real engine plays in real time)";
        return std::nullopt;
    }
    // Only fills the limit when none was given: an explicit "--max-seconds 0" is kept, because the
    // optional then holds a value.
    if (o.virtualClock && !o.maxSeconds) o.maxSeconds = 3600;
    return o;
}

}  // namespace calmora::host
