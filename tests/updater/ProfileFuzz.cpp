// The profile reader on any text. The first byte is the size of the caller's buffer, the rest the
// profile file. What comes back fits the buffer, holds no NUL, is a piece of the profile's text (the
// file itself unless it is UTF-16 with a byte-order mark; the default is empty), does not depend on the
// letter case of the names asked for, is the same for a smaller buffer up to the cut, and is the same
// when read from a file.
#include "Profile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using calmora::update::ParseProfileString;
using calmora::update::ProfileString;
using calmora::update::ProfileText;
using calmora::update::ReadProfileString;

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A file in memory, so that the bounded file reader sees every input too.
struct MemoryFile {
    int fd = ::memfd_create("win.ini", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t bufferSize = data[0];
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = ProfileText(content);
    const bool utf16 = content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF");
    Check(utf16 ? text.size() <= (content.size() - 2) / 2 * 3 : text == content);

    const ProfileString full = ParseProfileString(text, "VURIRUV", "DestPath", "", 255);
    Check(full.count >= 0 && static_cast<std::size_t>(full.count) == full.text.size() && full.text.size() <= 254);
    Check(full.text.find('\0') == std::string::npos);
    Check(text.find(full.text) != std::string::npos);

    const ProfileString cut = ParseProfileString(text, "vuriruv", "DESTPATH", "", bufferSize);
    Check(cut.text == full.text.substr(0, bufferSize == 0 ? 0 : bufferSize - 1));
    Check(static_cast<std::size_t>(cut.count) == cut.text.size());

    static const MemoryFile file;
    Check(file.fd >= 0 && ::ftruncate(file.fd, 0) == 0);
    Check(::pwrite(file.fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size()));
    const ProfileString read = ReadProfileString(file.path, "VURIRUV", "DestPath", "", 255);
    Check(read.text == full.text && read.count == full.count);
    return 0;
}
