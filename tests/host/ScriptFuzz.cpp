// The script reader on arbitrary text: it either refuses the text with std::runtime_error or returns
// calls the host can run (a known member, a time within range).
#include "Script.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& a : calmora::host::ParseScript(text)) {
            if (a.atMs < 0 || a.atMs > calmora::host::kMaxScriptMs) std::abort();
            if (!calmora::host::IsScriptMember(a.member)) std::abort();
            if (a.argument && a.argument->find('\n') != std::string::npos) std::abort();
        }
    } catch (const std::runtime_error&) {
        // a refused script: the host reports it and exits 2
    }
    return 0;
}
