// Hostile Jet 3 files of 1 MB and 64 MB read by `dump` (the access objects the control and every tool
// read through): a memo whose long-value chain comes back to itself, and a long value named by 20
// rows, each file with its table named by 20 further catalogue entries; and a sound file holding one
// long memo. Each read runs in a child process, so its peak memory is its own. Target: every case
// fails with 3343 or finishes in under 2 s and 300 MB. Prints figures only.
#include "Jet3Builder.h"
#include "tools/catalogue/CatalogueBuilder.h"

#include <calmora/Error.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace b = calmora::testing::jet3;
using calmora::Variant;
constexpr int Aliases = 20;
constexpr int SharingRows = 20;

enum class Kind { Loop, Shared, Sound };

// A table Big whose first row holds a memo of about three quarters of the file (one long-value page
// per 1500 bytes), and Aliases empty tables whose catalogue rows are then pointed at Big.
std::vector<unsigned char> Build(Kind kind, std::size_t fileBytes) {
    const std::string memo(fileBytes / b::PageSize * 1500 * 9 / 10, 'm');
    std::vector<std::vector<Variant>> rows = {{Variant(memo)}};
    if (kind == Kind::Shared)
        for (int i = 0; i < SharingRows; ++i) rows.push_back({Variant("SHARED-" + std::to_string(i + 100))});
    std::vector<b::TableSpec> tables = {{"Big", {{"Notes", b::Memo}}, rows}};
    if (kind != Kind::Sound)
        for (int i = 0; i < Aliases; ++i) tables.push_back({"Alias" + std::to_string(i), {{"a", b::Text}}, {}});
    auto built = b::Build(tables);
    auto& v = built.bytes;
    const std::uint32_t firstLink = built.tables.at("Big").longValuePages.back();
    auto at = [&](std::uint32_t page, std::size_t offset) { return &v[page * b::PageSize + offset]; };
    auto slot = [&](std::uint32_t page, std::size_t row) {
        return static_cast<std::size_t>(*at(page, 10 + 2 * row) | (*at(page, 11 + 2 * row) << 8));
    };
    if (kind == Kind::Loop) b::detail::Put32(at(firstLink, slot(firstLink, 0)), firstLink << 8);
    if (kind == Kind::Shared) {
        for (int i = 0; i < SharingRows; ++i) {
            const std::string marker = "SHARED-" + std::to_string(i + 100);
            const auto found = std::search(v.begin(), v.end(), marker.begin(), marker.end());
            unsigned char* field = &*(found - 12);
            b::detail::Put32(field, static_cast<std::uint32_t>(memo.size()));
            b::detail::Put32(field + 4, firstLink << 8);
        }
    }
    if (kind != Kind::Sound) {
        const std::uint32_t sys = built.tables.at("MSysObjects").dataPages[0];
        for (int i = 0; i < Aliases; ++i) b::detail::Put32(at(sys, slot(sys, 3 + i) + 1), built.tables.at("Big").tdef);
    }
    return std::move(v);
}

void Run(const char* what, Kind kind, std::size_t fileBytes) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("bench-hostile-" + std::to_string(::getpid()) + ".mdb")).string();
    {
        const auto bytes = Build(kind, fileBytes);  // gone before the child starts: its peak is its own
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ::malloc_trim(0);
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string outcome;
        try {
            outcome = "finished, " + std::to_string(calmora::catalogue::DumpCatalogue(path, "").size()) + " bytes";
        } catch (const calmora::RuntimeError& e) {
            outcome = std::to_string(e.number()) + " " + e.description().substr(e.description().find(':') + 2);
        }
        const ssize_t w = ::write(pipeFds[1], outcome.data(), outcome.size());
        ::_exit(w < 0 ? 2 : 0);
    }
    ::close(pipeFds[1]);
    std::string outcome;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) outcome.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%-42s %5.1f MB file: %5.2f s (cpu %5.2f s), peak %6.1f MB: %s\n", what, megabytes, seconds, cpu,
                static_cast<double>(usage.ru_maxrss) / 1024.0, outcome.c_str());
    std::filesystem::remove(path);
}

}  // namespace

int main() {
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{64} << 20}) {
        Run("memo chain looping to itself, 20 entries", Kind::Loop, size);
        Run("memo named by 20 rows, 20 entries", Kind::Shared, size);
        Run("sound file, one long memo", Kind::Sound, size);
    }
}
