#include "catalogue/jet/JetFile.h"

#include "catalogue/jet/JetFormat.h"
#include "common/ErrorNumbers.h"
#include "common/Text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace calmora::catalogue::jet {

namespace {

// ---- format constants ----------------------------------------------------------------------------

constexpr std::uint32_t CatalogueTdefPage = 2;  // MSysObjects

constexpr unsigned char PageData = 0x01;
constexpr unsigned char PageTdef = 0x02;
constexpr unsigned char PageUsageMap = 0x05;

constexpr std::uint16_t SlotDeleted = 0x8000;  // deleted rows, and rows moved elsewhere
constexpr std::uint16_t SlotPointer = 0x4000;  // the row holds a pointer to where it now lies
constexpr std::uint16_t SlotOffsetMask = 0x1FFF;
constexpr int MaxPointerHops = 16;

struct Layout {
    std::size_t pageSize;
    std::size_t headerMaskLength;
    std::size_t passwordLength;
    std::size_t rowCountOffset;  // in data pages; the slot table follows
    std::size_t tdefRowsOffset;  // fields of the table definition block
    std::size_t tdefVarColsOffset;
    std::size_t tdefColsOffset;
    std::size_t tdefRealIdxOffset;
    std::size_t tdefUsageMapOffset;
    std::size_t tdefColsStart;
    std::size_t realIdxEntrySize;
    std::size_t columnEntrySize;
    std::size_t colNumberOffset;  // within a column entry
    std::size_t colVarIndexOffset;
    std::size_t colScaleOffset;
    std::size_t colFlagsOffset;
    std::size_t colFixedOffset;
    std::size_t colLengthOffset;
    std::size_t rowCountSize;  // bytes of a row's column count
};

constexpr Layout Jet3Layout{Jet3PageSize,
                            Jet3HeaderMaskLength,
                            Jet3PasswordLength,
                            0x08,
                            12,
                            23,
                            25,
                            31,
                            35,
                            43,
                            8,
                            18,
                            1,
                            3,
                            10,
                            13,
                            14,
                            16,
                            1};
constexpr Layout Jet4Layout{Jet4PageSize,
                            Jet4HeaderMaskLength,
                            Jet4PasswordLength,
                            0x0C,
                            16,
                            43,
                            45,
                            51,
                            55,
                            63,
                            12,
                            25,
                            5,
                            7,
                            12,
                            15,
                            21,
                            23,
                            2};

// The path comes as messages show it (quoted by the caller); the text says what is wrong.
[[noreturn]] void Damaged(const std::string& path, std::string_view what) {
    err::Raise(err::UnrecognizedDatabaseFormat,
               "Unrecognized database format " + path + ": " + std::string(what) + ".");
}

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U24(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
}
std::uint32_t U32(const unsigned char* p) { return U24(p) | (static_cast<std::uint32_t>(p[3]) << 24); }
std::uint64_t U64(const unsigned char* p) {
    return static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}
double F64(const unsigned char* p) {
    const std::uint64_t bits = U64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
float F32(const unsigned char* p) {
    const std::uint32_t bits = U32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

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
                break;
            }
        }
    } else {
        units.reserve(b.size() / 2);
        for (std::size_t i = 0; i + 1 < b.size(); i += 2) units.push_back(U16(&b[i]));
    }
    return Utf16ToUtf8(units);
}

// Single-byte code pages convert through a table made once; others (double-byte Asian code pages)
// through iconv for each text.
class CodePage {
public:
    explicit CodePage(unsigned number) {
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

    std::string Decode(std::span<const unsigned char> b) const {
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
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
                AppendUtf8(out, 0xFFFD);  // a byte the code page lacks, or a cut-off pair
                ++inp;
                --inLeft;
            }
        }
        iconv_close(cd);
        return out;
    }

private:
    std::string name_;
    std::array<std::string, 256> table_;
    bool singleByte_ = true;
};

// ---- parsed structures ---------------------------------------------------------------------------

struct Column {
    std::string name;
    unsigned char type = 0;
    std::uint16_t number = 0;    // bit in the null mask (deleted columns keep their numbers)
    std::uint16_t varIndex = 0;  // entry in a row's variable-column table
    std::uint16_t fixedOffset = 0;
    std::uint16_t length = 0;
    unsigned char scale = 0;
    bool fixed = false;
};

