// Table definitions: a table's columns, their types and where rows keep them.
#include "catalogue/jet/JetReader.h"

#include <algorithm>

namespace calmora::catalogue::jet::detail {

// Joins the definition's page chain into one buffer, reads the column count, real index count and
// usage map at layout offsets, then the column entries after the index entries and the names after
// those, and sorts the columns by number.
TableDef Reader::ReadTableDef(std::uint32_t page) {
    // The definition may continue on further pages; each adds its bytes after the 8-byte header.
    std::vector<unsigned char> d;
    if (page == 0) Fail();
    std::uint32_t next = page;
    std::uint32_t pages = 0;
    while (next != 0) {
        // More pages than the file has means the chain loops.
        if (++pages > cat_.pageCount) Fail();
        const auto& p = Page(next);
        if (p[0] != PageTdef) Fail();
        if (d.empty()) {
            d.assign(p.begin(), p.end());
        } else {
            // Continuation pages drop their 8-byte header, so offsets into the buffer run on from
            // the first page.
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
    // Column entries follow realIdx index entries: 2 entries of 12 bytes would put them 24 bytes
    // after tdefColsStart.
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
    // Names were read in entry order, so sorting must come after; DecodeRow counts fixed columns
    // in this order.
    std::stable_sort(t.columns.begin(), t.columns.end(),
                     [](const Column& a, const Column& b) { return a.number < b.number; });
    return t;
}

}  // namespace calmora::catalogue::jet::detail
