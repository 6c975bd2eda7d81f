// Catalogues in the original product's format: Jet 3 and Jet 4 database files.
#include "Storage.h"
#include "common/ErrorNumbers.h"
#include "common/Text.h"
#include "jet/JetFile.h"

namespace calmora::dao::detail {
namespace {

class JetStorage final : public Storage {
public:
    explicit JetStorage(std::shared_ptr<const catalogue::jet::JetFile> file) : file_(std::move(file)) {}

    RowSet Read(std::string_view table, const std::optional<std::string>& field, std::string_view text) override {
        catalogue::jet::Table t = file_->ReadTable(table);
        RowSet all;
        all.columns = std::move(t.columns);
        all.folded.reserve(all.columns.size());
        for (const auto& c : all.columns) all.folded.push_back(FoldCase(c));
        all.rows = std::move(t.rows);
        // The file has no index this reader uses: the where form filters the table read whole, which
        // for a catalogue's few hundred asanas costs microseconds.
        if (field) return SelectMatching(std::move(all), table, *field, text);
        return all;
    }

    std::vector<std::string> TableNames() override { return file_->TableNames(); }

private:
    std::shared_ptr<const catalogue::jet::JetFile> file_;
};

}  // namespace

bool IsJetFile(std::string_view header) {
    return catalogue::jet::IsJetHeader(std::span(reinterpret_cast<const unsigned char*>(header.data()), header.size()));
}

std::unique_ptr<Storage> OpenJetStorage(const OpenFile& file, std::string_view connect) {
    auto jet = catalogue::jet::JetFile::Open(file.fd, file.shown);
    // Jet compares the database password exactly; a file without one opens with any.
    if (!jet->PasswordMatches(PasswordOf(connect)))
        err::Raise(err::NotAValidPassword, "Not a valid password for the catalogue " + file.shown + ".");
    return std::make_unique<JetStorage>(std::move(jet));
}

}  // namespace calmora::dao::detail
