// A library built without Qt Widgets keeps the Qt runtime's entry points, so hosts link the same way
// and learn at run time that only the headless runtime is there.
#include "common/ErrorNumbers.h"
#include "runtime/QtLoop.h"

#include <calmora/Runtime.h>

namespace calmora {

std::unique_ptr<Forms> CreateQtRuntime(void*) {
    err::Raise(err::InvalidProcedureCall, "This sync.ocx was built without the Qt runtime");
}

void* QtRuntimeSurface(Forms& qtRuntime) { return qtRuntime.Surface(); }

void runtime::PostToQtLoop(std::function<void()> fn) { fn(); }

}  // namespace calmora