struct TableDef {
    std::uint32_t page = 0;
    std::vector<Column> columns;  // in column order
    std::uint32_t usageMap = 0;   // row pointer: page << 8 | row
};

struct CatalogueEntry {
    std::string name;
    std::uint32_t tdefPage;
};

// What page 0 and the system catalogue say; shared by every open of the same unchanged file.
struct Catalogue {
    Version version = Version::Jet3;
    const Layout* layout = &Jet3Layout;
    std::uint32_t pageCount = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t databaseKey = 0;  // non-zero: pages 1.. are RC4-encrypted
    std::shared_ptr<const CodePage> codePage;
    std::optional<std::string> password;  // none: no database password
    std::vector<CatalogueEntry> tables;
    std::unordered_map<std::string, std::size_t> byFoldedName;
};

}  // namespace

// ---- page source ---------------------------------------------------------------------------------

// What one open file may cost, for all its tables together. A sound file decodes to about its own
// size and loads each page a few times; a hostile one can name the same stored bytes from many rows,
// long values or catalogue entries, so every read of the file draws on one allowance and the read
// that would overdraw it fails as damage.
class Allowance {
public:
    static constexpr std::uint64_t BytesPerFileByte = 3;
    static constexpr std::uint64_t ExtraBytes = 16u << 20;
    static constexpr std::uint64_t LoadsPerPage = 16;
    static constexpr std::uint64_t ExtraLoads = 4096;

    void Grant(std::uint64_t fileSize) {
        bytesTotal_ = BytesPerFileByte * fileSize + ExtraBytes;
        bytes_ = bytesTotal_;
        loads_ = LoadsPerPage * (fileSize / Jet3PageSize) + ExtraLoads;  // pages of the smaller size
    }
    bool TakeBytes(std::uint64_t n) { return Take(bytes_, n); }
    bool TakeLoad() { return Take(loads_, 1); }
    std::uint64_t bytesTotal() const { return bytesTotal_; }

private:
    static bool Take(std::atomic<std::uint64_t>& left, std::uint64_t n) {
        std::uint64_t now = left.load(std::memory_order_relaxed);
        do {
            if (n > now) return false;
        } while (!left.compare_exchange_weak(now, now - n, std::memory_order_relaxed));
        return true;
    }
    std::uint64_t bytesTotal_ = 0;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> loads_{0};
};

struct FileData {
    std::shared_ptr<const Catalogue> catalogue;
    std::string path;
    int fd = -1;  // owned duplicate, or -1 for bytes in memory
    std::vector<unsigned char> bytes;
    mutable Allowance allowance;

    FileData() = default;
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;
    ~FileData() {
        if (fd >= 0) ::close(fd);
    }

    // Reads raw bytes at an offset known to lie inside the file.
    void ReadRaw(std::uint64_t offset, unsigned char* out, std::size_t length) const {
        if (fd < 0) {
            if (offset > bytes.size() || length > bytes.size() - offset) Damaged(path, "it is cut short");
            std::memcpy(out, bytes.data() + offset, length);
            return;
        }
        std::size_t done = 0;
        while (done < length) {
            const ssize_t r = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) err::Raise(err::DiskOrNetworkError, "Disk or network error.");
            if (r == 0) Damaged(path, "it became shorter while it was read");
            done += static_cast<std::size_t>(r);
        }
    }
};

namespace {

class Reader {
public:
    Reader(const FileData& file, const Catalogue& cat)
        : file_(file),
          cat_(cat),
          layout_(*cat.layout),
          pages_{std::vector<unsigned char>(layout_.pageSize), std::vector<unsigned char>(layout_.pageSize)} {}

    // Names the page last loaded: the damage lies on it or on what pointed there.
    [[noreturn]] void Fail() const {
        const auto& last = loaded_[recent_];
        Fail(last ? "the structure on page " + std::to_string(*last) + " is damaged" : "its structure is damaged");
    }
    // A sound file is a whole number of pages: one that is not was cut short, whatever broke first.
    [[noreturn]] void Fail(std::string_view what) const {
        if (cat_.fileSize % layout_.pageSize != 0)
            Damaged(file_.path, "it is cut short (" + std::to_string(cat_.fileSize) + " bytes, not a whole number of " +
                                    std::to_string(layout_.pageSize) + "-byte pages)");
        Damaged(file_.path, what);
    }

