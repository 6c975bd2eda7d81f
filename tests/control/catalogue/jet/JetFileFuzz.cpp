// The Jet reader takes any bytes: it either reads them or raises 3343 (3078 cannot happen for names it
// listed itself), and every row it gives has one value per column.
#include "catalogue/jet/JetFile.h"
#include "common/ErrorNumbers.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace calmora;
    std::shared_ptr<const catalogue::jet::JetFile> file;
    try {
        file = catalogue::jet::JetFile::OpenBytes(std::vector<unsigned char>(data, data + size), "fuzz.mdb");
    } catch (const RuntimeError& e) {
        if (e.number() != err::UnrecognizedDatabaseFormat) std::abort();
        return 0;
    }
    (void)file->PasswordMatches("Mira6tocaPQ");
    (void)file->PasswordMatches("");
    for (const auto& name : file->TableNames()) {
        try {
            const auto table = file->ReadTable(name);
            for (const auto& row : table.rows) {
                if (row.size() != table.columns.size()) std::abort();
                for (const auto& v : row) {
                    if (v.isEmpty()) std::abort();
                }
            }
        } catch (const RuntimeError& e) {
            if (e.number() != err::UnrecognizedDatabaseFormat) std::abort();
        }
    }
    return 0;
}
