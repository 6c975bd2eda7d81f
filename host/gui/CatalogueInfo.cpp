/*
 * Reads the catalogue summary of a resource folder into a CatalogueInfo for the window. When the
 * catalogue cannot be opened, it produces a short problem text and a longer explanation instead.
 * ReadCatalogueInfo copies each summary entry into an AsanaInfo and sets its kind. On any
 * exception it empties the list, and Explain picks the words from the error number, reading the
 * file's first bytes to tell a damaged catalogue from some other file. Find then looks names up in
 * the list without regard to letter case.
 */
#include "CatalogueInfo.h"

#include <calmora/Error.h>
#include <calmora/sync.h>

#include <QString>

#include <exception>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace calmora::host {

const AsanaInfo* CatalogueInfo::Find(std::string_view name) const {
    // As the control looks names up: ignoring letter case.
    const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    for (const auto& a : asanas)
        if (QString::fromStdString(a.name).compare(wanted, Qt::CaseInsensitive) == 0) return &a;
    return nullptr;
}

namespace {

// Whether the catalogue file (its name matched ignoring case, as the control finds it) starts as one of
// the kinds the control reads (SQLite, Jet 3 or 4).
bool LooksLikeACatalogue(const std::string& resources) {
    std::filesystem::path file;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(resources + "/video", ec))
        if (QString::fromStdString(entry.path().filename().string())
                .compare(QStringLiteral("REZozi.mdb"), Qt::CaseInsensitive) == 0)
            file = entry.path();
    char head[32] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(head, sizeof head);
    const std::string_view h(head, static_cast<std::size_t>(in.gcount()));
    // The Jet marker starts at byte 4, so at least 19 bytes must have been read before the
    // substring is taken.
    return h.starts_with(std::string_view("SQLite format 3\0", 16)) ||
           (h.size() >= 19 && h.substr(4, 15) == "Standard Jet DB");
}

std::string Explain(int number, const std::string& resources, const std::string& description) {
    const std::string file = resources + "/video/REZozi.mdb";
    std::string why;
    switch (number) {
    case err::DatabaseFileNotFound: why = "the file is missing."; break;
    case err::NotAValidPassword:
        why =
            "the password is wrong (the catalogue has a database password other than the one this player "
            "knows).";
        break;
    case err::FileAlreadyInUse:
        why = "another program holds it open. Close that program and open the folder again.";
        break;
    case err::UnrecognizedDatabaseFormat:
        // Only this error reads the file, to choose between the damaged and not-a-catalogue
        // wording.
        why = LooksLikeACatalogue(resources) ? "the file is damaged." : "the file is not a catalogue.";
        break;
    case err::DiskOrNetworkError: why = "the file could not be read from its disk (read error)."; break;
    default: why = "it could not be read."; break;
    }
    return "The lesson's catalogue cannot be opened: " + why + " (" + file + ": " + description + ")";
}

}  // namespace

CatalogueInfo ReadCatalogueInfo(const std::string& resources) {
    CatalogueInfo info;
    try {
        for (auto& s : CatalogueSummary(resources)) {
            AsanaInfo a;
            a.name = std::move(s.name);
            // The kind as fileOpen decides it: "Video" exactly is a video asana, anything else photos.
            a.kind = s.dispType.empty() ? AsanaKind::Unknown : s.video ? AsanaKind::Video : AsanaKind::Photo;
            a.cues = std::move(s.cues);
            a.photos = s.photos;
            info.asanas.push_back(std::move(a));
        }
    } catch (const RuntimeError& e) {
        // Entries read before the failure are dropped, so a partial list never appears next to a
        // problem.
        info.asanas.clear();
        info.problem = e.what();
        // The exception's what() text serves both as the short problem and as the description
        // inside the explanation.
        info.explanation = Explain(e.number(), resources, e.what());
    } catch (const std::exception& e) {
        info.asanas.clear();
        info.problem = e.what();
        info.explanation = Explain(0, resources, e.what());
    }
    return info;
}

}  // namespace calmora::host
