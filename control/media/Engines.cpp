/*
 * Builds this build's table of media engines and checks a host's engine choice against it.
 * ParseEngineChoice splits the choice at its first colon and looks up the name. The two functions
 * in the outer namespace wrap it so that a bad choice gives back a message or false instead of
 * throwing.
 */
#include "media/Engines.h"

#include <calmora/MediaEngines.h>

#include <array>
#include <vector>

namespace calmora::media {
namespace {

std::unique_ptr<Engine> MakeSimulated(Forms& forms, const std::string& scenario) {
    return MakeSimulatedEngine(forms.clock(), scenario);
}

#if CALMORA_WITH_GSTREAMER
std::unique_ptr<Engine> MakeGStreamer(Forms& forms, const std::string&) { return MakeGStreamerEngine(&forms); }
#endif

// The gstreamer entry is present only when built with it. The sim entry takes a scenario argument
// and follows the runtime's clock.
constexpr std::array kEngines {
#if CALMORA_WITH_GSTREAMER
    EngineEntry{"gstreamer", &MakeGStreamer, false, false},
#endif
        EngineEntry{"sim", &MakeSimulated, true, true},
};

// "gstreamer, sim or sim:<scenario.json>", from the table.
std::string Choices() {
    // With both entries the forms are "gstreamer", "sim" and "sim:<scenario.json>", which are
    // joined as "gstreamer, sim or sim:<scenario.json>".
    std::vector<std::string> forms;
    for (const EngineEntry& e : kEngines) {
        forms.emplace_back(e.name);
        if (e.takesArgument) forms.push_back(std::string(e.name) + ":<scenario.json>");
    }
    std::string out;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (i > 0) out += i + 1 == forms.size() ? " or " : ", ";
        out += forms[i];
    }
    return out;
}

}  // namespace

EngineChoice ParseEngineChoice(std::string_view choice) {
    const std::size_t colon = choice.find(':');
    const std::string_view name = choice.substr(0, colon);
    for (const EngineEntry& e : kEngines) {
        // A colon on an engine that takes no argument skips that engine, so "gstreamer:x" fails.
        // "sim:" gives an empty argument, the same as plain "sim".
        if (e.name != name || (colon != std::string_view::npos && !e.takesArgument)) continue;
        return {&e, colon == std::string_view::npos ? std::string() : std::string(choice.substr(colon + 1))};
    }
    throw MediaError(mcierr::DeviceFailure,
                     "Unknown media engine \"" + std::string(choice) + "\"; choose " + Choices() + ".");
}

}  // namespace calmora::media

namespace calmora {

std::string MediaEngineProblem(std::string_view engine) {
    try {
        media::ParseEngineChoice(engine);
        return {};
    } catch (const media::MediaError& e) {
        return e.what();
    }
}

bool MediaEngineFollowsClock(std::string_view engine) {
    try {
        return media::ParseEngineChoice(engine).entry->followsClock;
    } catch (const media::MediaError&) {
        return false;
    }
}

}  // namespace calmora
