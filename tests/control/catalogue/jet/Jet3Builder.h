// A small writer of Jet 3 files for tests and benchmarks: page 0 (masked as Jet masks it, with an
// optional database password and database key), the system catalogue, and per table a definition
// page, data pages, long-value pages for memos and a usage map. It writes only what a reader of the
// format needs, and reports where it put things so that tests can damage them on purpose.
#pragma once

#include "catalogue/jet/JetFormat.h"

#include <calmora/Variant.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace calmora::testing::jet3 {

// The column types this builder writes, by short names; the codes are the reader's.
using Type = catalogue::jet::ColumnType;
// Bool takes no bytes in a row's fixed area: encodeRow stores its value as the column's bit in the
// null mask.
inline constexpr Type Bool = catalogue::jet::TypeBool;
inline constexpr Type Byte = catalogue::jet::TypeByte;
inline constexpr Type Int = catalogue::jet::TypeInt;
inline constexpr Type Long = catalogue::jet::TypeLong;
inline constexpr Type Money = catalogue::jet::TypeMoney;
inline constexpr Type Double = catalogue::jet::TypeDouble;
inline constexpr Type Date = catalogue::jet::TypeDate;
inline constexpr Type Text = catalogue::jet::TypeText;
inline constexpr Type Memo = catalogue::jet::TypeMemo;

// The name goes through ToCp1252 into the table definition, so it must be CP1252-convertible text
// as well.
struct Column {
    std::string name;
    Type type;
};

// Each row needs a value for every column, in column order. encodeRow reads them with at(), so a
// short row throws std::out_of_range.
struct TableSpec {
    std::string name;
    std::vector<Column> columns;
    std::vector<std::vector<Variant>> rows;  // Null, bool, whole number, double or text (Latin-1 range)
};

// The password is converted to CP1252 and cut to Jet3PasswordLength bytes in the header.
struct Options {
    std::string password;           // none when empty
    std::uint32_t databaseKey = 0;  // non-zero: pages 1.. are RC4-encrypted
    bool referenceMaps = false;     // usage maps of type 1 (through a map page) instead of inline ones
};

// Where the builder put a table's pieces (page numbers).
struct Placed {
    // Definition page, allocated before any rows are written.
    std::uint32_t tdef = 0;
    // In allocation order, so ascending. Rows fill the last page until a row does not fit; an
    // empty table has none.
    std::vector<std::uint32_t> dataPages;
    // Pages opened for this table's memo values, single and chained.
    std::vector<std::uint32_t> longValuePages;
    std::uint32_t mapPage = 0;  // the page holding its usage-map row (row 0 there)
};

// bytes is the pages back to back, page n starting at n * PageSize. A name given twice keeps the
// Placed of the table written last.
struct Built {
    std::vector<unsigned char> bytes;
    std::map<std::string, Placed> tables;  // user tables, and "MSysObjects"
};

inline constexpr std::size_t PageSize = catalogue::jet::Jet3PageSize;

namespace detail {

// Little-endian; bits above the low 16 are dropped.
inline void Put16(unsigned char* p, std::uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}
// Low half first, so 0x12345678 is written 78 56 34 12.
inline void Put32(unsigned char* p, std::uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// UTF-8 (Latin-1 range and the euro sign) to CP1252.
inline std::string ToCp1252(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Lead bytes C2 and C3 give U+0080..U+00FF, whose code equals the output byte. For
        // example, "ä" (C3 A4) gives (0x03 << 6) | 0x24 = 0xE4.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {  // U+0080..U+00FF
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
            continue;
        }
        if (utf8.compare(i, 3, "\xE2\x82\xAC") == 0) {
            out += '\x80';
            i += 3;
            continue;
        }
        // Any other sequence, e.g. Greek "Σ" (CE A3), throws std::invalid_argument.
        throw std::invalid_argument("Jet3Builder: text outside CP1252");
    }
    return out;
}

