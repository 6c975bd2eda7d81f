// DumpCatalogue: the manifest of a catalogue, read through the same access objects the control uses.
#include "CatalogueBuilder.h"
#include "CatalogueText.h"
#include "catalogue/Catalogue.h"

#include "catalogue/Dao.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace calmora::catalogue {
namespace {

using Json = nlohmann::ordered_json;

// Empty and Null both become JSON null, so a dumped Empty is rebuilt as Null; text, numbers and
// true/false go into the JSON as they are.
Json ToJson(const Variant& v) {
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Empty> || std::is_same_v<T, Null>)
                return nullptr;
            else
                return x;
        },
        v.storage());
}

// Produces a single line with non-ASCII text left unescaped; text that is not valid UTF-8 is
// replaced instead of throwing.
std::string Compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One row per line: a dump is for people to read and edit as much as for build to take back.
std::string Rows(const TableData& t, const std::string& indent) {
    if (t.rows.empty()) return "[]";
    std::string out = "[";
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        Json row = Json::object();
        // Assumes every row holds one value per column; ordered_json keeps the fields in column
        // order.
        for (std::size_t c = 0; c < t.columns.size(); ++c) row[t.columns[c]] = ToJson(t.rows[r][c]);
        out += (r ? ",\n" : "\n") + indent + "  " + Compact(row);
    }
    return out + "\n" + indent + "]";
}

// True when fixed is a prefix of columns: columns {A, B, C} with fixed {A, B} match, {B, A, C}
// does not.
bool StartsWith(const std::vector<std::string>& columns, const std::vector<std::string>& fixed) {
    return columns.size() >= fixed.size() && std::equal(fixed.begin(), fixed.end(), columns.begin());
}

// Tables in the shape "asanas" makes them go back into it; everything else stays a raw table.
std::string ToManifest(const std::vector<TableData>& tables) {
    // Indices of tables already placed inside the "asanas" list; every table not claimed is
    // written under "tables", so each table appears exactly once.
    std::set<std::size_t> claimed;
    // Claims the first unclaimed table with exactly this name whose fields begin with fixed.
    auto find = [&](const std::string& name, const std::vector<std::string>& fixed) -> const TableData* {
        for (std::size_t i = 0; i < tables.size(); ++i)
            if (!claimed.count(i) && tables[i].name == name && StartsWith(tables[i].columns, fixed)) {
                claimed.insert(i);
                return &tables[i];
            }
        return nullptr;
    };
    const TableData* asanas = nullptr;
    // Only the first fitting Asanas table is taken, and only when no field is named "cues" or
    // "photos", since in an asana entry those keys would be read back as cue or photo lists rather
    // than as fields.
    for (std::size_t i = 0; i < tables.size() && !asanas; ++i) {
        const auto& t = tables[i];
        if (t.name == schema::AsanaTable && StartsWith(t.columns, schema::AsanaFields) &&
            std::find(t.columns.begin(), t.columns.end(), "cues") == t.columns.end() &&
            std::find(t.columns.begin(), t.columns.end(), "photos") == t.columns.end()) {
            asanas = &t;
            claimed.insert(i);
        }
    }
    std::vector<std::string> parts;
    if (asanas) {
        std::string list = "\"asanas\": [";
        for (std::size_t r = 0; r < asanas->rows.size(); ++r) {
            const auto& row = asanas->rows[r];
            std::string a = "{";
            for (std::size_t c = 0; c < asanas->columns.size(); ++c)
                a += (c ? ", " : "") + Compact(asanas->columns[c]) + ": " + Compact(ToJson(row[c]));
            // An asana whose AsanaID gives no id text takes no tables; if two asanas give the same
            // id text, only the first claims the matching table.
            if (const auto id = schema::IdTextIfAny(row[1])) {
                // One asana can take both a cue table and a photo table, each only if one exists
                // with the expected leading fields.
                if (const TableData* cues = find(std::string(schema::CueTablePrefix) + *id, schema::CueFields))
                    a += ",\n     \"cues\": " + Rows(*cues, "     ");
                if (const TableData* photos = find(std::string(schema::PhotoTablePrefix) + *id, schema::PhotoFields))
                    a += ",\n     \"photos\": " + Rows(*photos, "     ");
            }
            list += (r ? ",\n    " : "\n    ") + a + "}";
        }
        // An Asanas table with no rows is written as "asanas": [].
        parts.push_back(list + (asanas->rows.empty() ? "]" : "\n  ]"));
    }
    std::string raw;
    for (std::size_t i = 0; i < tables.size(); ++i)
        if (!claimed.count(i))
            raw += (raw.empty() ? "\n    " : ",\n    ") + Compact(tables[i].name) + ": " + Rows(tables[i], "    ");
    if (!raw.empty()) parts.push_back("\"tables\": {" + raw + "\n  }");
    std::string out = "{";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ",\n  " : "\n  ") + parts[i];
    // With no tables at all, the manifest is "{}".
    return out + (parts.empty() ? "}\n" : "\n}\n");
}

}  // namespace

std::string DumpCatalogue(const std::string& path, const std::string& password) {
    auto db = dao::DBEngine::Get().Workspaces(0).OpenDatabase(path, false, true, ";PWD=" + password + ";");
    std::vector<TableData> tables;
    // Each row is read field by field in FieldNames order, so every row has one value per column,
    // as Rows and ToManifest require.
    for (const std::string& name : db->TableNames()) {
        auto rs = db->OpenTable(name);
        TableData t{name, rs->FieldNames(), {}};
        for (; !rs->Eof(); rs->MoveNext()) {
            std::vector<Variant> row;
            row.reserve(t.columns.size());
            for (const auto& c : t.columns) row.push_back(rs->Fields(c));
            t.rows.push_back(std::move(row));
        }
        rs->Close();
        tables.push_back(std::move(t));
    }
    db->Close();
    // Turns text that is not valid UTF-8 into characters before it goes into JSON; UnescapeTables
    // reverses the mapping.
    EscapeTables(tables);
    return ToManifest(tables);
}

}  // namespace calmora::catalogue