    // Two pages stay loaded, so that reading a long value does not reload the row's own page; a
    // reference to one stays valid across the next load.
    const std::vector<unsigned char>& Page(std::uint32_t number) {
        if (number >= cat_.pageCount)
            Fail("page " + std::to_string(number) + " lies past the end of the file, which holds " +
                 std::to_string(cat_.pageCount) + " pages");
        for (std::size_t k = 0; k < pages_.size(); ++k) {
            if (loaded_[k] == number) {
                recent_ = k;
                return pages_[k];
            }
        }
        // A cycle of pointers or long-value links in a hostile file would load pages without end.
        if (!file_.allowance.TakeLoad()) Fail("its page links load pages far more often than a sound file's do");
        const std::size_t k = 1 - recent_;
        loaded_[k] = std::nullopt;
        file_.ReadRaw(static_cast<std::uint64_t>(number) * layout_.pageSize, pages_[k].data(), pages_[k].size());
        if (cat_.databaseKey != 0 && number != 0) {
            CryptPage(cat_.databaseKey, number, pages_[k]);
        }
        loaded_[k] = number;
        recent_ = k;
        return pages_[k];
    }

    void Spend(std::size_t amount) {
        if (!file_.allowance.TakeBytes(amount))
            Fail("its values decode to more than " + std::to_string(Allowance::BytesPerFileByte) +
                 " times its size and 16 MiB (" + std::to_string(file_.allowance.bytesTotal()) +
                 " bytes): stored values are named more than once");
    }

    // Slot table of a data (or long value) page: count and the raw slot words.
    std::uint16_t SlotCount(const std::vector<unsigned char>& p) const {
        const std::uint16_t n = U16(&p[layout_.rowCountOffset]);
        if (layout_.rowCountOffset + 2 + 2 * std::size_t{n} > layout_.pageSize) Fail();
        return n;
    }
    std::uint16_t Slot(const std::vector<unsigned char>& p, std::size_t i) const {
        return U16(&p[layout_.rowCountOffset + 2 + 2 * i]);
    }
    // Bytes [begin, end) of row slot i, checked against the page.
    std::pair<std::size_t, std::size_t> RowBounds(const std::vector<unsigned char>& p, std::size_t i,
                                                  std::uint16_t count) const {
        const std::size_t begin = Slot(p, i) & SlotOffsetMask;
        const std::size_t end = i == 0 ? layout_.pageSize : (Slot(p, i - 1) & SlotOffsetMask);
        const std::size_t slotsEnd = layout_.rowCountOffset + 2 + 2 * std::size_t{count};
        if (begin < slotsEnd || begin > end || end > layout_.pageSize) Fail();
        return {begin, end};
    }

    // The bytes of the row a pointer (page << 8 | row) names, on a page of type 0x01.
    std::vector<unsigned char> RowAt(std::uint32_t pointer) {
        const auto& p = Page(pointer >> 8);
        if (p[0] != PageData) Fail();
        const std::uint16_t count = SlotCount(p);
        const std::size_t row = pointer & 0xFF;
        if (row >= count) Fail();
        const auto [begin, end] = RowBounds(p, row, count);
        return {p.begin() + static_cast<std::ptrdiff_t>(begin), p.begin() + static_cast<std::ptrdiff_t>(end)};
    }

    std::string Text(std::span<const unsigned char> b) {
        Spend(b.size() * 2 + 32);
        return cat_.version == Version::Jet4 ? DecodeJet4Text(b) : cat_.codePage->Decode(b);
    }

