// What sync.ocx exports. The library is built with hidden visibility: only declarations marked
// CALMORA_API (the public headers' classes, functions and entry points) are in its dynamic symbol
// table. Marking a class exports its vtable and typeinfo, so hosts can implement the interfaces and
// catch calmora::RuntimeError thrown inside the library.
#pragma once

#define CALMORA_API __attribute__((visibility("default")))
