// Inside the Jet reader: what its parts share (JetFile.h says which file holds which part).
#pragma once

#include "catalogue/jet/JetFile.h"
#include "catalogue/jet/JetLayout.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace calmora::catalogue::jet::detail {

// The path comes as messages show it (quoted by the caller); the text says what is wrong.
[[noreturn]] void Damaged(const std::string& path, std::string_view what);

// ---- text (JetText.cpp) --------------------------------------------------------------------------

std::string Utf16ToUtf8(const std::vector<std::uint16_t>& units);
// Jet 4 text: UTF-16LE, or "compressed Unicode" (marker FF FE, then runs of one-byte characters and
// of UTF-16 units, each zero byte switching between the two).
std::string DecodeJet4Text(std::span<const unsigned char> b);

// Single-byte code pages convert through a table made once; others (double-byte Asian code pages)
// through iconv for each text.
class CodePage {
public:
    explicit CodePage(unsigned number);
    std::string Decode(std::span<const unsigned char> b) const;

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

// ---- page source (JetPages.cpp) ------------------------------------------------------------------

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

    void Grant(std::uint64_t fileSize);
    bool TakeBytes(std::uint64_t n) { return Take(bytes_, n); }
    bool TakeLoad() { return Take(loads_, 1); }
    std::uint64_t bytesTotal() const { return bytesTotal_; }

private:
    static bool Take(std::atomic<std::uint64_t>& left, std::uint64_t n);
    std::uint64_t bytesTotal_ = 0;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> loads_{0};
};

}  // namespace calmora::catalogue::jet::detail

namespace calmora::catalogue::jet {

struct FileData {
    std::shared_ptr<const detail::Catalogue> catalogue;
    std::string path;
    int fd = -1;  // owned duplicate, or -1 for bytes in memory
    std::vector<unsigned char> bytes;
    mutable detail::Allowance allowance;

    FileData() = default;
    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;
    ~FileData();

    // Reads raw bytes at an offset known to lie inside the file.
    void ReadRaw(std::uint64_t offset, unsigned char* out, std::size_t length) const;
};

}  // namespace calmora::catalogue::jet

namespace calmora::catalogue::jet::detail {

// Reads the structures of one open file, two pages at a time; every offset is checked before use.
class Reader {
public:
    Reader(const FileData& file, const Catalogue& cat);

    // Pages and their row slots (JetPages.cpp).
    // Names the page last loaded: the damage lies on it or on what pointed there.
    [[noreturn]] void Fail() const;
    // A sound file is a whole number of pages: one that is not was cut short, whatever broke first.
    [[noreturn]] void Fail(std::string_view what) const;
    // Two pages stay loaded, so that reading a long value does not reload the row's own page; a
    // reference to one stays valid across the next load.
    const std::vector<unsigned char>& Page(std::uint32_t number);
    // Draws decoded bytes from the file's allowance.
    void Spend(std::size_t amount);
    // Slot table of a data (or long value) page: count and the raw slot words.
    std::uint16_t SlotCount(const std::vector<unsigned char>& p) const;
    std::uint16_t Slot(const std::vector<unsigned char>& p, std::size_t i) const;
    // Bytes [begin, end) of row slot i, checked against the page.
    std::pair<std::size_t, std::size_t> RowBounds(const std::vector<unsigned char>& p, std::size_t i,
                                                  std::uint16_t count) const;
    // The bytes of the row a pointer (page << 8 | row) names, on a page of type 0x01.
    std::vector<unsigned char> RowAt(std::uint32_t pointer);

    // A table definition and its columns (JetTableDef.cpp).
    TableDef ReadTableDef(std::uint32_t page);

    // Data pages of a table, in usage-map order (JetUsageMap.cpp).
    std::vector<std::uint32_t> DataPages(const TableDef& t);

    // Every live row of a table in stored order; a moved row is read through its original slot.
    // Only the columns in `wanted` are decoded (the rest stay Null). Rows and values: JetRows.cpp.
    std::vector<std::vector<Variant>> Rows(const TableDef& t, const std::vector<std::size_t>& wanted);
    std::vector<Variant> DecodeRow(const TableDef& t, const std::vector<unsigned char>& r,
                                   const std::vector<std::size_t>& wanted);
    static std::size_t FixedSize(const Column& c);
    Variant Value(const Column& c, std::span<const unsigned char> d);
    // A text value in the file's encoding, counted against the allowance.
    std::string Text(std::span<const unsigned char> b);

    // A memo's bytes: inline after its 12-byte header, on one long-value page, or in a chain of them
    // (JetLongValue.cpp).
    std::vector<unsigned char> LongValue(std::span<const unsigned char> d);

private:
    const FileData& file_;
    const Catalogue& cat_;
    const Layout& layout_;
    std::array<std::vector<unsigned char>, 2> pages_;
    std::array<std::optional<std::uint32_t>, 2> loaded_;
    std::size_t recent_ = 0;
};

// Page 0 and the system catalogue, read once per file (JetCatalogue.cpp).
std::shared_ptr<const Catalogue> ParseCatalogue(const FileData& file, std::uint64_t fileSize);

// The per-process cache of parsed catalogues, by the file's identity (JetCache.cpp).
std::shared_ptr<const Catalogue> CachedCatalogue(const struct stat& st);  // null when not cached
void CacheCatalogue(const struct stat& st, std::shared_ptr<const Catalogue> catalogue);

}  // namespace calmora::catalogue::jet::detail
