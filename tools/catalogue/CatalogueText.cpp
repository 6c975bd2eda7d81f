#include "CatalogueText.h"

#include "CatalogueBuilder.h"

namespace calmora::catalogue {
namespace {

constexpr char32_t EscapeBase = 0x10FF00;

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the valid UTF-8 sequence at the start of s and its code point; 0 when invalid
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Decode(std::string_view s, char32_t& c) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    std::size_t n = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) n = 2, c = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0) n = 3, c = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0) n = 4, c = lead & 0x07, min = 0x10000;
    else return 0;
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(i) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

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
        const std::size_t n = Decode(bytes, c);
        if (n == 0) {
            EscapeByte(out, static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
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
        const std::size_t n = Decode(text, c);
        if (n == 0) {  // not from a JSON parser; kept as it is
            out += text[0];
            text.remove_prefix(1);
            continue;
        }
        if (c >= EscapeBase + 0x80) out += static_cast<char>(c - EscapeBase);
        else out.append(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

void EscapeTables(std::vector<TableData>& tables) { EachText(tables, EscapeBytes); }
void UnescapeTables(std::vector<TableData>& tables) { EachText(tables, UnescapeBytes); }

}  // namespace calmora::catalogue
