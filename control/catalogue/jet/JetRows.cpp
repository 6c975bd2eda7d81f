// Rows and values: live rows in stored order (moved rows followed), the null mask, fixed and
// variable columns, and each column type's value.
#include "catalogue/jet/JetReader.h"

#include <cmath>
#include <cstdio>

namespace calmora::catalogue::jet::detail {

// Walks the pages DataPages returns and each page's slots in order, copies every live row's bytes,
// following pointer slots to their target, and decodes them with DecodeRow.
std::vector<std::vector<Variant>> Reader::Rows(const TableDef& t, const std::vector<std::size_t>& wanted) {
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
                // A pointer slot holds 4 bytes instead of data; each hop replaces row and flags
                // with the target's, and MaxPointerHops stops a loop.
                for (int hops = 0; flags & SlotPointer; ++hops) {
                    if (hops >= MaxPointerHops || row.size() < 4) Fail();
                    const std::uint32_t target = U32(row.data());  // row number, then 3-byte page
                    const auto& q = Page(target >> 8);
                    // The target must be a data page owned by this table, as DataPages also
                    // requires.
                    if (q[0] != PageData || U32(&q[4]) != t.page) Fail();
                    const std::uint16_t qCount = SlotCount(q);
                    // For target 0x00001203 the page read above is 0x12 and r is 3.
                    const std::size_t r = target & 0xFF;
                    if (r >= qCount) Fail();
                    const auto [qb, qe] = RowBounds(q, r, qCount);
                    // Moved copies carry SlotDeleted, so only SlotPointer decides whether to hop
                    // again.
                    flags = Slot(q, r);
                    row.assign(q.begin() + static_cast<std::ptrdiff_t>(qb),
                               q.begin() + static_cast<std::ptrdiff_t>(qe));
                }
            }
            // Spend gets the column count times sizeof(Variant) plus 64 for each row, before the
            // row is decoded.
            Spend(t.columns.size() * sizeof(Variant) + 64);
            rows.push_back(DecodeRow(t, row, wanted));
        }
    }
    return rows;
}

// A row holds its column count (one byte in Jet 3, two otherwise), fixed data, variable data, then
// the offset table read backwards and the null mask at its end. The result has one value per
// column in t.columns order; with a non-empty wanted, the columns it leaves out stay Null.
std::vector<Variant> Reader::DecodeRow(const TableDef& t, const std::vector<unsigned char>& r,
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
            // One jump byte per 256 bytes of row after the first, between the variable count byte
            // and the one-byte offsets: a 300-byte row has 299 / 256 = 1.
            std::size_t jumps = (len - 1) / 256;
            const std::ptrdiff_t colPtr = static_cast<std::ptrdiff_t>(len) - 2 - static_cast<std::ptrdiff_t>(maskSize) -
                                          static_cast<std::ptrdiff_t>(jumps);
            const std::ptrdiff_t firstEntry = colPtr - static_cast<std::ptrdiff_t>(varCount);
            if (firstEntry < static_cast<std::ptrdiff_t>(countSize)) Fail();
            // A last jump entry may be a dummy (0xFF) when the offsets never reach it.
            if (jumps > 0 && static_cast<std::size_t>(firstEntry) / 256 < jumps) --jumps;
            std::size_t used = 0;
            offsets.resize(varCount + 1);
            for (std::size_t i = 0; i <= varCount; ++i) {
                while (used < jumps && i == r[len - maskSize - 2 - used]) ++used;
                // used counts the jump bytes passed, each naming the first offset that lies 256
                // further on: with one jump byte of 2, offsets 0 and 1 stay as stored and later
                // ones gain 256.
                offsets[i] = r[static_cast<std::size_t>(colPtr) - i] + used * 256;
            }
        } else {
            if (countSize + maskSize + 2 > len) Fail();
            // Jet 4 keeps a 2-byte count just before the mask, then 2-byte offsets, offset i at
            // len - maskSize - 4 - 2i.
            varCount = U16(&r[len - maskSize - 2]);
            const std::size_t tableBytes = 2 * (varCount + 1);
            if (countSize + maskSize + 2 + tableBytes > len) Fail();
            offsets.resize(varCount + 1);
            for (std::size_t i = 0; i <= varCount; ++i) offsets[i] = U16(&r[len - maskSize - 4 - 2 * i]);
        }
        // Together with the check after the loop, this keeps every variable span built below
        // inside r.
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
        // Fixed columns are counted in number order, as ReadTableDef sorts them: with rowCols 5
        // and varCount 2, three fixed columns are present, and any later one is absent and stays
        // Null.
        const bool present = c.fixed ? fixedSeen++ < fixedInRow : c.varIndex < varCount;
        // One forward cursor, so wanted must hold ascending indexes; an empty wanted means every
        // column.
        const bool wantedHere = w < wanted.size() && wanted[w] == i;
        if (wantedHere)
            ++w;
        else if (!wanted.empty())
            continue;
        const bool bit = c.number / 8 < maskSize && (mask[c.number / 8] & (1u << (c.number % 8)));
        // Yes/No is never Null, present or not: the value is the mask bit, read by column number
        // and false past the mask.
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

std::size_t Reader::FixedSize(const Column& c) {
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

Variant Reader::Value(const Column& c, std::span<const unsigned char> d) {
    auto need = [&](std::size_t n) {
        if (d.size() < n) Fail();
    };
    switch (c.type) {
    case TypeByte: need(1); return Variant(std::int64_t{d[0]});
    case TypeInt: need(2); return Variant(std::int64_t{static_cast<std::int16_t>(U16(d.data()))});
    case TypeLong: need(4); return Variant(std::int64_t{static_cast<std::int32_t>(U32(d.data()))});
    // Money counts ten-thousandths: a stored 123450 gives 12.345.
    case TypeMoney: need(8); return Variant(static_cast<double>(static_cast<std::int64_t>(U64(d.data()))) / 10000.0);
    case TypeFloat: need(4); return Variant(static_cast<double>(F32(d.data())));
    case TypeDouble:
    case TypeDate: need(8); return Variant(F64(d.data()));
    case TypeNumeric: {
        need(17);
        // Sign byte, then a 128-bit magnitude as four little-endian 32-bit words, most significant first.
        double v = 0;
        // Four words w0..w3 give ((w0*2^32 + w1)*2^32 + w2)*2^32 + w3: words 0, 0, 0, 1234 at
        // scale 2 give 12.34, negated when the sign byte has 0x80; the scale is capped at 28.
        for (int k = 0; k < 4; ++k) v = v * 4294967296.0 + U32(d.data() + 1 + 4 * k);
        v /= std::pow(10.0, c.scale > 28 ? 28 : c.scale);
        return Variant((d[0] & 0x80) ? -v : v);
    }
    case TypeGuid: {
        need(16);
        char buf[40];
        // The first three groups come from fields read with U32 and U16, the last eight bytes in
        // stored order.
        std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      static_cast<unsigned>(U32(d.data())), static_cast<unsigned>(U16(d.data() + 4)),
                      static_cast<unsigned>(U16(d.data() + 6)), d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]);
        return Variant(std::string(buf));
    }
    case TypeBinary: {
        // Bytes 0A FF give "0AFF".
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

// Jet 4 text goes through DecodeJet4Text, other versions through the file's code page.
std::string Reader::Text(std::span<const unsigned char> b) {
    Spend(b.size() * 2 + 32);
    return cat_.version == Version::Jet4 ? DecodeJet4Text(b) : cat_.codePage->Decode(b);
}

}  // namespace calmora::catalogue::jet::detail
