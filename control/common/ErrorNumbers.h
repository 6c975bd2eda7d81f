// Raising the error numbers the control's layers use (calmora::err, in the public calmora/Error.h).
// The control itself examines only NoCurrentRecord.
#pragma once

#include <calmora/Error.h>

#include <string>

namespace calmora::err {

[[noreturn]] void Raise(int number);  // with the standard description
[[noreturn]] void Raise(int number, std::string description);
std::string Description(int number);  // the standard description (ErrorText) as a string

}  // namespace calmora::err
