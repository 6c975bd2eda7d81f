// The asana catalogue's facts, in one place: where the catalogue and the media lie under the resource
// folder, how the catalogue is opened, its tables and fields, the queries the control runs and how it
// tells the kinds of asana apart. The control, its catalogue summary, the catalogue tool and the tests
// all read them from here, so a path or a name cannot drift between them.
//
// Paths are built as the control builds them: the resource folder as the host gave it, then "\"
// separated parts; the media and catalogue layers resolve them (PathResolver.h).
#pragma once

#include <calmora/Variant.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calmora::catalogue {

// ---- The resource folder ---------------------------------------------------------------------------
namespace layout {

inline constexpr std::string_view CatalogueFile = "\\video\\REZozi.mdb";
inline constexpr std::string_view CatalogueName = "REZozi.mdb";
inline constexpr std::string_view VideoFolder = "video";  // videos, photos and the catalogue
inline constexpr std::string_view SoundFolder = "sound\\mp2";
inline constexpr std::string_view SoundExtension = ".mp2";
// The one sound that lies beside the control library rather than in the resource folder (the updater
// installs it there). Compared exactly: "MT" is an ordinary sound.
inline constexpr std::string_view OwnFolderSound = "mt";

std::string CataloguePath(std::string_view resourceDir);
// The same file as a plain file-system path, for tools writing a catalogue into a resource folder.
std::string NativeCataloguePath(std::string_view resourceFolder);
// A video or photo file named by the catalogue.
std::string VideoFolderPath(std::string_view resourceDir, std::string_view fileName);
// The sound a cue or photo row names by its base name; componentFolder holds the control library.
std::string SoundPath(std::string_view resourceDir, std::string_view componentFolder, std::string_view baseName);

}  // namespace layout

// ---- Opening -----------------------------------------------------------------------------------------
inline constexpr std::string_view Password = "Mira6tocaPQ";
inline constexpr std::string_view Connect = ";PWD=Mira6tocaPQ;";

// ---- Tables and fields -------------------------------------------------------------------------------
namespace schema {

inline constexpr std::string_view AsanaTable = "Asanas";
inline constexpr std::string_view CueTablePrefix = "Audio_Asana";
inline constexpr std::string_view PhotoTablePrefix = "Photo_Asana";

// The fields, spelled as stored (lookups ignore letter case).
namespace field {
// Asanas: one row per asana.
inline constexpr std::string_view Name = "name";
inline constexpr std::string_view AsanaId = "AsanaID";
inline constexpr std::string_view DispType = "Disp_Type";
inline constexpr std::string_view VideoName = "VideoName";
// Audio_Asana<id>: a video asana's cues, in playing order.
inline constexpr std::string_view Filename = "Filename";
inline constexpr std::string_view Action = "Action";
inline constexpr std::string_view StartPos = "StartPos";
inline constexpr std::string_view EndPos = "EndPos";
inline constexpr std::string_view Filelen = "Filelen";
// Photo_Asana<id>: a photo asana's pictures, in showing order.
inline constexpr std::string_view Mp2name = "Mp2name";
inline constexpr std::string_view ImageName = "ImageName";
}  // namespace field

// Each table's fields in stored order.
inline const std::vector<std::string> AsanaFields{std::string(field::Name), std::string(field::AsanaId),
                                                  std::string(field::DispType), std::string(field::VideoName)};
inline const std::vector<std::string> CueFields{std::string(field::Filename), std::string(field::Action),
                                                std::string(field::StartPos), std::string(field::EndPos),
                                                std::string(field::Filelen)};
inline const std::vector<std::string> PhotoFields{std::string(field::Mp2name), std::string(field::ImageName)};

// The AsanaID as it is appended to a table stem: number to decimal text, blanks trimmed; "" for Null.
// Throws RuntimeError (13) when the value is not a number.
std::string IdText(const Variant& id);
// The same, but none where the control's conversion fails or adds nothing (Null, not a number).
std::optional<std::string> IdTextIfAny(const Variant& id);

std::string CueTable(const Variant& id);    // "Audio_Asana" + IdText
std::string PhotoTable(const Variant& id);  // "Photo_Asana" + IdText

// The queries, as the control sends them. The name goes between double quotes as stored, unescaped.
std::string AsanaQuery(std::string_view name);
std::string CueQuery(const Variant& id);
std::string PhotoQuery(const Variant& id);
std::string AllRowsQuery(std::string_view table);

// fileOpen plays an asana as a video asana when Disp_Type is exactly "Video"; everything else (Null
// included) is a photo asana there.
bool PlaysAsVideo(const Variant& dispType);
// Preview shows the photos when Disp_Type is "PHOTO" after conversion to capitals. Throws as the
// conversion does (94 for Null).
bool PreviewsAsPhotos(const Variant& dispType);

}  // namespace schema
}  // namespace calmora::catalogue
