// Usage maps: which pages hold a table's rows (inline bitmaps and maps spread over pages).
#include "catalogue/jet/JetReader.h"

namespace calmora::catalogue::jet::detail {

// Reads the usage map row: type 0 is a bitmap kept inline from a start page, type 1 lists map
// pages that each hold a bitmap; candidates are then kept only if they are data pages of this
// table.
std::vector<std::uint32_t> Reader::DataPages(const TableDef& t) {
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
        // Bit i of the bytes from offset 5 marks page first + i: with first 100, bit 3 of map[5]
        // names page 103.
        for (std::size_t i = 0; i < (map.size() - 5) * 8; ++i) {
            if (map[5 + i / 8] & (1u << (i % 8))) add(first + i);
        }
    } else if (map[0] == 1) {
        // A map page has a 4-byte header, then bits; entry k covers pages from k * bitsPerPage,
        // 32736 per 4096-byte page.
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

}  // namespace calmora::catalogue::jet::detail