    TableDef ReadTableDef(std::uint32_t page) {
        // The definition may continue on further pages; each adds its bytes after the 8-byte header.
        std::vector<unsigned char> d;
        if (page == 0) Fail();
        std::uint32_t next = page;
        std::uint32_t pages = 0;
        while (next != 0) {
            if (++pages > cat_.pageCount) Fail();
            const auto& p = Page(next);
            if (p[0] != PageTdef) Fail();
            if (d.empty()) {
                d.assign(p.begin(), p.end());
            } else {
                d.insert(d.end(), p.begin() + 8, p.end());
            }
            next = U32(&p[4]);
        }
        const Layout& l = layout_;
        TableDef t;
        t.page = page;
        const std::size_t numCols = U16(&d[l.tdefColsOffset]);
        const std::uint64_t realIdx = U32(&d[l.tdefRealIdxOffset]);
        t.usageMap = U32(&d[l.tdefUsageMapOffset]);
        const std::uint64_t colsStart = l.tdefColsStart + realIdx * l.realIdxEntrySize;
        const std::uint64_t namesStart = colsStart + std::uint64_t{numCols} * l.columnEntrySize;
        if (namesStart > d.size()) Fail();
        t.columns.resize(numCols);
        for (std::size_t i = 0; i < numCols; ++i) {
            const unsigned char* e = &d[colsStart + i * l.columnEntrySize];
            Column& c = t.columns[i];
            c.type = e[0];
            c.number = U16(e + l.colNumberOffset);
            c.varIndex = U16(e + l.colVarIndexOffset);
            c.scale = e[l.colScaleOffset];
            c.fixed = (e[l.colFlagsOffset] & 0x01) != 0;
            c.fixedOffset = U16(e + l.colFixedOffset);
            c.length = U16(e + l.colLengthOffset);
        }
        std::size_t at = namesStart;
        for (auto& c : t.columns) {
            std::size_t len;
            if (cat_.version == Version::Jet4) {
                if (at + 2 > d.size()) Fail();
                len = U16(&d[at]);
                at += 2;
            } else {
                if (at + 1 > d.size()) Fail();
                len = d[at];
                at += 1;
            }
            if (len > d.size() - at) Fail();
            c.name = Text({d.data() + at, len});
            at += len;
        }
        std::stable_sort(t.columns.begin(), t.columns.end(),
                         [](const Column& a, const Column& b) { return a.number < b.number; });
        return t;
    }

    // Data pages of a table, in usage-map order.
    std::vector<std::uint32_t> DataPages(const TableDef& t) {
        const std::vector<unsigned char> map = RowAt(t.usageMap);
        std::vector<std::uint32_t> candidates;
        auto add = [&](std::uint64_t page) {
            if (page >= cat_.pageCount) Fail("a usage map names a page past the end of the file");
            candidates.push_back(static_cast<std::uint32_t>(page));
        };
        if (map.empty()) Fail();
        if (map[0] == 0) {
            if (map.size() < 5) Fail();
            const std::uint64_t first = U32(&map[1]);
            for (std::size_t i = 0; i < (map.size() - 5) * 8; ++i) {
                if (map[5 + i / 8] & (1u << (i % 8))) add(first + i);
            }
        } else if (map[0] == 1) {
            const std::uint64_t bitsPerPage = (layout_.pageSize - 4) * 8;
            for (std::size_t k = 0; k < (map.size() - 1) / 4; ++k) {
                const std::uint32_t mapPage = U32(&map[1 + 4 * k]);
                if (mapPage == 0) continue;
                const auto& p = Page(mapPage);
                if (p[0] != PageUsageMap) Fail();
                std::vector<std::uint64_t> set;
                for (std::size_t i = 0; i < bitsPerPage; ++i) {
                    if (p[4 + i / 8] & (1u << (i % 8))) set.push_back(k * bitsPerPage + i);
                }
                for (auto page : set) add(page);
            }
        } else {
            Fail();
        }
        std::vector<std::uint32_t> pages;
        for (std::uint32_t n : candidates) {
            const auto& p = Page(n);
            if (p[0] == PageData && U32(&p[4]) == t.page) pages.push_back(n);
        }
        return pages;
    }

    // Every live row of a table in stored order; a moved row is read through its original slot.
    // Only the columns in `wanted` are decoded (the rest stay Null).
    std::vector<std::vector<Variant>> Rows(const TableDef& t, const std::vector<std::size_t>& wanted) {
        std::vector<std::vector<Variant>> rows;
        for (std::uint32_t pageNumber : DataPages(t)) {
            const std::uint16_t count = SlotCount(Page(pageNumber));
            for (std::size_t i = 0; i < count; ++i) {
                std::vector<unsigned char> row;
                {
                    const auto& p = Page(pageNumber);
                    const std::uint16_t slot = Slot(p, i);
                    if (slot & SlotDeleted) continue;  // deleted, or a moved copy read via its pointer
                    const auto [b, e] = RowBounds(p, i, count);
                    row.assign(p.begin() + static_cast<std::ptrdiff_t>(b), p.begin() + static_cast<std::ptrdiff_t>(e));
                    std::uint16_t flags = slot;
                    for (int hops = 0; flags & SlotPointer; ++hops) {
                        if (hops >= MaxPointerHops || row.size() < 4) Fail();
                        const std::uint32_t target = U32(row.data());  // row number, then 3-byte page
                        const auto& q = Page(target >> 8);
                        if (q[0] != PageData || U32(&q[4]) != t.page) Fail();
                        const std::uint16_t qCount = SlotCount(q);
                        const std::size_t r = target & 0xFF;
                        if (r >= qCount) Fail();
                        const auto [qb, qe] = RowBounds(q, r, qCount);
                        flags = Slot(q, r);
                        row.assign(q.begin() + static_cast<std::ptrdiff_t>(qb),
                                   q.begin() + static_cast<std::ptrdiff_t>(qe));
                    }
                }
                Spend(t.columns.size() * sizeof(Variant) + 64);
                rows.push_back(DecodeRow(t, row, wanted));
            }
        }
        return rows;
    }

