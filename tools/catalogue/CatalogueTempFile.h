// The new file a catalogue is written to before it replaces the old one by a rename.
#pragma once

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace calmora::catalogue {

// Creates a new file beside target, open for writing, and puts its name in path; -1 and errno on
// failure. Created with mode 0666 less the umask (and a folder's default ACL), as other programs
// create files: the person playing the lesson, or a medium copied from the folder, may be another
// account that has to read the catalogue.
inline int CreateBeside(const std::string& target, std::string& path) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        path = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno is EEXIST
}

}  // namespace calmora::catalogue
