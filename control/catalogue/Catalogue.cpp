/*
 * Builds the catalogue's file paths, table names and query text by joining the constants declared
 * beside them, and converts AsanaID and Disp_Type values the way the control does. Paths keep "\"
 * separators, except NativeCataloguePath, which joins with "/".
 */
#include "catalogue/Catalogue.h"

#include "common/Conversions.h"

#include <calmora/Error.h>

namespace calmora::catalogue {
namespace {

// Concatenates the parts in the order given, with no separator; an empty list gives "".
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

}  // namespace

std::string layout::CataloguePath(std::string_view resourceDir) { return Join({resourceDir, CatalogueFile}); }

std::string layout::NativeCataloguePath(std::string_view resourceFolder) {
    return Join({resourceFolder, "/", VideoFolder, "/", CatalogueName});
}

std::string layout::VideoFolderPath(std::string_view resourceDir, std::string_view fileName) {
    return Join({resourceDir, "\\", VideoFolder, "\\", fileName});
}

std::string layout::SoundPath(std::string_view resourceDir, std::string_view componentFolder,
                              std::string_view baseName) {
    // The comparison is exact and case-sensitive: "mt" gives componentFolder + "\mt.mp2", while
    // "MT" goes under resourceDir's sound folder like any other name.
    if (baseName == OwnFolderSound) return Join({componentFolder, "\\", baseName, SoundExtension});
    return Join({resourceDir, "\\", SoundFolder, "\\", baseName, SoundExtension});
}

std::string schema::IdText(const Variant& id) {
    const Variant s = Str(id);
    return s.isNull() ? std::string() : Trim(CStr(s));
}

std::optional<std::string> schema::IdTextIfAny(const Variant& id) {
    // Only RuntimeError is caught, so a non-number id gives none here where IdText would throw.
    try {
        const Variant s = Str(id);
        if (s.isNull()) return std::nullopt;
        return Trim(CStr(s));
    } catch (const RuntimeError&) {
        return std::nullopt;
    }
}

std::string schema::CueTable(const Variant& id) { return Join({CueTablePrefix, IdText(id)}); }
std::string schema::PhotoTable(const Variant& id) { return Join({PhotoTablePrefix, IdText(id)}); }

std::string schema::AsanaQuery(std::string_view name) {
    return Join({"select * from ", AsanaTable, " where name = \"", name, "\""});
}
std::string schema::AllRowsQuery(std::string_view table) { return Join({"select * from ", table}); }
std::string schema::CueQuery(const Variant& id) { return AllRowsQuery(CueTable(id)); }
std::string schema::PhotoQuery(const Variant& id) { return AllRowsQuery(PhotoTable(id)); }

// The two tests compare differently: "video" is not exactly "Video", so fileOpen treats it as a
// photo asana, yet it does not upper-case to "PHOTO", so Preview does not show photos.
bool schema::PlaysAsVideo(const Variant& dispType) { return TextEquals(dispType, "Video"); }
bool schema::PreviewsAsPhotos(const Variant& dispType) { return UCase(CStr(dispType)) == "PHOTO"; }

}  // namespace calmora::catalogue
