// Work for Qt's event loop, for code outside the Qt runtime that must act after the current event
// (such as freeing what a running timer tick still uses).
#pragma once

#include <functional>

namespace calmora::runtime {

// Runs fn on the next pass of the application's event loop, on its thread. A library without Qt
// Widgets has no such loop and runs fn at once.
void PostToQtLoop(std::function<void()> fn);

}  // namespace calmora::runtime
