/*
 * Loads the built sync.ocx the way a host would, with dlopen, and drives it only through the entry
 * points it exports. The tests check how the class factory and an instance behave, what
 * registration writes and removes in a registry folder private to the process, and the library's
 * soname, version block and exported symbol set as readelf and nm report them. They also check the
 * API version range the library accepts, the standard error texts and the order in which the
 * environment chooses the registry folder. SetUp must run before any entry point is looked up, and
 * TearDown removes the registry folder again.
 */
#include <calmora/sync.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace calmora;

// Collects everything the command writes to standard output. If popen fails, the null pointer
// stops the loop at once and the result is empty.
std::string Shell(const std::string& cmd) {
    std::string out;
    // pclose is the deleter, so the pipe is closed and the child process reaped when the function
    // returns.
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    std::array<char, 4096> buf;
    while (p && std::fgets(buf.data(), buf.size(), p.get())) out += buf.data();
    return out;
}

// Each test gets the library from CALMORA_BIN and a registry folder named after the process id, so
// test processes running at the same time do not share registration files.
class SyncLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("CALMORA_BIN");
        ASSERT_NE(bin, nullptr);
        path = fs::path(bin) / "sync.ocx";
        ASSERT_TRUE(fs::exists(path)) << path;
        registry = fs::temp_directory_path() / ("calmora-registry-" + std::to_string(::getpid()));
        ::setenv("CALMORA_REGISTRY", registry.c_str(), 1);
        // RTLD_NOW resolves every undefined symbol at load time, so a missing one fails here
        // rather than in a later call. RTLD_LOCAL keeps the library's symbols out of the global
        // scope, so this handle is the only way in.
        lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
    }
    // The check on lib is needed because a failed ASSERT in SetUp can return before dlopen runs.
    // The registry folder is removed whether or not a test wrote to it.
    void TearDown() override {
        if (lib) ::dlclose(lib);
        fs::remove_all(registry);
    }
    // Casts the dlsym result to the declared function type. EXPECT rather than ASSERT lets the
    // caller see a null pointer and check all its entries at once.
    template <typename F>
    F* Entry(const char* name) {
        auto* f = reinterpret_cast<F*>(::dlsym(lib, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    fs::path path;
    fs::path registry;
    void* lib = nullptr;
};

// A minimal host that records each changed property name followed by ";", so the order of the
// changes can be compared as one string. Events are dropped, and media run on the "sim" engine.
class Site final : public ContainerSite {
public:
    explicit Site(Forms& f) : forms(f) {}
    void PropertyChanged(std::string_view name) override { changed += std::string(name) + ";"; }
    void RaiseEvent(int, std::string_view) override {}
    Forms& Runtime() override { return forms; }
    std::string MediaEngine() override { return "sim"; }
    Forms& forms;
    std::string changed;
};

// Walks the factory path a host uses: a wrong class id, a wrong interface id and a null out
// pointer each give their own result code before a real factory is returned.
TEST_F(SyncLibrary, AHostCreatesAndCallsTheControlThroughTheEntryPoints) {
    auto* getClassObject = Entry<decltype(DllGetClassObject)>("DllGetClassObject");
    auto* canUnload = Entry<decltype(DllCanUnloadNow)>("DllCanUnloadNow");
    auto* makeRuntime = Entry<decltype(CalmoraCreateHeadlessRuntime)>("CalmoraCreateHeadlessRuntime");
    auto* deleteRuntime = Entry<decltype(CalmoraDeleteRuntime)>("CalmoraDeleteRuntime");
    auto* version = Entry<decltype(CalmoraSyncVersion)>("CalmoraSyncVersion");
    ASSERT_TRUE(getClassObject && canUnload && makeRuntime && deleteRuntime && version);
    EXPECT_STREQ(version(), "1.02.0001");

    // The out pointer starts non-null so the test can see that a failed lookup clears it.
    void* out = reinterpret_cast<void*>(1);
    const Guid other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(getClassObject(&other, &IID_IClassFactory, &out), kCLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(getClassObject(&CLSID_VideoCntl, &other, &out), kE_NOINTERFACE);
    EXPECT_EQ(getClassObject(&CLSID_VideoCntl, &IID_IClassFactory, nullptr), kE_POINTER);
    ASSERT_EQ(getClassObject(&CLSID_VideoCntl, &IID_IClassFactory, &out), kS_OK);
    auto* factory = static_cast<IClassFactory*>(out);

    HeadlessRuntime* runtime = makeRuntime(0);
    ASSERT_NE(runtime, nullptr);
    {
        // The block ends the site and the instance before the second DllCanUnloadNow call, which
        // then reports S_OK.
        Site site(*runtime);
        auto control = factory->CreateInstance(site);
        EXPECT_EQ(canUnload(), kS_FALSE) << "an instance is alive";
        control->InitNew();
        // A new instance reports the name "0" until one is put.
        EXPECT_EQ(control->get_AsanaNaME(), "0");
        control->put_AsanaNaME("Tadasana");
        Variant folder("/nowhere");
        // Setting Resourcedir by dispid goes through the same change notice as put_AsanaNaME, so
        // both names appear in order.
        control->Invoke(dispid::Resourcedir, IVideoCntl::InvokeKind::PropertyPut, {&folder, 1});
        EXPECT_EQ(site.changed, "AsanaNaME;Resourcedir;");
        EXPECT_TRUE(control->Invoke(dispid::StopPlay, IVideoCntl::InvokeKind::Method, {}).isEmpty());
        control->fileOpen();  // no catalogue there: silent
        try {
            control->Preview();
            ADD_FAILURE() << "Preview without a catalogue";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), 3024) << "errors cross the library boundary with their number";
        }
        // The saved bag holds the name that was put. Reading it with the default "0" shows the
        // property was actually written.
        MemoryPropertyBag bag;
        control->Save(bag);
        EXPECT_EQ(bag.ReadProperty("AsanaNaME", "0"), Variant("Tadasana"));
    }
    EXPECT_EQ(canUnload(), kS_OK);
    deleteRuntime(runtime);
}

// Registration writes an ini file named Videocontrol.VideoCntl into the registry folder, holding
// the class id, the library path, the version and MiscStatus. Unregistration deletes that file.
TEST_F(SyncLibrary, RegistrationRecordsTheClassForHostsAndIsRemovedAgain) {
    auto* reg = Entry<decltype(DllRegisterServer)>("DllRegisterServer");
    auto* unreg = Entry<decltype(DllUnregisterServer)>("DllUnregisterServer");
    ASSERT_TRUE(reg && unreg);
    ASSERT_EQ(reg(), kS_OK);
    const fs::path file = registry / "Videocontrol.VideoCntl.ini";
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string record = text.str();
    EXPECT_NE(record.find("CLSID=" + std::string("{6B7E4A72-F300-4C44-A545-11D21ECB3C82}")), std::string::npos)
        << record;
    // The record holds the resolved library path. The trailing newline makes the match end exactly
    // at the value.
    EXPECT_NE(record.find("InprocServer=" + fs::canonical(path).string() + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("Version=1.02.0001\n"), std::string::npos);
    EXPECT_NE(record.find("MiscStatus=0x20191\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(path.parent_path() / "VideoCntl.30000.bmp")) << "the toolbox bitmap ships beside it";
    EXPECT_EQ(unreg(), kS_OK);
    EXPECT_FALSE(fs::exists(file));
}

// Relies on readelf and nm from the environment. Beyond the soname and version block, the five
// entry points must appear as defined text symbols, unmangled and bound to the 1.02 version node.
TEST_F(SyncLibrary, TheFileCarriesItsNameAndVersion) {
    const std::string dynamic = Shell("readelf -d '" + path.string() + "'");
    EXPECT_NE(dynamic.find("Library soname: [sync.ocx]"), std::string::npos) << dynamic;
    const std::string block = Shell("readelf -p .calmora.version '" + path.string() + "'");
    EXPECT_NE(block.find("FileVersion=1.02.0001"), std::string::npos) << block;
    EXPECT_NE(block.find("ProductVersion=1.02.0001"), std::string::npos) << block;
    EXPECT_NE(block.find("OLESelfRegister"), std::string::npos) << block;
    EXPECT_STREQ(CALMORA_SYNC_VERSION, "1.02.0001") << "the generated header keeps the leading zeros";
    // With 1.02.0001 the minor part is 2 and the patch part 1, so 2 * 10000 + 1 gives 20001.
    EXPECT_EQ(CALMORA_SYNC_VERSION_MINOR * 10000 + CALMORA_SYNC_VERSION_PATCH, 20001);
    const std::string symbols = Shell("nm -D --defined-only '" + path.string() + "'");
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow",
                             "CalmoraSyncApiCompatible"})
        EXPECT_NE(symbols.find(std::string(" T ") + name + "@@CALMORA_SYNC_1.02\n"), std::string::npos)
            << name << " exported unmangled, in the version node of its release";
}

// The demangled listing must contain the public names and none of the internal namespaces. A
// second listing, not demangled, shows the version suffix on each line.
TEST_F(SyncLibrary, OnlyThePublicInterfaceIsExported) {
    const std::string symbols = Shell("nm -D --defined-only -C '" + path.string() + "'");
    for (const char* name :
         {"calmora::CreateHeadlessRuntime(", "calmora::CatalogueSummary(", "calmora::RegistryFolder",
          "calmora::ErrorText(", "typeinfo for calmora::RuntimeError", "typeinfo for calmora::Forms"})
        EXPECT_NE(symbols.find(name), std::string::npos) << name;
    for (const char* inside : {"calmora::VideoCntl", "calmora::dao::", "calmora::media::", "calmora::runtime::",
                               "calmora::catalogue::", "calmora::err::", "nlohmann::"})
        EXPECT_EQ(symbols.find(inside), std::string::npos) << inside << " is internal";
    // Every exported symbol has a version node; standard library template instances stay inside.
    std::istringstream lines(Shell("nm -D --defined-only '" + path.string() + "'"));
    int exported = 0;
    // The counter goes up in the loop's increment, once for each line read.
    for (std::string line; std::getline(lines, line); ++exported)
        EXPECT_TRUE(line.ends_with("@@CALMORA_SYNC_1.02") || line.ends_with(" A CALMORA_SYNC_1.02")) << line;
    // More than 20 lines are required, so an empty listing, such as one from a missing nm, cannot
    // pass the per-line check with no lines checked.
    EXPECT_GT(exported, 20);
}

// The library accepts a host API from CALMORA_SYNC_API_OLDEST through CALMORA_SYNC_API_VERSION
// inclusive. Each case probes one bound or the value just outside it.
TEST_F(SyncLibrary, AHostAsksWhetherTheLibraryServesItsApiVersion) {
    auto* compatible = Entry<decltype(CalmoraSyncApiCompatible)>("CalmoraSyncApiCompatible");
    ASSERT_TRUE(compatible);
    const struct {
        int host;
        bool served;
    } cases[] = {
        {CALMORA_SYNC_API_VERSION, true},       // built against these headers
        {CALMORA_SYNC_API_OLDEST, true},        // the oldest still kept
        {CALMORA_SYNC_API_OLDEST - 1, false},   // older than that
        {CALMORA_SYNC_API_VERSION + 1, false},  // newer than the library
    };
    for (const auto& c : cases) EXPECT_EQ(compatible(c.host), c.served) << "host API " << c.host;
}

TEST_F(SyncLibrary, ErrorNumbersHaveTheirStandardTexts) {
    // ErrorText is a C++ function, so it is looked up by its mangled name for
    // calmora::ErrorText(int).
    auto* text = Entry<decltype(ErrorText)>("_ZN7calmora9ErrorTextEi");
    ASSERT_TRUE(text);
    EXPECT_EQ(text(err::NoCurrentRecord), "No current record.");
    EXPECT_EQ(text(err::InvalidUseOfNull), "Invalid use of Null");
    // A number with no text of its own gets the generic application-defined text.
    EXPECT_EQ(text(12345), "Application-defined or object-defined error");
}

TEST_F(SyncLibrary, TheRegistryFolderFollowsTheEnvironment) {
    // The B5cxx11 tag in the mangled name marks a function returning std::string under the C++11
    // library ABI.
    auto* folder = Entry<decltype(RegistryFolder)>("_ZN7calmora14RegistryFolderB5cxx11Ev");
    ASSERT_TRUE(folder);
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    // CALMORA_REGISTRY wins first. Without it XDG_DATA_HOME/calmora/registry is used, and without
    // that HOME/.local/share/calmora/registry. HOME is put back at the end for the rest of the
    // process.
    EXPECT_EQ(folder(), registry.string());
    ::unsetenv("CALMORA_REGISTRY");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(folder(), "/data/calmora/registry");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(folder(), "/home/someone/.local/share/calmora/registry");
    ::setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
