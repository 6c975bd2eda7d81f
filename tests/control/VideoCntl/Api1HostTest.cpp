// A host built against the headers of C++ API version 1 (api1/, kept from that release), loading
// today's sync.ocx as hosts do. Its ContainerSite has no LessonEvents slot, so the library must refuse
// it before it creates a control.
#include <calmora/sync.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace calmora;

template <typename Site>
concept HasLessonEvents = requires(Site& s) {
    s.LessonEvents();
};
static_assert(CALMORA_SYNC_API_VERSION == 1 && !HasLessonEvents<ContainerSite>, "built against the version 1 headers");

TEST(Api1Host, IsRefusedByTheLibrary) {
    const char* bin = std::getenv("CALMORA_BIN");
    ASSERT_NE(bin, nullptr);
    const auto path = std::filesystem::path(bin) / "sync.ocx";
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto* compatible = reinterpret_cast<decltype(CalmoraSyncApiCompatible)*>(::dlsym(lib, "CalmoraSyncApiCompatible"));
    ASSERT_NE(compatible, nullptr);
    EXPECT_FALSE(compatible(CALMORA_SYNC_API_VERSION)) << "a version 1 site lacks the slot the control calls";
    ::dlclose(lib);
}

}  // namespace
