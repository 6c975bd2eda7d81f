// Command line of the calmora host program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace calmora::host {

enum class TraceLevel { None, Commands, All };
enum class Mode { Play, Preview, PhotoPreview };
// What the headless host does when an asana cannot go on (the control's Stalled event).
enum class OnStall { Skip, Stop, Wait };

struct HostOptions {
    std::string resources;            // --resources DIR
    std::vector<std::string> asanas;  // names, in lesson order
    std::string media = "gstreamer";  // --media gstreamer|sim[:SCENARIO.json]
    bool virtualClock = false;        // --clock virtual
    bool headless = false;            // --headless (default when there is no display)
    TraceLevel trace = TraceLevel::None;
    std::optional<double> maxSeconds;  // --max-seconds N
    std::string script;                // --script FILE
    Mode mode = Mode::Play;            // --preview / --photo-preview
    OnStall onStall = OnStall::Skip;   // --on-stall skip|stop|wait
    bool version = false;              // --version
};

// The largest --max-seconds (about 31 years): its milliseconds fit the clock's 64-bit reading.
inline constexpr double kMaxSeconds = 1e9;

// Parses argv; on a usage error returns nullopt and fills error. help is set for --help.
std::optional<HostOptions> ParseOptions(int argc, char** argv, std::string& error, bool& help);
// Why the resource folder cannot be used, or nullopt. Without --resources only a window can go on (it
// opens the folder used last or asks for one).
std::optional<std::string> ResourcesProblem(const HostOptions& options, bool window);
const char* Usage();

}  // namespace calmora::host
