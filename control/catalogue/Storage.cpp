/*
 * Helpers shared by the storages: the password taken from a connect string, a column lookup that
 * ignores letter case, and the where filter applied to a table read whole. It serves storages that
 * cannot look a value up.
 */
#include "Storage.h"

#include "SqliteLayout.h"
#include "common/Conversions.h"
#include "common/ErrorNumbers.h"
#include "common/Text.h"

namespace calmora::dao::detail {

// Parts are split on ";" and the first part whose trimmed key is PWD wins. Only the key is
// trimmed: "DSN=x; pwd = s" gives " s". The condition pos <= size also visits an empty last part.
std::string PasswordOf(std::string_view connect) {
    std::size_t pos = 0;
    while (pos <= connect.size()) {
        std::size_t end = connect.find(';', pos);
        if (end == std::string_view::npos) end = connect.size();
        const std::string_view part = connect.substr(pos, end - pos);
        const std::size_t eq = part.find('=');
        if (eq != std::string_view::npos && EqualsIgnoreCase(Trim(part.substr(0, eq)), "PWD"))
            return std::string(part.substr(eq + 1));
        pos = end + 1;
    }
    return {};
}

// An exact match is tried first, so of two columns that differ only in case, the one spelled
// exactly is chosen. Only then are the folded names compared.
std::size_t FindColumn(const RowSet& set, std::string_view name) {
    std::size_t col = 0;
    while (col < set.columns.size() && set.columns[col] != name) ++col;
    if (col < set.columns.size()) return col;
    const std::string folded = FoldCase(name);
    col = 0;
    while (col < set.folded.size() && set.folded[col] != folded) ++col;
    return col;
}

std::size_t WhereColumn(const RowSet& set, std::string_view table, std::string_view field) {
    const std::size_t col = FindColumn(set, field);
    if (col == set.columns.size())
        err::Raise(err::TooFewParameters, "Too few parameters. Expected 1. (table '" + std::string(table) +
                                              "' has no field '" + std::string(field) + "')");
    return col;
}

// Rows are moved, not copied, out of the table read whole. A Null field has no KeyText, so it
// never matches.
RowSet SelectMatching(RowSet all, std::string_view table, std::string_view field, std::string_view text) {
    const std::size_t col = WhereColumn(all, table, field);
    const std::string key = FoldCase(text);
    std::vector<std::vector<Variant>> matching;
    for (auto& row : all.rows)
        if (const auto k = catalogue::format::KeyText(row[col]); k && *k == key) matching.push_back(std::move(row));
    all.rows = std::move(matching);
    return all;
}

}  // namespace calmora::dao::detail
