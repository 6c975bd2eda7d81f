// What the data access objects read a catalogue file through: one storage per kind of file, chosen by
// the file's first bytes. Every storage gives the same rows, values, Nulls and error numbers, so the
// objects above (and everything above them) do not know which kind of file they read.
#pragma once

#include <calmora/Variant.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calmora::dao::detail {

struct RowSet {
    std::vector<std::string> columns;
    std::vector<std::string> folded;  // the columns, folded, for the case-blind field look-up
    std::vector<std::vector<Variant>> rows;
};

// Which of the columns the text names, ignoring letter case; columns.size() when none.
std::size_t FindColumn(const RowSet& set, std::string_view name);

// The column a where form on the table compares; 3061 when the table lacks the field.
std::size_t WhereColumn(const RowSet& set, std::string_view table, std::string_view field);

// Rows of a table whose field's text equals the text, ignoring letter case (the where form), from a
// table read whole: for storages that cannot look the value up. 3061 when the table lacks the field.
RowSet SelectMatching(RowSet all, std::string_view table, std::string_view field, std::string_view text);

class Storage {
public:
    virtual ~Storage() = default;
    // The table's rows in stored order; with a field, only the rows whose field matches the text
    // (ignoring letter case). 3078 no such table, 3061 no such field, 3343 damaged.
    virtual RowSet Read(std::string_view table, const std::optional<std::string>& field, std::string_view text) = 0;
    // Every table, in stored order.
    virtual std::vector<std::string> TableNames() = 0;
};

// The file the caller holds open (and locked) read-only: its resolved path and descriptor, its size,
// and its first bytes. shown is the name as the caller gave it, for messages. Each checks the password
// in connect (3031) and tells a damaged file (3343).
struct OpenFile {
    std::string path;
    int fd = -1;
    std::int64_t size = 0;
    std::string_view header;
    std::string shown;
};
std::unique_ptr<Storage> OpenSqliteStorage(const OpenFile& file, std::string_view connect);
std::unique_ptr<Storage> OpenJetStorage(const OpenFile& file, std::string_view connect);
bool IsJetFile(std::string_view header);  // page 0's signature
// Drops the Jet tables kept decoded between queries (tests, benchmarks); open databases keep theirs.
void ClearJetTableCache();

// ";PWD=secret;" and the like: parts separated by ";", the key without regard to case.
std::string PasswordOf(std::string_view connect);

}  // namespace calmora::dao::detail
