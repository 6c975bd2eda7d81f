// Any bytes as a catalogue file, through the objects the control uses: open (either kind of file,
// the password), every table, every row, every field. A damaged or hostile file may only fail with
// the engine's error numbers: no crash, no hang, no runaway memory, no other exception.
#include "catalogue/Catalogue.h"
#include "catalogue/Dao.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// One in-memory file for the whole run, reached by a path as the control reaches its catalogue.
int File() {
    static const int fd = ::memfd_create("REZozi.mdb", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace calmora;
    const int fd = File();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
    if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        auto db = dao::DBEngine::Get().Workspaces(0).OpenDatabase(path, true, true, catalogue::Connect);
        for (const std::string& name : db->TableNames()) {
            try {
                auto rs = db->OpenTable(name);
                const auto fields = rs->FieldNames();
                for (; !rs->Eof(); rs->MoveNext())
                    for (const auto& f : fields) (void)rs->Fields(f);
                rs->Close();
            } catch (const RuntimeError&) {}
        }
        try {
            db->OpenRecordset(catalogue::schema::AsanaQuery("Tadasana"));
        } catch (const RuntimeError&) {}
        db->Close();
    } catch (const RuntimeError&) {}
    return 0;
}