    std::vector<Variant> DecodeRow(const TableDef& t, const std::vector<unsigned char>& r,
                                   const std::vector<std::size_t>& wanted) {
        const bool jet3 = cat_.version == Version::Jet3;
        const std::size_t len = r.size();
        const std::size_t countSize = layout_.rowCountSize;
        if (len < countSize) Fail();
        const std::size_t rowCols = jet3 ? r[0] : U16(r.data());
        const std::size_t maskSize = (rowCols + 7) / 8;
        if (countSize + maskSize > len) Fail();
        const unsigned char* mask = r.data() + len - maskSize;

        std::size_t varCount = 0;
        std::vector<std::size_t> offsets;  // varCount + 1 entries: starts, then the end of the data
        std::size_t varCols = 0;
        for (const auto& c : t.columns) varCols += c.fixed ? 0 : 1;
        if (varCols > 0) {
            // The variable-column table runs backwards from just before the null mask.
            if (jet3) {
                if (countSize + maskSize + 1 > len) Fail();
                varCount = r[len - maskSize - 1];
                std::size_t jumps = (len - 1) / 256;
                const std::ptrdiff_t colPtr = static_cast<std::ptrdiff_t>(len) - 2 -
                                              static_cast<std::ptrdiff_t>(maskSize) -
                                              static_cast<std::ptrdiff_t>(jumps);
                const std::ptrdiff_t firstEntry = colPtr - static_cast<std::ptrdiff_t>(varCount);
                if (firstEntry < static_cast<std::ptrdiff_t>(countSize)) Fail();
                // A last jump entry may be a dummy (0xFF) when the offsets never reach it.
                if (jumps > 0 && static_cast<std::size_t>(firstEntry) / 256 < jumps) --jumps;
                std::size_t used = 0;
                offsets.resize(varCount + 1);
                for (std::size_t i = 0; i <= varCount; ++i) {
                    while (used < jumps && i == r[len - maskSize - 2 - used]) ++used;
                    offsets[i] = r[static_cast<std::size_t>(colPtr) - i] + used * 256;
                }
            } else {
                if (countSize + maskSize + 2 > len) Fail();
                varCount = U16(&r[len - maskSize - 2]);
                const std::size_t tableBytes = 2 * (varCount + 1);
                if (countSize + maskSize + 2 + tableBytes > len) Fail();
                offsets.resize(varCount + 1);
                for (std::size_t i = 0; i <= varCount; ++i) offsets[i] = U16(&r[len - maskSize - 4 - 2 * i]);
            }
            for (std::size_t i = 0; i < varCount; ++i) {
                if (offsets[i] > offsets[i + 1] || offsets[i] < countSize) Fail();
            }
            if (offsets[varCount] > len) Fail();
        }
        const std::size_t fixedInRow = rowCols >= varCount ? rowCols - varCount : 0;

        std::vector<Variant> values(t.columns.size(), Variant(Null{}));
        std::size_t fixedSeen = 0;
        std::size_t w = 0;
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
            const Column& c = t.columns[i];
            const bool present = c.fixed ? fixedSeen++ < fixedInRow : c.varIndex < varCount;
            const bool wantedHere = w < wanted.size() && wanted[w] == i;
            if (wantedHere)
                ++w;
            else if (!wanted.empty())
                continue;
            const bool bit = c.number / 8 < maskSize && (mask[c.number / 8] & (1u << (c.number % 8)));
            if (c.type == TypeBool) {
                values[i] = Variant(bit);  // Yes/No lives in the null mask
                continue;
            }
            if (!bit || !present) continue;
            std::span<const unsigned char> data;
            if (c.fixed) {
                const std::size_t begin = countSize + c.fixedOffset;
                const std::size_t size = FixedSize(c);
                if (begin > len || size > len - begin) Fail();
                data = {r.data() + begin, size};
            } else {
                data = {r.data() + offsets[c.varIndex], offsets[c.varIndex + 1] - offsets[c.varIndex]};
            }
            values[i] = Value(c, data);
        }
        return values;
    }

