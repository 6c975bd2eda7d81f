// Catalogue text in a manifest. A manifest is JSON, whose strings are Unicode; a catalogue's text is
// bytes and need not be valid UTF-8 (a name typed in another code page). So that build restores
// exactly what dump wrote, every byte that is not part of valid UTF-8 is written as the private-use
// character U+10FF00 + byte, and read back as that byte. A character that is itself in
// U+10FF80..U+10FFFF is written as its four bytes, each escaped the same way, so the mapping is
// reversible for every text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace calmora::catalogue {

struct TableData;

std::string EscapeBytes(std::string_view bytes);   // any bytes -> valid UTF-8
std::string UnescapeBytes(std::string_view text);  // the inverse; other text unchanged

// Applied to every table name, field name and text value.
void EscapeTables(std::vector<TableData>& tables);
void UnescapeTables(std::vector<TableData>& tables);

}  // namespace calmora::catalogue
