// Page 0 and the system catalogue: version, code page, encryption key, the database password and
// the user tables (MSysObjects); the password check.
#include "catalogue/jet/JetReader.h"

#include "common/Text.h"

#include <algorithm>

namespace calmora::catalogue::jet::detail {

// Reads the header, picks the Jet 3 or Jet 4 layout from its version byte and unmasks it. It then
// takes the database key, code page and password, and last lists the user tables from the system
// catalogue's rows. Any shortfall goes to Damaged.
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
    // The file must reach past the system catalogue's page before that page is read.
    if (fileSize / l.pageSize <= CatalogueTdefPage) Damaged(file.path, "it is cut short before its system catalogue");
    cat->pageCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(fileSize / l.pageSize, 0xFFFFFF));
    // The header is unmasked in place before any field below is read from it.
    Rc4(HeaderKey, std::span(header).subspan(HeaderMaskStart, l.headerMaskLength));

    cat->databaseKey = U32(&header[DatabaseKeyOffset]);
    cat->codePage = std::make_shared<CodePage>(jet4 ? 1252 : U16(&header[CodePageOffset]));

    // The password: Jet 3 keeps code-page bytes, Jet 4 UTF-16 further masked with the whole days of
    // the creation date. Both end at the first zero character.
    const unsigned char* pw = &header[PasswordOffset];
    if (jet4) {
        const auto mask = PasswordMask(F64(&header[CreationDateOffset]));
        std::vector<std::uint16_t> units;
        // Each step takes one UTF-16 unit. Its mask comes from the 4-byte mask at offset 0 or 2 in
        // turn.
        for (std::size_t i = 0; i < l.passwordLength; i += 2) {
            const std::uint16_t u = static_cast<std::uint16_t>(U16(pw + i) ^ U16(&mask[i % 4]));
            if (u == 0) break;
            units.push_back(u);
        }
        // An empty password leaves the field unset, which JetFile::PasswordMatches treats as no
        // password.
        if (!units.empty()) cat->password = Utf16ToUtf8(units);
    } else {
        std::size_t n = 0;
        while (n < l.passwordLength && pw[n] != 0) ++n;
        if (n > 0) cat->password = cat->codePage->Decode({pw, n});
    }

    // The system catalogue MSysObjects: tables are Type 1 rows; system tables carry a flag.
    Reader reader(file, *cat);
    const TableDef sys = reader.ReadTableDef(CatalogueTdefPage);
    // Columns are matched by folded name; if two fold alike, the later one wins.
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
    // The wanted column indices are passed to Rows in ascending order.
    std::sort(wanted.begin(), wanted.end());
    for (const auto& row : reader.Rows(sys, wanted)) {
        const Variant& id = row[*idCol];
        const Variant& name = row[*nameCol];
        const Variant& type = row[*typeCol];
        const Variant& flags = row[*flagsCol];
        if (!id.isInteger() || !name.isString() || !type.isInteger() || type.asInteger() != 1) continue;
        const std::uint32_t f = flags.isInteger() ? static_cast<std::uint32_t>(flags.asInteger()) : 0;
        // Rows with either of these flag bits set are skipped, as are names that start with "msys"
        // below.
        if ((f & 0x80000002u) != 0) continue;
        const std::string folded = FoldCase(name.asString());
        if (folded.starts_with("msys")) continue;
        // Only the low 24 bits of the id are kept as the definition page.
        const std::uint32_t tdef = static_cast<std::uint32_t>(id.asInteger()) & 0x00FFFFFF;
        // emplace keeps the first index when two names fold alike, though both entries stay in
        // tables.
        cat->byFoldedName.emplace(folded, cat->tables.size());
        cat->tables.push_back({name.asString(), tdef});
    }
    return cat;
}

}  // namespace calmora::catalogue::jet::detail

namespace calmora::catalogue::jet {

// A file without a password accepts any password; otherwise the comparison is exact and
// case-sensitive.
bool JetFile::PasswordMatches(std::string_view password) const {
    const auto& stored = data_->catalogue->password;
    return !stored || *stored == password;
}

}  // namespace calmora::catalogue::jet
