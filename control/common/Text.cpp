/*
 * Maps letter case over UTF-8 text and codes UTF-8: MapLetters maps ASCII bytes directly, decodes
 * other sequences with DecodeUtf8 and maps them with towlower_l or towupper_l in a C.UTF-8 locale,
 * copying invalid bytes as they are. FoldCase and ToUpper supply the mapping, EqualsIgnoreCase
 * compares folded forms, and AppendUtf8 writes each result.
 */
#include "Text.h"

#include <cwctype>
#include <locale.h>

namespace calmora {
namespace {

// C.UTF-8 knows the case mappings of every Unicode letter, whatever the process locale is.
locale_t Utf8Locale() {
    // Made once on first use; falls back to the C locale when C.UTF-8 cannot be created.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

template <typename Map>
std::string MapLetters(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {  // the common case, without the locale
            out += static_cast<char>(map(static_cast<char32_t>(b)));
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = DecodeUtf8(s, i, cp);
        if (n == 0) {
            // An invalid byte is copied and the walk resumes at the next byte, so one bad byte
            // spoils no later letters.
            out += s[i++];
            continue;
        }
        AppendUtf8(out, map(cp));
        i += n;
    }
    return out;
}

}  // namespace

std::string FoldCase(std::string_view utf8) {
    return MapLetters(utf8, [](char32_t c) -> char32_t {
        if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
        return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), Utf8Locale()));
    });
}

std::string ToUpper(std::string_view utf8) {
    return MapLetters(utf8, [](char32_t c) -> char32_t {
        if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
        return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), Utf8Locale()));
    });
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Equal bytes match without folding; otherwise both sides are folded, so "ÄB" and "äb" match
    // where the locale maps Ä.
    if (a.size() == b.size() && a == b) return true;
    return FoldCase(a) == FoldCase(b);
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 gives C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t DecodeUtf8(std::string_view s, std::size_t at, char32_t& cp) {
    if (at >= s.size()) return 0;
    const auto lead = static_cast<unsigned char>(s[at]);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t n = 0;
    char32_t c = 0, least = 0;
    // The lead byte sets the length and the least code point that length may hold; C0 80 would
    // decode to 0, below 0x80, and is rejected as overlong.
    if ((lead & 0xE0) == 0xC0)
        n = 2, c = lead & 0x1F, least = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        n = 3, c = lead & 0x0F, least = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        n = 4, c = lead & 0x07, least = 0x10000;
    else
        return 0;
    if (s.size() - at < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[at + k]);
        // Every byte after the lead must have the form 10xxxxxx.
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    cp = c;
    return n;
}

}  // namespace calmora
