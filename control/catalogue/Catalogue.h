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

inline const std::vector<std::string> AsanaFields{"name", "AsanaID", "Disp_Type", "VideoName"};
inline const std::vector<std::string> CueFields{"Filename", "Action", "StartPos", "EndPos", "Filelen"};
inline const std::vector<std::string> PhotoFields{"Mp2name", "ImageName"};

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