// Holds every page in memory; a page's number is its index. Pages are only appended, so numbers
// handed out stay valid.
class Writer {
public:
    // The page is zero-filled; its type goes in byte 0.
    std::uint32_t NewPage(unsigned char type) {
        pages_.emplace_back(PageSize, 0);
        pages_.back()[0] = type;
        pages_.back()[1] = 0x01;
        return static_cast<std::uint32_t>(pages_.size() - 1);
    }
    // A reference into pages_. A later NewPage can reallocate the outer vector, so callers take it
    // only after the last NewPage that precedes its use.
    std::vector<unsigned char>& Page(std::uint32_t n) { return pages_[n]; }
    std::size_t Count() const { return pages_.size(); }

    // A data page (owner = table definition page, or "LVAL") with rows added from the end.
    std::uint32_t NewDataPage(std::uint32_t owner, bool longValues = false) {
        // Bytes 4..7 name the owner, or hold "LVAL" for long-value pages; the row count sits at
        // bytes 8..9.
        const std::uint32_t n = NewPage(0x01);
        auto& p = pages_[n];
        if (longValues)
            std::memcpy(&p[4], "LVAL", 4);
        else
            Put32(&p[4], owner);
        Put16(&p[8], 0);
        return n;
    }
    // Row offsets start at byte 10, two bytes per row, and rows are packed downward from the page
    // end. The last row's offset is therefore the lowest used byte. An empty page gives 2048 - 10
    // = 2038; after a 100-byte row, 1948 - 12 = 1936.
    static std::size_t Free(const std::vector<unsigned char>& p) {
        const std::size_t count = p[8] | (p[9] << 8);
        const std::size_t end = count == 0 ? PageSize : (p[10 + 2 * (count - 1)] | (p[11 + 2 * (count - 1)] << 8));
        const std::size_t used = 10 + 2 * count;
        return end > used ? end - used : 0;
    }
    // Adds a row; returns its row number, or -1 when it does not fit.
    int AddRow(std::uint32_t page, const std::vector<unsigned char>& row) {
        auto& p = pages_[page];
        // The row needs its own bytes plus a two-byte offset entry.
        if (Free(p) < row.size() + 2) return -1;
        const std::size_t count = p[8] | (p[9] << 8);
        const std::size_t end = count == 0 ? PageSize : (p[10 + 2 * (count - 1)] | (p[11 + 2 * (count - 1)] << 8));
        // For a 100-byte row on an empty page, start is 1948; its offset goes at byte 10 and the
        // count becomes 1.
        const std::size_t start = end - row.size();
        std::memcpy(&p[start], row.data(), row.size());
        Put16(&p[10 + 2 * count], static_cast<std::uint32_t>(start));
        Put16(&p[8], static_cast<std::uint32_t>(count + 1));
        // Row numbers are zero-based: the count before the add.
        return static_cast<int>(count);
    }

    std::vector<unsigned char> Bytes(const Options& o) {
        std::vector<unsigned char> out;
        for (std::size_t n = 0; n < pages_.size(); ++n) {
            // Each page is copied before encryption, so pages_ stays plain and Bytes can be called
            // again. Page 0 is never passed to CryptPage.
            auto page = pages_[n];
            if (n > 0 && o.databaseKey != 0)
                catalogue::jet::CryptPage(o.databaseKey, static_cast<std::uint32_t>(n), page);
            out.insert(out.end(), page.begin(), page.end());
        }
        return out;
    }

private:
    std::vector<std::vector<unsigned char>> pages_;
};

// number is the column's position and its null-mask bit. varIndex counts variable columns only.
// fixedOffset is relative to the fixed area after the row's leading count byte. length is what the
// definition records.
struct ColumnLayout {
    Column column;
    bool fixed;
    std::uint16_t number, varIndex, fixedOffset, length;
};

// Zero for Bool, Text, Memo and any other type, so these take no fixed space.
inline std::size_t FixedLength(Type t) {
    switch (t) {
    case Byte: return 1;
    case Int: return 2;
    case Long: return 4;
    case Money:
    case Double:
    case Date: return 8;
    default: return 0;
    }
}

}  // namespace detail

