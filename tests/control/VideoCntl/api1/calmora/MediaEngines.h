// The media engines a control can play with, as the host names them (ContainerSite::MediaEngine):
// "gstreamer" (real playback) and "sim" or "sim:<scenario.json>" (devices that keep time by the
// runtime's clock). A build may leave GStreamer out; these calls answer for the library loaded.
#pragma once

#include <calmora/Export.h>

#include <string>
#include <string_view>

namespace calmora {

// "" when the control accepts the engine choice, else why not (in words for the user).
CALMORA_API std::string MediaEngineProblem(std::string_view engine);
// True for an accepted choice whose devices follow the runtime's clock, so a virtual clock can
// drive them; false for real-time engines and for choices that are not accepted.
CALMORA_API bool MediaEngineFollowsClock(std::string_view engine);

}  // namespace calmora