    static std::size_t FixedSize(const Column& c) {
        switch (c.type) {
        case TypeByte: return 1;
        case TypeInt: return 2;
        case TypeLong:
        case TypeFloat: return 4;
        case TypeMoney:
        case TypeDouble:
        case TypeDate: return 8;
        case TypeGuid: return 16;
        case TypeNumeric: return 17;
        default: return c.length;
        }
    }

    Variant Value(const Column& c, std::span<const unsigned char> d) {
        auto need = [&](std::size_t n) {
            if (d.size() < n) Fail();
        };
        switch (c.type) {
        case TypeByte: need(1); return Variant(std::int64_t{d[0]});
        case TypeInt: need(2); return Variant(std::int64_t{static_cast<std::int16_t>(U16(d.data()))});
        case TypeLong: need(4); return Variant(std::int64_t{static_cast<std::int32_t>(U32(d.data()))});
        case TypeMoney:
            need(8);
            return Variant(static_cast<double>(static_cast<std::int64_t>(U64(d.data()))) / 10000.0);
        case TypeFloat: need(4); return Variant(static_cast<double>(F32(d.data())));
        case TypeDouble:
        case TypeDate: need(8); return Variant(F64(d.data()));
        case TypeNumeric: {
            need(17);
            // Sign byte, then a 128-bit magnitude as four little-endian 32-bit words, most significant first.
            double v = 0;
            for (int k = 0; k < 4; ++k) v = v * 4294967296.0 + U32(d.data() + 1 + 4 * k);
            v /= std::pow(10.0, c.scale > 28 ? 28 : c.scale);
            return Variant((d[0] & 0x80) ? -v : v);
        }
        case TypeGuid: {
            need(16);
            char buf[40];
            std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                          static_cast<unsigned>(U32(d.data())), static_cast<unsigned>(U16(d.data() + 4)),
                          static_cast<unsigned>(U16(d.data() + 6)), d[8], d[9], d[10], d[11], d[12], d[13], d[14],
                          d[15]);
            return Variant(std::string(buf));
        }
        case TypeBinary: {
            Spend(d.size() * 2 + 32);
            static constexpr char Hex[] = "0123456789ABCDEF";
            std::string s;
            s.reserve(d.size() * 2);
            for (unsigned char b : d) s += Hex[b >> 4], s += Hex[b & 0x0F];
            return Variant(std::move(s));
        }
        case TypeText: return Variant(Text(d));
        case TypeMemo: {
            const std::vector<unsigned char> bytes = LongValue(d);
            return Variant(Text(bytes));
        }
        default: return Variant(Null{});  // OLE objects, and types this reader does not know
        }
    }

    // A memo's bytes: inline after its 12-byte header, on one long-value page, or in a chain of them.
    std::vector<unsigned char> LongValue(std::span<const unsigned char> d) {
        if (d.size() < 12) Fail();
        const std::uint32_t word = U32(d.data());
        const std::size_t length = word & 0x3FFFFFFF;
        // Only transient: the decoded text is what stays, and Text counts it.
        if (length > cat_.fileSize) Fail("a long value claims more bytes than the file holds");
        if (word & 0x80000000u) {
            if (length > d.size() - 12) Fail();
            return {d.begin() + 12, d.begin() + 12 + static_cast<std::ptrdiff_t>(length)};
        }
        std::uint32_t pointer = U32(d.data() + 4);
        if (word & 0x40000000u) {
            std::vector<unsigned char> row = RowAt(pointer);
            if (length > row.size()) Fail();
            row.resize(length);
            return row;
        }
        std::vector<unsigned char> out;
        out.reserve(length);
        // A sound chain never uses a link twice. By page, so that a long chain of small rows costs a
        // bit per row and not a set entry.
        std::unordered_map<std::uint32_t, std::bitset<256>> visited;
        while (out.size() < length) {
            if (pointer == 0) Fail("a long value's chain ends before its length");
            auto& rows = visited[pointer >> 8];
            if (rows.test(pointer & 0xFF))
                Fail("a long value's chain loops back to row " + std::to_string(pointer & 0xFF) + " of page " +
                     std::to_string(pointer >> 8));
            rows.set(pointer & 0xFF);
            const std::vector<unsigned char> row = RowAt(pointer);
            if (row.size() <= 4) Fail();  // every link carries data, so the chain ends
            pointer = U32(row.data());
            const std::size_t take = std::min(row.size() - 4, length - out.size());
            out.insert(out.end(), row.begin() + 4, row.begin() + 4 + static_cast<std::ptrdiff_t>(take));
        }
        return out;
    }

