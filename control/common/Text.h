// Text helpers shared by the path resolver and the catalogue: letter case folding that covers
// non-ASCII letters (UTF-8), as a case-insensitive file system or database engine compares names,
// and the UTF-8 coding under it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace calmora {

std::string FoldCase(std::string_view utf8);  // lower case, every letter; invalid bytes kept as they are
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
std::string ToUpper(std::string_view utf8);

// Appends the UTF-8 form of a code point up to U+10FFFF (a surrogate is written as its three bytes).
void AppendUtf8(std::string& out, char32_t cp);
// Decodes the UTF-8 sequence at s[at] into cp and returns its length; 0 when the bytes there are
// not valid UTF-8: a cut-off sequence, an overlong form, a surrogate or a value past U+10FFFF.
std::size_t DecodeUtf8(std::string_view s, std::size_t at, char32_t& cp);

}  // namespace calmora
