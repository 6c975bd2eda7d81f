// Long values (memos): inline, on one long-value page, or a chain of them that must not loop.
#include "catalogue/jet/JetReader.h"

#include <algorithm>
#include <bitset>
#include <unordered_map>

namespace calmora::catalogue::jet::detail {

std::vector<unsigned char> Reader::LongValue(std::span<const unsigned char> d) {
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

}  // namespace calmora::catalogue::jet::detail
