// The library's entry points: the class factory, self-registration, the unload test and the runtimes
// for hosts that load the library with dlopen.
#include <calmora/sync.h>

#include "VideoCntl/ServerLock.h"
#include "VideoCntl/VideoCntl.h"
#include "runtime/ComponentFolder.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

// The version block: file and product version (calmora/Version.h, made from the project's version),
// and the mark of a self-registering library. Kept in its own section so tools can read it without
// loading the library (readelf -p .calmora.version).
__attribute__((used, section(".calmora.version"))) static const char kVersionBlock[] =
    "FileVersion=" CALMORA_SYNC_VERSION
    "\n"
    "ProductVersion=" CALMORA_SYNC_VERSION
    "\n"
    "OriginalFilename=sync.ocx\n"
    "OLESelfRegister\n";

namespace calmora {

// Builds the braced, upper-case registry form of a GUID: 32 hex digits, 4 dashes and 2 braces make
// 38 characters, so with the terminator the result fits in the 40-byte buffer.
std::string ToString(const Guid& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

// Chooses the folder by precedence: CALMORA_REGISTRY as given, then XDG_DATA_HOME plus
// "/calmora/registry", then HOME plus "/.local/share/calmora/registry". An empty variable counts
// as unset, and with no HOME the path is relative to the current directory ("./.local/share/...").
std::string RegistryFolder() {
    if (const char* r = std::getenv("CALMORA_REGISTRY"); r && *r) return r;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/calmora/registry";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/calmora/registry";
}

namespace {

// Each CreateInstance call makes a new, separately owned control handle.
class VideoCntlFactory final : public IClassFactory {
public:
    std::unique_ptr<IVideoCntl> CreateInstance(ContainerSite& site) override { return CreateVideoCntl(site); }
};

// A function-local static gives one factory per process; DllGetClassObject hands out its address,
// so a caller never deletes it.
VideoCntlFactory& Factory() {
    static VideoCntlFactory factory;
    return factory;
}

// dladdr on one of this library's own exported functions names the shared object that holds it.
// The result is empty when that lookup fails, and the raw name when the path cannot be
// canonicalised.
std::string LibraryPath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : p.string();
}

std::filesystem::path RegistryFile() {
    return std::filesystem::path(RegistryFolder()) / (std::string(kProgId) + ".ini");
}

}  // namespace
}  // namespace calmora

using namespace calmora;

extern "C" {

// The output is cleared before any check, so each failure leaves it null. A null pointer wins over
// a wrong class, and a wrong class wins over a wrong interface.
std::int32_t DllGetClassObject(const Guid* clsid, const Guid* iid, void** factory) {
    if (!factory) return kE_POINTER;
    *factory = nullptr;
    if (!clsid || !iid) return kE_POINTER;
    if (!(*clsid == CLSID_VideoCntl)) return kCLASS_E_CLASSNOTAVAILABLE;
    if (!(*iid == IID_IClassFactory)) return kE_NOINTERFACE;
    *factory = static_cast<IClassFactory*>(&Factory());
    return kS_OK;
}

// Unloading is allowed only while ServerLock reports zero live objects.
std::int32_t DllCanUnloadNow(void) { return ServerLock::Live() == 0 ? kS_OK : kS_FALSE; }

std::int32_t DllRegisterServer(void) {
    try {
        const std::string library = LibraryPath();
        const std::string folder = runtime::ComponentFolder();
        const auto file = RegistryFile();
        std::filesystem::create_directories(file.parent_path());
        // Written whole and renamed into place: a reader never sees half a record.
        const auto temp = file.string() + ".tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << "[" << kProgId << "]\n"
                << "ProgID=" << kProgId << "\n"
                << "CLSID=" << ToString(CLSID_VideoCntl) << "\n"
                << "DefaultInterface=" << ToString(IID__VideoCntl) << "\n"
                << "EventInterface=" << ToString(DIID___VideoCntl) << "\n"
                << "TypeLib=" << ToString(LIBID_Videocontrol) << "\n"
                << "TypeLibName=Videocontrol\n"
                << "TypeLibVersion=1.0\n"
                << "Version=" << CALMORA_SYNC_VERSION << "\n"
                << "MiscStatus=0x" << std::hex << kMiscStatus << std::dec << "\n"
                << "ToolboxBitmap=" << folder << "/VideoCntl." << kToolboxBitmapId << ".bmp\n"
                << "InprocServer=" << library << "\n";
            out.flush();
            // A stream failure returns before the rename, so an existing record stays as it was.
            if (!out) return kSELFREG_E_CLASS;
        }
        // The temporary file sits beside the target, so the rename stays within one filesystem and
        // replaces the old record.
        std::filesystem::rename(temp, file);
        return kS_OK;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync.ocx: registration failed: %s\n", e.what());
        return kSELFREG_E_CLASS;
    }
}

std::int32_t DllUnregisterServer(void) {
    std::error_code ec;
    // With an error_code, removing a file that is absent is no error, so unregistering twice still
    // returns kS_OK.
    std::filesystem::remove(RegistryFile(), ec);
    return ec ? kSELFREG_E_CLASS : kS_OK;
}

const char* CalmoraSyncVersion(void) { return CALMORA_SYNC_VERSION; }

bool CalmoraSyncApiCompatible(int hostApiVersion) {
    // Both bounds are inclusive: any host API version from the oldest to the current one is
    // accepted.
    return hostApiVersion >= CALMORA_SYNC_API_OLDEST && hostApiVersion <= CALMORA_SYNC_API_VERSION;
}

// A nonzero realClock selects the real clock and zero the virtual one; the caller owns the
// released pointer.
HeadlessRuntime* CalmoraCreateHeadlessRuntime(int realClock) {
    return CreateHeadlessRuntime(realClock ? HeadlessRuntime::ClockKind::Real : HeadlessRuntime::ClockKind::Virtual)
        .release();
}

// Exceptions are not let out through the C boundary: a failure is printed and null returned.
Forms* CalmoraCreateQtRuntime(void* parentWidget) {
    try {
        return CreateQtRuntime(parentWidget).release();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sync.ocx: %s\n", e.what());
        return nullptr;
    }
}

// Takes ownership and deletes the runtime when the unique_ptr goes out of scope; a null pointer
// deletes nothing.
void CalmoraDeleteRuntime(Forms* runtime) { std::unique_ptr<Forms> owned(runtime); }

}  // extern "C"