// Builds the file. Tables keep the given order in the catalogue; a row must fit in a page.
inline Built Build(const std::vector<TableSpec>& tables, const Options& options = {}) {
    using namespace detail;
    Writer w;
    Built built;
    w.NewPage(0x00);   // page 0, filled at the end
    w.NewDataPage(0);  // page 1: the global usage map's place (not read)
    const std::vector<Column> sysColumns = {{"Id", Long}, {"Name", Text}, {"Type", Int}, {"Flags", Long}};

    // Rows are written first. Definitions are filled afterwards, once usage-map rows are placed,
    // so Pending carries what that second loop needs.
    struct Pending {
        std::string name;
        std::vector<ColumnLayout> layout;
        Placed placed;
        std::size_t rowCount;
        bool system;
    };
    std::vector<Pending> pending;

    // Fixed columns are laid back to back in column order. For Long, Text, Int, Bool: Long is at 0
    // with length 4; Text has varIndex 0 and length 255; Int is at 4 with length 2; Bool is at 6
    // with length 1, but fixedAt stays 6.
    auto layoutOf = [](const std::vector<Column>& cols) {
        std::vector<ColumnLayout> l;
        std::uint16_t fixedAt = 0, varIndex = 0, number = 0;
        for (const auto& c : cols) {
            ColumnLayout cl{c, c.type != Text && c.type != Memo, number++, 0, 0, 0};
            if (cl.fixed) {
                cl.fixedOffset = fixedAt;
                cl.length = static_cast<std::uint16_t>(c.type == Bool ? 1 : FixedLength(c.type));
                fixedAt = static_cast<std::uint16_t>(fixedAt + FixedLength(c.type));
            } else {
                cl.varIndex = varIndex++;
                cl.length = c.type == Text ? 255 : 0;
            }
            l.push_back(cl);
        }
        return l;
    };

    // The current long-value page, shared by storeLong and writeTable. Zero means the next long
    // value opens a new page.
    std::uint32_t longValuePage = 0;
    auto storeLong = [&](const std::string& bytes, Placed& placed) {
        // Up to 40 bytes inline; up to 1800 in one long-value row; longer ones as a chain of rows.
        std::vector<unsigned char> field(12, 0);
        // Byte 3 is then overwritten by the kind flag for the inline and one-row forms, leaving
        // the low three bytes for the length.
        Put32(&field[0], static_cast<std::uint32_t>(bytes.size()));
        if (bytes.size() <= 40) {
            field[3] = 0x80;
            field.insert(field.end(), bytes.begin(), bytes.end());
            return field;
        }
        // Opens a new long-value page when none is current or the row plus its offset entry will
        // not fit. It returns page << 8 | row: page 7, row 2 gives 0x702.
        auto addLong = [&](const std::vector<unsigned char>& row) {
            if (longValuePage == 0 || Writer::Free(w.Page(longValuePage)) < row.size() + 2) {
                longValuePage = w.NewDataPage(0, true);
                placed.longValuePages.push_back(longValuePage);
            }
            const int r = w.AddRow(longValuePage, row);
            return (longValuePage << 8) | static_cast<std::uint32_t>(r);
        };
        if (bytes.size() <= 1800) {
            field[3] = 0x40;
            Put32(&field[4], addLong({bytes.begin(), bytes.end()}));
            return field;
        }
        // Chain: written last piece first, so that each row can point to the next.
        constexpr std::size_t Piece = 1500;
        std::uint32_t next = 0;
        std::size_t pieces = (bytes.size() + Piece - 1) / Piece;
        for (std::size_t k = pieces; k-- > 0;) {
            std::vector<unsigned char> row(4);
            Put32(row.data(), next);
            const std::size_t from = k * Piece;
            const std::size_t to = std::min(bytes.size(), from + Piece);
            row.insert(row.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to));
            longValuePage = 0;  // a fresh page for each piece
            next = addLong(row);
        }
        Put32(&field[4], next);
        return field;
    };

    // The row is: column count, fixed area, variable data, the variable offsets last first, jump
    // bytes, the variable count, and finally the null mask.
    auto encodeRow = [&](const std::vector<ColumnLayout>& layout, const std::vector<Variant>& values, Placed& placed) {
        std::size_t fixedSize = 0, varCount = 0;
        for (const auto& c : layout) {
            if (c.fixed)
                fixedSize = std::max<std::size_t>(fixedSize, c.fixedOffset + FixedLength(c.column.type));
            else
                ++varCount;
        }
        const std::size_t maskSize = (layout.size() + 7) / 8;
        // fixedSize is the furthest end of any fixed column, so the fixed area is zeroed for
        // Nulls.
        std::vector<unsigned char> row(1 + fixedSize, 0);
        row[0] = static_cast<unsigned char>(layout.size());
        std::vector<unsigned char> mask(maskSize, 0);
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            const auto& c = layout[i];
            const Variant& v = values.at(i);
            // The start is recorded before the Null check. A Null variable column thus starts
            // where the next one does and has length zero.
            if (!c.fixed) offsets.push_back(row.size());
            // A Null leaves its mask bit clear and its bytes zero.
            if (v.isNull()) continue;
            if (c.column.type == Bool) {
                if (v.asBool()) mask[c.number / 8] |= static_cast<unsigned char>(1u << (c.number % 8));
                continue;
            }
            mask[c.number / 8] |= static_cast<unsigned char>(1u << (c.number % 8));
            unsigned char* f = row.data() + 1 + c.fixedOffset;
            switch (c.column.type) {
            case Byte: f[0] = static_cast<unsigned char>(v.asInteger()); break;
            case Int: Put16(f, static_cast<std::uint32_t>(v.asInteger())); break;
            case Long: Put32(f, static_cast<std::uint32_t>(v.asInteger())); break;
            case Money: {
                // Scaled by 10000 and rounded to a 64-bit integer, low word first: 1.5 becomes
                // 15000.
                const auto m = std::llround(v.asDouble() * 10000.0);
                Put32(f, static_cast<std::uint32_t>(m));
                Put32(f + 4, static_cast<std::uint32_t>(static_cast<std::uint64_t>(m) >> 32));
                break;
            }
            case Double:
            case Date: {
                const double d = v.asDouble();
                std::uint64_t bits;
                // The double's bit pattern is copied whole, low word first.
                std::memcpy(&bits, &d, 8);
                Put32(f, static_cast<std::uint32_t>(bits));
                Put32(f + 4, static_cast<std::uint32_t>(bits >> 32));
                break;
            }
            case Text: {
                // No length is stored; it follows from the next offset.
                const std::string s = ToCp1252(v.asString());
                row.insert(row.end(), s.begin(), s.end());
                break;
            }
            case Memo: {
                const auto field = storeLong(ToCp1252(v.asString()), placed);
                row.insert(row.end(), field.begin(), field.end());
                break;
            }
            default: break;
            }
        }
        if (varCount > 0) {
            // Leaves varCount + 1 offsets, the last marking where variable data ends.
            offsets.push_back(row.size());  // end of the variable data
            // Offsets are single bytes; a row of 256 bytes or more adds a jump table naming, for each
            // further 256 bytes, the first column at or past them (0xFF when none is).
            const std::size_t base = row.size() + offsets.size() + 1 + maskSize;
            std::size_t jumps = 0;
            while ((base + jumps - 1) / 256 != jumps) jumps = (base + jumps - 1) / 256;
            // Each offset keeps only its low byte; the jump bytes say which 256-byte block it lies
            // in.
            for (std::size_t k = offsets.size(); k-- > 0;) row.push_back(static_cast<unsigned char>(offsets[k]));
            // Jump bytes are written highest block first. Each holds the index of the first offset
            // at or past 256 * (j + 1).
            for (std::size_t j = jumps; j-- > 0;) {
                unsigned char first = 0xFF;
                for (std::size_t k = 0; k < offsets.size(); ++k) {
                    if (offsets[k] >= 256 * (j + 1)) {
                        first = static_cast<unsigned char>(k);
                        break;
                    }
                }
                row.push_back(first);
            }
            row.push_back(static_cast<unsigned char>(varCount));
        }
        row.insert(row.end(), mask.begin(), mask.end());
        // Checked on the finished row, jump bytes and mask included.
        if (row.size() > 1900) throw std::invalid_argument("Jet3Builder: row too long");
        return row;
    };

    // Rows are encoded in order and packed into the table's data pages. A new page is opened when
    // the current one is full, and no data page exists for an empty table.
    auto writeTable = [&](const std::string& name, const std::vector<Column>& cols,
                          const std::vector<std::vector<Variant>>& rows, bool system, std::uint32_t tdef) {
        Pending p{name, layoutOf(cols), {}, rows.size(), system};
        p.placed.tdef = tdef;
        std::uint32_t page = 0;
        // Reset so that a table's memos do not share a long-value page with the table before it.
        longValuePage = 0;
        for (const auto& r : rows) {
            const auto bytes = encodeRow(p.layout, r, p.placed);
            if (page == 0 || w.AddRow(page, bytes) < 0) {
                page = w.NewDataPage(tdef);
                p.placed.dataPages.push_back(page);
                w.AddRow(page, bytes);
            }
        }
        pending.push_back(std::move(p));
    };

    // Page 2 is the system catalogue's definition; the user tables' definitions follow it.
    const std::uint32_t sysTdef = w.NewPage(0x02);
    std::vector<std::uint32_t> tdefs;
    for (std::size_t i = 0; i < tables.size(); ++i) tdefs.push_back(w.NewPage(0x02));
    std::vector<std::vector<Variant>> sysRows;
    // The catalogue's own row, pointing at its definition page with Type 1 like the user tables.
    sysRows.push_back({Variant(std::int64_t{sysTdef}), Variant("MSysObjects"), Variant(std::int64_t{1}),
                       Variant(std::int64_t{static_cast<std::int32_t>(0x80000002u)})});
    // A row of Type 5 named "A query", unlike the Type 1 table rows.
    sysRows.push_back(
        {Variant(std::int64_t{0x7FFFFF}), Variant("A query"), Variant(std::int64_t{5}), Variant(std::int64_t{0})});
    // One row per user table, in the given order, each naming its definition page.
    for (std::size_t i = 0; i < tables.size(); ++i) {
        sysRows.push_back({Variant(std::int64_t{tdefs[i]}), Variant(tables[i].name), Variant(std::int64_t{1}),
                           Variant(std::int64_t{0})});
    }
    // The catalogue is written first, so its data pages follow the definition pages.
    writeTable("MSysObjects", sysColumns, sysRows, true, sysTdef);
    for (std::size_t i = 0; i < tables.size(); ++i)
        writeTable(tables[i].name, tables[i].columns, tables[i].rows, false, tdefs[i]);

    // Usage maps: one row each on shared pages, inline (type 0) or through a map page (type 1).
    std::uint32_t mapHolder = 0;
    for (auto& p : pending) {
        std::vector<unsigned char> map;
        if (!options.referenceMaps) {
            // Byte 0 is the type (0), bytes 1..4 the first data page, then one bit per page from
            // it. Pages 5, 6 and 9 give a 6-byte row whose bitmap byte is 0x13. An empty table
            // gets a single zero bitmap byte.
            const std::uint32_t first = p.placed.dataPages.empty() ? 0 : p.placed.dataPages.front();
            const std::uint32_t last = p.placed.dataPages.empty() ? 0 : p.placed.dataPages.back();
            map.assign(5 + (last - first) / 8 + 1, 0);
            Put32(&map[1], first);
            for (auto n : p.placed.dataPages)
                map[5 + (n - first) / 8] |= static_cast<unsigned char>(1u << ((n - first) % 8));
        } else {
            // Each map page carries one bit per data page from byte 4, covering 16352 pages. The
            // row has room for eight map-page numbers after its type byte.
            const std::size_t bitsPerPage = (PageSize - 4) * 8;
            map.assign(1 + 4 * 8, 0);
            map[0] = 1;
            std::map<std::size_t, std::uint32_t> mapPages;
            for (auto n : p.placed.dataPages) {
                const std::size_t k = n / bitsPerPage;
                if (!mapPages.count(k)) {
                    mapPages[k] = w.NewPage(0x05);
                    Put32(&map[1 + 4 * k], mapPages[k]);
                }
                w.Page(mapPages[k])[4 + (n % bitsPerPage) / 8] |= static_cast<unsigned char>(1u << (n % 8));
            }
        }
        // Tries the shared page first and opens a new one only when the row does not fit.
        int r = mapHolder == 0 ? -1 : w.AddRow(mapHolder, map);
        if (r < 0) {
            mapHolder = w.NewDataPage(0);
            r = w.AddRow(mapHolder, map);
        }
        p.placed.mapPage = mapHolder;
        const std::uint32_t mapPointer = (mapHolder << 8) | static_cast<std::uint32_t>(r);

        // The table definition.
        auto& t = w.Page(p.placed.tdef);
        t[2] = 'V';
        t[3] = 'C';
        // The row count goes at byte 12; column counts go at 21 and 25, the variable-column count
        // at 23.
        Put32(&t[12], static_cast<std::uint32_t>(p.rowCount));
        t[20] = p.system ? 0x53 : 0x4E;
        std::size_t varCols = 0;
        for (const auto& c : p.layout) varCols += c.fixed ? 0 : 1;
        Put16(&t[21], static_cast<std::uint32_t>(p.layout.size()));
        Put16(&t[23], static_cast<std::uint32_t>(varCols));
        Put16(&t[25], static_cast<std::uint32_t>(p.layout.size()));
        // The same usage-map pointer is written at both 35 and 39.
        Put32(&t[35], mapPointer);
        Put32(&t[39], mapPointer);
        // 18-byte column entries start at byte 43. Byte 13 has bit 0 set for fixed columns, and
        // bytes 14..17 hold the fixed offset and length.
        std::size_t at = 43;
        for (const auto& c : p.layout) {
            unsigned char* e = &t[at];
            e[0] = c.column.type;
            Put16(e + 1, c.number);
            Put16(e + 3, c.varIndex);
            Put16(e + 5, c.number);
            Put16(e + 7, 0x409);
            Put16(e + 9, 0x4E4);
            e[13] = static_cast<unsigned char>((c.fixed ? 0x01 : 0x00) | 0x02);
            Put16(e + 14, c.fixedOffset);
            Put16(e + 16, c.length);
            at += 18;
        }
        // Names follow all entries, each a length byte then CP1252 bytes.
        for (const auto& c : p.layout) {
            const std::string n = ToCp1252(c.column.name);
            t[at++] = static_cast<unsigned char>(n.size());
            std::memcpy(&t[at], n.data(), n.size());
            at += n.size();
        }
        if (at > PageSize) throw std::invalid_argument("Jet3Builder: table definition too long");
        // The stored length counts from byte 8: one column named "Id" ends at 43 + 18 + 1 + 2 =
        // 64, giving 56.
        Put32(&t[8], static_cast<std::uint32_t>(at - 8));
        built.tables[p.name] = p.placed;
    }

    // Page 0: signature, then the header masked with the fixed key.
    namespace jf = catalogue::jet;
    auto& h = w.Page(0);
    std::memcpy(h.data(), jf::Signature.data(), jf::Signature.size());
    h[jf::VersionOffset] = jf::VersionJet3;
    Put16(&h[jf::CodePageOffset], 0x4E4);
    Put32(&h[jf::DatabaseKeyOffset], options.databaseKey);
    const std::string pw = ToCp1252(options.password);
    // Shorter passwords leave the rest zero.
    std::memcpy(&h[jf::PasswordOffset], pw.data(), std::min(pw.size(), jf::Jet3PasswordLength));
    // RC4 with the fixed header key over the header range. The database key and password are
    // therefore stored masked, and masking again unmasks them.
    jf::Rc4(jf::HeaderKey, std::span(h).subspan(jf::HeaderMaskStart, jf::Jet3HeaderMaskLength));
    // Page encryption comes after the header is masked and never touches page 0.
    built.bytes = w.Bytes(options);
    return built;
}

}  // namespace calmora::testing::jet3
