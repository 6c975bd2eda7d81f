// Inside the Jet reader: the format's fixed facts past page 0 (page types, row slots) and where the
// fields of data pages, table definitions and column entries lie in each version; the little-endian
// reads every part uses. JetFormat.h holds what the writer shares.
#pragma once

#include "catalogue/jet/JetFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace calmora::catalogue::jet::detail {

inline constexpr std::uint32_t CatalogueTdefPage = 2;  // MSysObjects

inline constexpr unsigned char PageData = 0x01;
inline constexpr unsigned char PageTdef = 0x02;
inline constexpr unsigned char PageUsageMap = 0x05;

inline constexpr std::uint16_t SlotDeleted = 0x8000;  // deleted rows, and rows moved elsewhere
inline constexpr std::uint16_t SlotPointer = 0x4000;  // the row holds a pointer to where it now lies
inline constexpr std::uint16_t SlotOffsetMask = 0x1FFF;
inline constexpr int MaxPointerHops = 16;

// Where each version keeps what the reader needs, in bytes (offsets from the start of the page,
// table definition or column entry they belong to).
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

inline constexpr Layout Jet3Layout{
    .pageSize = Jet3PageSize,
    .headerMaskLength = Jet3HeaderMaskLength,
    .passwordLength = Jet3PasswordLength,
    .rowCountOffset = 0x08,
    .tdefRowsOffset = 12,
    .tdefVarColsOffset = 23,
    .tdefColsOffset = 25,
    .tdefRealIdxOffset = 31,
    .tdefUsageMapOffset = 35,
    .tdefColsStart = 43,
    .realIdxEntrySize = 8,
    .columnEntrySize = 18,
    .colNumberOffset = 1,
    .colVarIndexOffset = 3,
    .colScaleOffset = 10,
    .colFlagsOffset = 13,
    .colFixedOffset = 14,
    .colLengthOffset = 16,
    .rowCountSize = 1,
};
inline constexpr Layout Jet4Layout{
    .pageSize = Jet4PageSize,
    .headerMaskLength = Jet4HeaderMaskLength,
    .passwordLength = Jet4PasswordLength,
    .rowCountOffset = 0x0C,
    .tdefRowsOffset = 16,
    .tdefVarColsOffset = 43,
    .tdefColsOffset = 45,
    .tdefRealIdxOffset = 51,
    .tdefUsageMapOffset = 55,
    .tdefColsStart = 63,
    .realIdxEntrySize = 12,
    .columnEntrySize = 25,
    .colNumberOffset = 5,
    .colVarIndexOffset = 7,
    .colScaleOffset = 12,
    .colFlagsOffset = 15,
    .colFixedOffset = 21,
    .colLengthOffset = 23,
    .rowCountSize = 2,
};

// Stored numbers are little-endian.
inline std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t U24(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
}
inline std::uint32_t U32(const unsigned char* p) { return U24(p) | (static_cast<std::uint32_t>(p[3]) << 24); }
inline std::uint64_t U64(const unsigned char* p) {
    return static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}
inline double F64(const unsigned char* p) {
    const std::uint64_t bits = U64(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline float F32(const unsigned char* p) {
    const std::uint32_t bits = U32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace calmora::catalogue::jet::detail
