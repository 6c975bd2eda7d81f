// CheckResources: walks the catalogue the way the control plays it and says, per asana, what would
// make a lesson misbehave: missing files, values the control cannot convert, cues out of order,
// missing or empty tables, photos that do not load, and a kind that fileOpen and Preview read
// differently.
#include "CatalogueBuilder.h"
#include "catalogue/Catalogue.h"

#include "catalogue/Dao.h"
#include "common/Conversions.h"
#include "common/ErrorNumbers.h"
#include "common/PathResolver.h"
#include "common/Text.h"
#include "media/Engine.h"
#include "media/simulated/MpegMeasure.h"
#include "runtime/PictureFile.h"

#include <QLoggingCategory>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

namespace calmora::catalogue {
namespace {

// Picture1, on which the control shows photos: pictures load for it as they would there.
constexpr QSize kPhotoBox{352, 288};

// Qt's image readers log their part of a failed load; check says it in its own words, once.
class QuietImageReaders {
public:
    QuietImageReaders() { previous_ = QLoggingCategory::installFilter(&Filter); }
    ~QuietImageReaders() { QLoggingCategory::installFilter(previous_); }
    QuietImageReaders(const QuietImageReaders&) = delete;
    QuietImageReaders& operator=(const QuietImageReaders&) = delete;

private:
    static void Filter(QLoggingCategory* category) {
        if (previous_) previous_(category);
        if (std::string_view(category->categoryName()).starts_with("qt.gui.imageio"))
            for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg}) category->setEnabled(type, false);
    }
    static inline QLoggingCategory::CategoryFilter previous_ = nullptr;
};