private:
    const FileData& file_;
    const Catalogue& cat_;
    const Layout& layout_;
    std::array<std::vector<unsigned char>, 2> pages_;
    std::array<std::optional<std::uint32_t>, 2> loaded_;
    std::size_t recent_ = 0;
};

std::shared_ptr<const Catalogue> ParseCatalogue(const FileData& file, std::uint64_t fileSize) {
    std::array<unsigned char, HeaderMaskStart + Jet4HeaderMaskLength> header{};
    if (fileSize < header.size()) Damaged(file.path, "it is too short for a database header");
    file.ReadRaw(0, header.data(), header.size());
    if (!IsJetHeader(header)) Damaged(file.path, "it has no Jet 3 or Jet 4 header");

    auto cat = std::make_shared<Catalogue>();
    const bool jet4 = header[VersionOffset] == VersionJet4;
    cat->version = jet4 ? Version::Jet4 : Version::Jet3;
    cat->layout = jet4 ? &Jet4Layout : &Jet3Layout;
    const Layout& l = *cat->layout;
    cat->fileSize = fileSize;
    if (fileSize / l.pageSize <= CatalogueTdefPage) Damaged(file.path, "it is cut short before its system catalogue");
    cat->pageCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(fileSize / l.pageSize, 0xFFFFFF));
    Rc4(HeaderKey, std::span(header).subspan(HeaderMaskStart, l.headerMaskLength));

    cat->databaseKey = U32(&header[DatabaseKeyOffset]);
    cat->codePage = std::make_shared<CodePage>(jet4 ? 1252 : U16(&header[CodePageOffset]));

    // The password: Jet 3 keeps code-page bytes, Jet 4 UTF-16 further masked with the whole days of
    // the creation date. Both end at the first zero character.
    const unsigned char* pw = &header[PasswordOffset];
    if (jet4) {
        const auto mask = PasswordMask(F64(&header[CreationDateOffset]));
        std::vector<std::uint16_t> units;
        for (std::size_t i = 0; i < l.passwordLength; i += 2) {
            const std::uint16_t u = static_cast<std::uint16_t>(U16(pw + i) ^ U16(&mask[i % 4]));
            if (u == 0) break;
            units.push_back(u);
        }
        if (!units.empty()) cat->password = Utf16ToUtf8(units);
    } else {
        std::size_t n = 0;
        while (n < l.passwordLength && pw[n] != 0) ++n;
        if (n > 0) cat->password = cat->codePage->Decode({pw, n});
    }

    // The system catalogue MSysObjects: tables are Type 1 rows; system tables carry a flag.
    Reader reader(file, *cat);
    const TableDef sys = reader.ReadTableDef(CatalogueTdefPage);
    std::optional<std::size_t> idCol, nameCol, typeCol, flagsCol;
    for (std::size_t i = 0; i < sys.columns.size(); ++i) {
        const std::string folded = FoldCase(sys.columns[i].name);
        if (folded == "id") idCol = i;
        if (folded == "name") nameCol = i;
        if (folded == "type") typeCol = i;
        if (folded == "flags") flagsCol = i;
    }
    if (!idCol || !nameCol || !typeCol || !flagsCol) Damaged(file.path, "its system catalogue lacks a column it needs");
    std::vector<std::size_t> wanted = {*idCol, *nameCol, *typeCol, *flagsCol};
    std::sort(wanted.begin(), wanted.end());
    for (const auto& row : reader.Rows(sys, wanted)) {
        const Variant& id = row[*idCol];
        const Variant& name = row[*nameCol];
        const Variant& type = row[*typeCol];
        const Variant& flags = row[*flagsCol];
        if (!id.isInteger() || !name.isString() || !type.isInteger() || type.asInteger() != 1) continue;
        const std::uint32_t f = flags.isInteger() ? static_cast<std::uint32_t>(flags.asInteger()) : 0;
        if ((f & 0x80000002u) != 0) continue;
        const std::string folded = FoldCase(name.asString());
        if (folded.starts_with("msys")) continue;
        const std::uint32_t tdef = static_cast<std::uint32_t>(id.asInteger()) & 0x00FFFFFF;
        cat->byFoldedName.emplace(folded, cat->tables.size());
        cat->tables.push_back({name.asString(), tdef});
    }
    return cat;
}

