// Text as stored: the file's code page (Jet 3) through iconv, UTF-16 and compressed Unicode (Jet 4).
#include "catalogue/jet/JetReader.h"

#include "common/Text.h"

#include <cerrno>
#include <iconv.h>

namespace calmora::catalogue::jet::detail {

// Joins a high surrogate followed by a low one into one code point, D83D DE00 giving U+1F600; any
// other surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<std::uint16_t>& units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t u = units[i];
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

// Jet 4 text: UTF-16LE, or "compressed Unicode" (marker FF FE, then runs of one-byte characters and
// of UTF-16 units, each zero byte switching between the two).
std::string DecodeJet4Text(std::span<const unsigned char> b) {
    std::vector<std::uint16_t> units;
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        units.reserve(b.size());
        // Text after the marker starts in one-byte mode; each one-byte character becomes the unit
        // of the same value.
        bool compressed = true;
        std::size_t i = 2;
        while (i < b.size()) {
            if (b[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                units.push_back(b[i]);
                ++i;
            } else if (i + 1 < b.size()) {
                units.push_back(U16(&b[i]));
                i += 2;
            } else {
                // A single byte left in UTF-16 mode is dropped, as is an odd last byte in the
                // plain UTF-16 branch below.
                break;
            }
        }
    } else {
        units.reserve(b.size() / 2);
        for (std::size_t i = 0; i + 1 < b.size(); i += 2) units.push_back(U16(&b[i]));
    }
    return Utf16ToUtf8(units);
}

// Builds the UTF-8 text of each of the 256 bytes, using code page CP<number>, else CP1252, else
// Latin-1 when iconv opens neither; singleByte_ is cleared when a byte starts a longer sequence.
CodePage::CodePage(unsigned number) {
    name_ = "CP" + std::to_string(number);
    iconv_t cd = iconv_open("UTF-8", name_.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        name_ = "CP1252";
        cd = iconv_open("UTF-8", name_.c_str());
    }
    if (cd == reinterpret_cast<iconv_t>(-1)) {  // no iconv at all: Latin-1
        for (int i = 0; i < 256; ++i) AppendUtf8(table_[i], static_cast<char32_t>(i));
        return;
    }
    for (int i = 0; i < 256; ++i) {
        char in = static_cast<char>(i);
        char out[8];
        char* inp = &in;
        char* outp = out;
        std::size_t inLeft = 1, outLeft = sizeof out;
        // Resets the conversion state so one byte's outcome cannot affect the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1)) {
            if (errno == EINVAL) singleByte_ = false;  // a lead byte: needs the next one
            AppendUtf8(table_[i], 0xFFFD);
        } else {
            table_[i].assign(out, outp);
        }
    }
    iconv_close(cd);
}

// Single-byte code pages go through the table; others open a fresh iconv for each call and convert
// in 1024-byte chunks, returning the raw bytes if it cannot be opened.
std::string CodePage::Decode(std::span<const unsigned char> b) const {
    if (singleByte_) {
        std::string out;
        out.reserve(b.size());
        for (unsigned char c : b) out += table_[c];
        return out;
    }
    iconv_t cd = iconv_open("UTF-8", name_.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(b.begin(), b.end());
    std::string out;
    std::vector<char> in(b.begin(), b.end());
    char* inp = in.data();
    std::size_t inLeft = in.size();
    std::array<char, 1024> buf;
    while (inLeft > 0) {
        char* outp = buf.data();
        std::size_t outLeft = buf.size();
        const std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        out.append(buf.data(), outp);
        // E2BIG only means buf is full, so the loop goes on with the rest; any other failure emits
        // U+FFFD and skips one byte.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            AppendUtf8(out, 0xFFFD);  // a byte the code page lacks, or a cut-off pair
            ++inp;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace calmora::catalogue::jet::detail