bool IsFile(const std::string& builtPath) {
    struct stat st;
    return ::stat(ResolvePath(builtPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a name, appended to a folder depth levels below the resource folder, climbs above it at any
// point. The control follows ".." in the names as it builds its paths.
bool LeadsOut(std::string_view name, int depth) {
    std::size_t pos = 0;
    while (pos <= name.size()) {
        std::size_t end = name.find_first_of("\\/", pos);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(pos, end - pos);
        if (part == ".." && --depth < 0) return true;
        if (part != ".." && !part.empty() && part != ".") ++depth;
        pos = end + 1;
    }
    return false;
}

// The 8.3 forms a medium may have given a long name, upper case. An ISO 9660 level-1 copy keeps 8
// characters of the name and 3 of the extension, each outside A-Z, 0-9 and "_" made "_"; a FAT or
// Windows short name drops spaces and dots, keeps up to 6 and adds "~" and a number.
struct Split {
    std::string base, ext;
};
Split SplitName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}
std::string IsoCharacters(std::string_view s, std::size_t keep) {
    std::string out;
    for (const char c : s) {
        if (out.size() == keep) break;
        const auto u = static_cast<unsigned char>(c);
        out += std::isalnum(u) && u < 0x80 ? static_cast<char>(std::toupper(u)) : '_';
    }
    return out;
}
std::string FatCharacters(std::string_view s) {
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ' || c == '.') continue;
        out += std::string_view("+,;=[]").find(c) != std::string_view::npos || u >= 0x80
                   ? '_'
                   : static_cast<char>(std::toupper(u));
    }
    return out;
}
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Which kind of 8.3 medium turns wanted into candidate; none when neither does.
std::optional<std::string> ShortenedBy(std::string_view wanted, std::string_view candidate) {
    if (const std::size_t version = candidate.rfind(";1");
        version != std::string_view::npos && version + 2 == candidate.size())
        candidate.remove_suffix(2);  // an ISO 9660 file version, shown on some mounts
    const Split w = SplitName(wanted);
    const Split c = SplitName(candidate);
    const std::string cBase = Upper(c.base), cExt = Upper(c.ext);
    if (Upper(wanted) == Upper(candidate)) return std::nullopt;  // the same name: not a shortening
    if (cBase == IsoCharacters(w.base, 8) && cExt == IsoCharacters(w.ext, 3))
        return "as an ISO 9660 level-1 medium stores names";
    const std::size_t tilde = cBase.rfind('~');
    if (tilde != std::string::npos && tilde + 1 < cBase.size() && cBase.size() <= 8 &&
        cBase.find_first_not_of("0123456789", tilde + 1) == std::string::npos &&
        cBase.substr(0, tilde) == FatCharacters(w.base).substr(0, tilde) && cExt == FatCharacters(w.ext).substr(0, 3))
        return "as a FAT or Windows short name";
    return std::nullopt;
}

std::string Shown(const Variant& v) {
    if (v.isString()) return "\"" + v.asString() + "\"";
    return CStr(v);
}

class Checker {
public:
    Checker(std::string resourceDir, std::vector<std::string>& out) : dir_(std::move(resourceDir)), out_(out) {}

    void Run(dao::Database& db) {
        std::shared_ptr<dao::Recordset> asanas;
        try {
            asanas = db.OpenRecordset(schema::AllRowsQuery(schema::AsanaTable));
        } catch (const RuntimeError& e) {
            out_.push_back("The catalogue has no table Asanas: no asana can be played (" + e.description() + ")");
            return;
        }
        std::map<std::string, std::size_t> seen;  // folded name -> row
        for (std::size_t row = 1; !asanas->Eof(); asanas->MoveNext(), ++row) {
            const Variant name = Field(*asanas, schema::field::Name);
            label_ = name.isString() ? "Asana \"" + name.asString() + "\" (row " + std::to_string(row) + ")"
                                     : "Asana in row " + std::to_string(row);
            if (name.isNull()) {
                Report("name is Null: no query selects it");
            } else if (!name.isEmpty()) {
                auto [it, fresh] = seen.emplace(FoldCase(CStr(name)), row);
                if (!fresh)
                    Report("has the name of the asana in row " + std::to_string(it->second) +
                           " (names match ignoring letter case): only the first of them is ever played");
            }
            CheckAsana(db, *asanas);
        }
    }

private:
    void Report(const std::string& what) { out_.push_back(label_ + ": " + what); }

    // The field's value; Empty (reported) when the table lacks the field.
    Variant Field(dao::Recordset& rs, std::string_view field, const std::string& where = "") {
        try {
            return rs.Fields(field);
        } catch (const RuntimeError& e) {
            if (e.number() != err::ItemNotFound) throw;
            out_.push_back(label_ + ": " + where + "the table has no field " + std::string(field));
            return Variant();
        }
    }

    void CheckAsana(dao::Database& db, dao::Recordset& asana) {
        const Variant id = Field(asana, schema::field::AsanaId);
        const Variant kind = Field(asana, schema::field::DispType);
        const bool video = schema::PlaysAsVideo(kind);
        if (kind.isNull()) {
            Report("Disp_Type is Null: fileOpen plays it as a photo asana and Preview fails");
        } else if (!kind.isEmpty() && !video && !schema::PreviewsAsPhotos(kind)) {
            Report("Disp_Type " + Shown(kind) +
                   " is neither \"Video\" nor \"PHOTO\" in any letter case: it plays "
                   "as a photo asana but previews as a video asana");
        }
        std::optional<std::string> idText;
        if (id.isNull())
            Report("AsanaID is Null: its cue or photo table cannot be found");
        else if (!id.isEmpty() && !(idText = schema::IdTextIfAny(id)))
            Report("AsanaID " + Shown(id) + " is not a number");

        videoFrames_.reset();
        if (video) {
            const Variant videoName = Field(asana, schema::field::VideoName);
            if (videoName.isNull())
                Report("VideoName is Null");
            else if (!videoName.isEmpty())
                CheckVideo(CStr(videoName));
        }
        if (!idText) return;
        const std::string table = video ? schema::CueTable(id) : schema::PhotoTable(id);
        std::shared_ptr<dao::Recordset> rows;
        try {
            rows = db.OpenRecordset(schema::AllRowsQuery(table));
        } catch (const RuntimeError& e) {
            if (e.number() == err::InputTableNotFound)
                Report("has no " + std::string(video ? "cue" : "photo") + " table " + table);
            else if (e.number() == err::SyntaxError)
                Report("AsanaID " + Shown(id) + " gives the table name " + table + ", which no query can name");
            else
                Report(table + ": " + e.description());
            return;
        }
        if (rows->Eof()) {
            Report(std::string(video ? "cue" : "photo") + " table " + table + " is empty: nothing plays");
            return;
        }
        if (video)
            CheckCues(*rows, table);
        else
            CheckPhotos(*rows, table);
    }

    // A conversion the control makes on a row field; the reason when it fails.
    template <typename Convert>
    std::optional<std::string> Converts(const Variant& v, Convert convert, const std::string& range) {
        try {
            convert(v);
            return std::nullopt;
        } catch (const RuntimeError& e) {
            if (e.number() == err::InvalidUseOfNull) return "is Null";
            if (e.number() == err::Overflow) return Shown(v) + " is outside " + range;
            return Shown(v) + " is not a number";
        }
    }

    // A name the control appends to a folder inside the resource folder must not lead out of it.
    bool StaysInside(const std::string& name, int depth, const std::string& where) {
        if (!LeadsOut(name, depth)) return true;
        Report(where + "file name \"" + name + "\" leads out of the resource folder");
        return false;
    }

    // " (<file> is there: ...)" when a file beside the missing one bears its name shortened to 8.3: a
    // folder copied from such a medium misses every long name.
    std::string ShortNameHint(const std::string& builtPath, const std::string& shownFolder, const std::string& name) {
        const std::string resolved = ResolvePath(builtPath);
        const std::size_t slash = resolved.rfind('/');
        if (slash == std::string::npos) return {};
        const std::string folder = resolved.substr(0, slash);
        auto [it, added] = listings_.try_emplace(folder);
        if (added) {
            std::error_code ec;
            for (std::filesystem::directory_iterator d(folder, ec), end; !ec && d != end; d.increment(ec))
                it->second.push_back(d->path().filename().string());
        }
        const std::size_t sep = name.find_last_of("\\/");
        const std::string leaf = sep == std::string::npos ? name : name.substr(sep + 1);
        const std::string within = sep == std::string::npos ? "" : name.substr(0, sep + 1);
        for (const std::string& candidate : it->second) {
            if (const auto how = ShortenedBy(leaf, candidate))
                return " (" + shownFolder + within + candidate + " is there: its name shortened to 8.3, " + *how +
                       "; copy the files with their full names)";
        }
        return {};
    }

    void CheckVideo(const std::string& name) {
        if (!StaysInside(name, 1, "video ")) return;
        const std::string path = layout::VideoFolderPath(dir_, name);
        if (!IsFile(path)) {
            Report("video file video\\" + name + " is missing" + ShortNameHint(path, "video\\", name));
            return;
        }
        // Only an MPEG video's frames can be counted from its headers; other files the engine may still
        // play, so they are not a finding.
        try {
            const media::MediaLength length = media::MeasureMediaFile(ResolvePath(path));
            if (length.HasVideo()) {
                videoFrames_ = length.frames;
                videoName_ = name;
            }
        } catch (const RuntimeError&) {}
    }

    void CheckSound(const Variant& name, const std::string& where) {
        if (!name.isString() && !name.isInteger() && !name.isDouble()) return;
        const std::string base = CStr(name);
        if (base == layout::OwnFolderSound) return;  // beside the control library, installed by the updater
        if (!StaysInside(base, 2, where + "sound ")) return;
        const std::string path = layout::SoundPath(dir_, {}, base);
        const std::string folder = std::string(layout::SoundFolder) + "\\";
        if (!IsFile(path))
            Report(where + "sound file " + folder + base + std::string(layout::SoundExtension) + " is missing" +
                   ShortNameHint(path, folder, base + std::string(layout::SoundExtension)));
    }

    void CheckCues(dao::Recordset& rs, const std::string& table) {
        bool havePrevious = false;  // (not std::optional: GCC 12 warns falsely about its value)
        int previous = 0;
        for (std::size_t n = 1; !rs.Eof(); rs.MoveNext(), ++n) {
            const std::string where = table + " cue " + std::to_string(n) + ": ";
            const Variant file = Field(rs, schema::field::Filename, where);
            if (file.isNull()) Report(where + "Filename is Null");
            if (Field(rs, schema::field::Action, where).isNull()) Report(where + "Action is Null");
            const Variant start = Field(rs, schema::field::StartPos, where);
            const Variant end = Field(rs, schema::field::EndPos, where);
            const Variant len = Field(rs, schema::field::Filelen, where);
            constexpr const char* range16 = "-32768 to 32767";
            if (!start.isEmpty()) {
                if (auto why = Converts(
                        start, [](const Variant& v) { return CInt(v); }, range16)) {
                    Report(where + "StartPos " + *why);
                    havePrevious = false;
                } else {
                    const int s = CInt(start);
                    // The video is held when its position reaches a cue's frame. Positions count pictures
                    // as the engine does and stay at the number of pictures once the video has ended: a
                    // cue on that number is reached only by the end, on the last picture; one beyond it
                    // never is and holds the lesson for ever.
                    if (videoFrames_ && s >= *videoFrames_)
                        Report(where + "StartPos " + std::to_string(s) + " lies past the last frame of video\\" +
                               videoName_ + " (" + std::to_string(*videoFrames_) + " frames, 0 to " +
                               std::to_string(*videoFrames_ - 1) + "): " +
                               (s == *videoFrames_ ? "the lesson holds there only when the video has ended, on frame " +
                                                         std::to_string(*videoFrames_ - 1)
                                                   : std::string("the lesson holds there for ever")));
                    if (havePrevious && s <= previous)
                        Report(where + "StartPos " + std::to_string(s) + " is not above the previous cue's " +
                               std::to_string(previous) + " (cues play in stored order)");
                    previous = s;
                    havePrevious = true;
                }
            }
            if (!end.isEmpty())
                if (auto why = Converts(
                        end, [](const Variant& v) { return CInt(v); }, range16))
                    Report(where + "EndPos " + *why);
            if (!len.isEmpty())
                if (auto why = Converts(
                        len, [](const Variant& v) { return CDbl(v); }, "a double's range"))
                    Report(where + "Filelen " + *why);
            CheckSound(file, where);
        }
    }

    void CheckPhotos(dao::Recordset& rs, const std::string& table) {
        for (std::size_t n = 1; !rs.Eof(); rs.MoveNext(), ++n) {
            const std::string where = table + " photo " + std::to_string(n) + ": ";
            const Variant sound = Field(rs, schema::field::Mp2name, where);
            const Variant image = Field(rs, schema::field::ImageName, where);
            if (sound.isNull()) Report(where + "Mp2name is Null");
            if (image.isNull()) Report(where + "ImageName is Null");
            if (!image.isNull() && !image.isEmpty() && StaysInside(CStr(image), 1, where + "photo ")) {
                const std::string path = layout::VideoFolderPath(dir_, CStr(image));
                if (!IsFile(path))
                    Report(where + "photo file video\\" + CStr(image) + " is missing" +
                           ShortNameHint(path, "video\\", CStr(image)));
                else if (auto why = runtime::PictureFileProblem(path, kPhotoBox))
                    Report(where + "photo file video\\" + CStr(image) + " does not load: " + *why);
            }
            CheckSound(sound, where);
        }
    }

    std::string dir_;
    std::vector<std::string>& out_;
    std::string label_;
    std::optional<std::int64_t> videoFrames_;  // of the asana being checked, when measured
    std::string videoName_;
    std::map<std::string, std::vector<std::string>> listings_;  // folder -> its names, for ShortNameHint
};

}  // namespace

std::vector<std::string> CheckResources(const std::string& resourceDir, const std::string& password) {
    std::vector<std::string> out;
    const std::string path = layout::CataloguePath(resourceDir);
    std::shared_ptr<dao::Database> db;
    try {
        db = dao::DBEngine::Get().Workspaces(0).OpenDatabase(path, false, true, ";PWD=" + password + ";");
    } catch (const RuntimeError& e) {
        out.push_back("The catalogue " + ResolvePath(path) + " does not open: " + e.description());
        return out;
    }
    {
        QuietImageReaders quiet;
        Checker(resourceDir, out).Run(*db);
    }
    db->Close();
    return out;
}

}  // namespace calmora::catalogue