// ---- per-process cache of parsed catalogues -------------------------------------------------------

using FileKey = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

std::mutex cacheMutex;
std::map<FileKey, std::shared_ptr<const Catalogue>> cache;
constexpr std::size_t MaxCached = 16;

}  // namespace

bool IsJetHeader(std::span<const unsigned char> first) {
    if (first.size() < VersionOffset + 1) return false;
    if (!std::equal(Signature.begin(), Signature.end(), first.begin())) return false;
    return first[VersionOffset] == VersionJet3 || first[VersionOffset] == VersionJet4;
}

std::shared_ptr<const JetFile> JetFile::Open(int fd, const std::string& shownPath) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        err::Raise(err::CannotOpenFile, "Could not open " + shownPath + ".");
    auto data = std::make_shared<FileData>();
    data->path = shownPath;
    data->allowance.Grant(static_cast<std::uint64_t>(st.st_size));
    data->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (data->fd < 0) err::Raise(err::CannotOpenFile, "Could not open " + shownPath + ".");
    const FileKey key{st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                      st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    {
        std::lock_guard lock(cacheMutex);
        if (auto it = cache.find(key); it != cache.end()) data->catalogue = it->second;
    }
    if (!data->catalogue) {
        data->catalogue = ParseCatalogue(*data, static_cast<std::uint64_t>(st.st_size));
        std::lock_guard lock(cacheMutex);
        if (cache.size() >= MaxCached) cache.clear();
        cache.emplace(key, data->catalogue);
    }
    return std::make_shared<const JetFile>(std::move(data));
}

std::shared_ptr<const JetFile> JetFile::OpenBytes(std::vector<unsigned char> bytes, const std::string& shownPath) {
    auto data = std::make_shared<FileData>();
    data->path = shownPath;
    data->bytes = std::move(bytes);
    data->allowance.Grant(data->bytes.size());
    data->catalogue = ParseCatalogue(*data, data->bytes.size());
    return std::make_shared<const JetFile>(std::move(data));
}

JetFile::JetFile(std::shared_ptr<const FileData> data) : data_(std::move(data)) {}
JetFile::~JetFile() = default;

Version JetFile::version() const { return data_->catalogue->version; }

bool JetFile::PasswordMatches(std::string_view password) const {
    const auto& stored = data_->catalogue->password;
    return !stored || *stored == password;
}

std::vector<std::string> JetFile::TableNames() const {
    std::vector<std::string> names;
    for (const auto& t : data_->catalogue->tables) names.push_back(t.name);
    return names;
}

Table JetFile::ReadTable(std::string_view name) const {
    const Catalogue& cat = *data_->catalogue;
    const auto it = cat.byFoldedName.find(FoldCase(name));
    if (it == cat.byFoldedName.end()) {
        err::Raise(err::InputTableNotFound, "The Microsoft Jet database engine cannot find the input table or query '" +
                                                std::string(name) +
                                                "'.  Make sure it exists and that its name is spelled correctly.");
    }
    const CatalogueEntry& entry = cat.tables[it->second];
    Reader reader(*data_, cat);
    const TableDef def = reader.ReadTableDef(entry.tdefPage);
    Table t;
    t.name = entry.name;
    for (const auto& c : def.columns) t.columns.push_back(c.name);
    t.rows = reader.Rows(def, {});
    return t;
}

void ClearCache() {
    std::lock_guard lock(cacheMutex);
    cache.clear();
}

}  // namespace calmora::catalogue::jet
