// The one table of media engines this build has, and the parsing of a host's engine choice
// ("<name>" or "<name>:<argument>") against it. Everything that names an engine goes through here.
#pragma once

#include "media/Engine.h"

#include <memory>
#include <string>
#include <string_view>

namespace calmora::media {

struct EngineEntry {
    std::string_view name;
    // Makes the engine; argument is what follows "<name>:" ("" when nothing does).
    // The runtime gives the clock and the picture boxes' video outputs.
    std::unique_ptr<Engine> (*make)(Forms& forms, const std::string& argument);
    bool takesArgument;  // "<name>:<argument>" is accepted
    bool followsClock;   // devices keep time by the runtime's clock (virtual clocks can drive them)
};

struct EngineChoice {
    const EngineEntry* entry = nullptr;
    std::string argument;
};

// Throws MediaError(DeviceFailure) naming the choice and the engines there are.
EngineChoice ParseEngineChoice(std::string_view choice);

}  // namespace calmora::media
