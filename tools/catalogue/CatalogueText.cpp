#include "CatalogueText.h"

#include "CatalogueBuilder.h"
#include "common/Text.h"

namespace calmora::catalogue {
namespace {

constexpr char32_t EscapeBase = 0x10FF00;

// Stores a stray byte as the single character EscapeBase + byte; a byte at or above 0x80 gives a
// character from EscapeBase + 0x80 up, which is what UnescapeBytes turns back.
void EscapeByte(std::string& out, unsigned char byte) { AppendUtf8(out, EscapeBase + byte); }

template <typename Convert>
void EachText(std::vector<TableData>& tables, Convert convert) {
    for (auto& t : tables) {
        t.name = convert(t.name);
        for (auto& c : t.columns) c = convert(c);
        for (auto& row : t.rows)
            for (auto& v : row)
                if (v.isString()) v = Variant(convert(v.asString()));
    }
}

}  // namespace

std::string EscapeBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t c = 0;
        const std::size_t n = DecodeUtf8(bytes, 0, c);
        if (n == 0) {
            EscapeByte(out, static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
        // UnescapeBytes turns back every character from EscapeBase + 0x80 up, so a real character
        // in that range is also escaped byte by byte; kept whole, it would come back as a single
        // byte.
        if (c >= EscapeBase + 0x80) {
            for (std::size_t i = 0; i < n; ++i) EscapeByte(out, static_cast<unsigned char>(bytes[i]));
        } else {
            out.append(bytes.substr(0, n));
        }
        bytes.remove_prefix(n);
    }
    return out;
}

std::string UnescapeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = DecodeUtf8(text, 0, c);
        if (n == 0) {  // not from a JSON parser; kept as it is
            out += text[0];
            text.remove_prefix(1);
            continue;
        }
        // For example, byte 0xE9 escaped as EscapeBase + 0xE9 comes back as c - EscapeBase = 0xE9.
        if (c >= EscapeBase + 0x80)
            out += static_cast<char>(c - EscapeBase);
        else
            out.append(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

void EscapeTables(std::vector<TableData>& tables) { EachText(tables, EscapeBytes); }
void UnescapeTables(std::vector<TableData>& tables) { EachText(tables, UnescapeBytes); }

}  // namespace calmora::catalogue
