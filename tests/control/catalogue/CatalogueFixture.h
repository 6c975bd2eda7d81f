// A temporary folder with catalogues built by the catalogue tool's library, and helpers to open them
// the way the control does.
#pragma once

#include "CatalogueBuilder.h"
#include "catalogue/Dao.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>

namespace calmora::testing {

// A shell command's exit status and what it printed on standard output.
struct ShellRun {
    int status;
    std::string out;
};

inline ShellRun Shell(const std::string& cmd) {
    ShellRun r{-1, {}};
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// calmora-catalogue from the build, with standard output and error together.
inline ShellRun CatalogueProgram(const std::string& args) {
    const char* bin = std::getenv("CALMORA_BIN");
    return Shell(std::string(bin ? bin : "build/bin") + "/calmora-catalogue " + args + " 2>&1");
}

inline const std::string Connect{catalogue::Connect};

// Opens a catalogue as the control does: workspace 0, read-only, the catalogue password.
inline std::shared_ptr<dao::Database> OpenCatalogue(const std::string& path, bool exclusive = true,
                                                    const std::string& connect = Connect) {
    return dao::DBEngine::Get().Workspaces(0).OpenDatabase(path, exclusive, true, connect);
}

class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "calmora-catalogue-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Build(const std::string& manifest, const std::string& name = "REZozi.mdb",
                      const std::string& password = catalogue::DefaultPassword) {
        const std::string path = (dir_ / name).string();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        catalogue::BuildCatalogue(manifest, path, password);
        return path;
    }

    static std::shared_ptr<dao::Database> Open(const std::string& path, bool exclusive = true,
                                               const std::string& connect = Connect) {
        return OpenCatalogue(path, exclusive, connect);
    }

    static void WriteFile(const std::filesystem::path& p, const std::string& content) {
        std::ofstream(p, std::ios::binary) << content;
    }
    static std::string ReadFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
};

// The error number a call raises, 0 when it succeeds.
template <typename F>
int ErrorOf(F&& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace calmora::testing
