// Writing catalogues as Jet database files (the format of the original REZozi.mdb): Jet 3 (Access 97,
// 2 KiB pages, code page 1252 text) or Jet 4 (Access 2000, 4 KiB pages, UTF-16 text).
//
// What is written is what a reader of the page format needs and no more: the header page with the
// database password, the system catalogue MSysObjects (its definition at page 2) listing the tables,
// and per table a definition page, usage maps, data pages in the given row order and long-value
// pages for memos. No indexes, no properties, no queries.
#pragma once

#include "CatalogueBuilder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace calmora::catalogue::jet {

enum class JetVersion { Jet3, Jet4 };

// Writes the tables as a Jet file protected by the database password; replaces outPath through a
// temporary file beside it and a rename. Each column takes one Jet type from its values: all
// Boolean -> Boolean; whole numbers within 32 bits -> Long; other numbers -> Double; text -> Text,
// or Memo when a value is longer than 255 characters; all Null -> Text. Throws std::runtime_error
// naming table, column and row when a value cannot be stored (a column mixing text with numbers or
// Booleans, a Null Boolean, Jet 3 text outside code page 1252, a row larger than a page).
void WriteJet(const std::vector<TableData>& tables, const std::string& outPath, JetVersion v,
              const std::string& password);

// The version and database password kept in a Jet file's header page (the password as UTF-8,
// empty when none is set). Throws std::runtime_error when the bytes are not a Jet 3 or Jet 4 header.
struct JetHeader {
    JetVersion version;
    std::string password;
};
JetHeader ReadJetHeader(const std::vector<std::uint8_t>& page0);

}  // namespace calmora::catalogue::jet
