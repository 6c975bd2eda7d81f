// A reader of Jet 3 (2 KiB pages) and Jet 4 (4 KiB pages) database files, as the catalogue is shipped:
// the table list, each table's columns and rows in stored order, and the database password check.
//
// Everything is read from the stored bytes by this module; every page number, offset, count and
// length is checked against the file before use, so a damaged or hostile file raises 3343 (its text
// names the damage) and never reads outside the file. A long value's chain that uses a link twice is
// damage. All reads of one open file share one allowance: values decoded to at most 3 times the
// file's size and 16 MiB, and page loads to 16 per page; a read that would go past it is damage too.
//
// Values (calmora::Variant): Text and Memo -> UTF-8 text (Jet 3 from the file's code page, Jet 4 from
// UTF-16 or compressed Unicode); Byte, Integer, Long -> whole number; Single, Double, Currency,
// Numeric -> floating-point; Date/Time -> floating-point day number (days since 30 Dec 1899);
// Yes/No -> Boolean; Binary -> upper-case hex text; GUID -> "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
// OLE objects and unknown types -> Null. A stored Null stays Null; an empty text stays "".
//
// Errors (RuntimeError): 3343 not a Jet file, or damaged; 3078 no such table; 3051 the descriptor is
// not a regular file; 3043 a read failed (I/O error).
//
// Where the reader lies (this folder), one part of the format per file:
//   JetFile.cpp       this interface: opening a file, reading a table
//   JetCatalogue.cpp  page 0 (version, code page, encryption), the system catalogue, the password check
//   JetCache.cpp      the per-process cache of parsed catalogues
//   JetPages.cpp      page I/O (decryption, two pages loaded), row slots, the per-file allowance
//   JetTableDef.cpp   table definitions: columns, types, where rows keep them
//   JetUsageMap.cpp   usage maps: which pages hold a table's rows
//   JetRows.cpp       rows (moved rows, null mask, fixed and variable columns) and typed values
//   JetLongValue.cpp  memo bytes: inline, on a long-value page, or a chain of them
//   JetText.cpp       code pages (iconv), UTF-16 and compressed Unicode
//   JetLayout.h       offsets and sizes per version; JetReader.h what the parts share;
//   JetFormat.h       page 0 and the column type codes, shared with the catalogue tool's writer
#pragma once

#include <calmora/Variant.h>

#include <sys/stat.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calmora::catalogue::jet {

// True when the bytes start like page 0 of a Jet 3 or Jet 4 file (at least 0x15 bytes needed).
bool IsJetHeader(std::span<const unsigned char> first);

enum class Version { Jet3, Jet4 };

// Which file, as it is now: what is cached of a file is kept under its identity, so a file replaced
// or rewritten (even in place, to the same size) is read afresh.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity IdentityOf(const struct stat& st);

struct Table {
    std::string name;
    std::vector<std::string> columns;        // in column order
    std::vector<std::vector<Variant>> rows;  // stored order; each row has columns.size() values
};

struct FileData;  // parsed page 0, catalogue and the source of pages

class JetFile {
public:
    // shownPath: the file as messages name it (quoted by the caller).
    // fd: an open read-only descriptor of a regular file. The reader keeps a duplicate of it (which
    // shares the open file description, and so any flock on it) until the last reference is gone.
    // The parsed catalogue is cached per process by the file's identity (device, inode, size,
    // modification and change times), so opening the same unchanged file again is cheap.
    static std::shared_ptr<const JetFile> Open(int fd, const std::string& shownPath);
    // The same over bytes in memory (tests, fuzzing); no cache.
    static std::shared_ptr<const JetFile> OpenBytes(std::vector<unsigned char> bytes, const std::string& shownPath);

    Version version() const;
    // True when the file has no database password (any password opens, as with Jet), or when the
    // password matches the stored one exactly (case counts, as in Jet).
    bool PasswordMatches(std::string_view password) const;
    std::vector<std::string> TableNames() const;   // user tables (no system tables), in catalogue order
    Table ReadTable(std::string_view name) const;  // name compared with FoldCase; 3078 when missing

    explicit JetFile(std::shared_ptr<const FileData> data);
    ~JetFile();
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

private:
    std::shared_ptr<const FileData> data_;
};

// Drops the per-process cache of parsed catalogues (tests, benchmarks).
void ClearCache();

}  // namespace calmora::catalogue::jet
