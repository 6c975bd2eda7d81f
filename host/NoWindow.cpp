// The host of a build without Qt Widgets: no window can be opened, so every run is headless.
#include "gui/Gui.h"

namespace calmora::host {

int RunGui(int, char**, const HostOptions&, const std::vector<ScriptAction>&) { return -1; }

}  // namespace calmora::host
