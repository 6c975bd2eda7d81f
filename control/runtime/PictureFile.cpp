/*
 * Loads picture files for the runtimes through Qt's image readers. CheckedPath resolves the path
 * and checks it. Decode picks a reader by content, fits the upright size to the box, and decodes
 * no larger than the box would be drawn on kLargestScreen. Decode reports a failure as problem
 * text instead of throwing, so LoadPictureFile can raise it as InvalidPicture and
 * PictureFileProblem can return the same words. FormatName, FormatFromContent and QtReason only
 * shape those words.
 */
#include "runtime/PictureFile.h"

#include "common/ErrorNumbers.h"
#include "common/PathResolver.h"

#include <QFile>
#include <QImageReader>
#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace calmora::runtime {
namespace {

constexpr const char* kSupported = "JPEG, PNG, BMP, GIF, TIFF and WebP";

std::string FormatName(const QByteArray& format) {
    if (format == "jpeg" || format == "jpg") return "JPEG";
    if (format == "tif" || format == "tiff") return "TIFF";
    if (format == "webp") return "WebP";
    // Any other Qt format name is shown upper-cased, so "png" becomes "PNG" and "bmp" becomes
    // "BMP".
    return format.toUpper().toStdString();
}

// Names the format of a file no installed reader takes, from its first bytes, so the message can say
// the format is unsupported rather than that the file is no picture.
std::string FormatFromContent(const QByteArray& head) {
    using namespace std::string_view_literals;
    // mid past the end of head returns fewer bytes, so a short file matches nothing and yields "".
    auto at = [&](int offset, std::string_view magic) {
        return head.mid(offset, int(magic.size())) == QByteArray(magic.data(), qsizetype(magic.size()));
    };
    if (at(0, "\xFF\xD8\xFF")) return "JPEG";
    if (at(0, "\x89PNG")) return "PNG";
    if (at(0, "GIF8")) return "GIF";
    // The sv suffix keeps the embedded NUL bytes; a plain literal turned into a string_view would
    // end at the first one.
    if (at(0, "II*\0"sv) || at(0, "MM\0*"sv)) return "TIFF";
    if (at(0, "RIFF") && at(8, "WEBP")) return "WebP";
    if (at(4, "ftypavif") || at(4, "ftypavis")) return "AVIF";
    if (at(4, "ftyphei") || at(4, "ftyphev") || at(4, "ftypmif1") || at(4, "ftypmsf1")) return "HEIF";
    if (at(0, "\0\0\0\x0CjP  "sv) || at(0, "\xFF\x4F\xFF\x51")) return "JPEG 2000";
    if (at(0, "\xFF\x0A") || at(4, "JXL ")) return "JPEG XL";
    if (at(0, "8BPS")) return "Photoshop";
    if (at(0, "%PDF")) return "PDF";
    return "";
}

// Qt's words for a failed read, when it has any.
std::string QtReason(const QImageReader& reader) {
    if (reader.error() == QImageReader::UnknownError) return "";
    return " (" + reader.errorString().toStdString() + ")";
}

struct Decoded {
    QImage image;
    QSize size;
    std::string problem;  // why it failed; "" when image holds the picture
};

Decoded Decode(const std::string& path, QSize box) {
    Decoded out;
    QImageReader reader(QString::fromStdString(path));
    // The reader is chosen from the content rather than the extension, and the EXIF orientation is
    // applied while reading.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty()) {
        QFile file(QString::fromStdString(path));
        QByteArray head;
        // A file that cannot be opened leaves head empty, so it is reported as empty.
        if (file.open(QIODevice::ReadOnly)) head = file.read(16);
        const std::string name = FormatFromContent(head);
        if (head.isEmpty())
            out.problem = "the file is empty";
        else if (name == "TIFF" || name == "WebP")
            out.problem = name +
                          " pictures are not supported here: Qt's image format plugins are missing "
                          "(qt6-image-formats-plugins)";
        else if (!name.empty())
            out.problem = name + " pictures are not supported (" + kSupported + " are)";
        else
            out.problem =
                std::string("not a picture: its content is in none of the supported formats (") + kSupported + ")";
        return out;
    }
    const std::string name = FormatName(format);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) {
        // A reader that cannot tell the size beforehand reads the picture whole.
        if (reader.supportsOption(QImageIOHandler::Size) || !reader.read(&out.image) || out.image.isNull()) {
            out.problem = "damaged " + name + " picture" + QtReason(reader);
            out.image = QImage();
        } else {
            out.size = FitPictureSize(out.image.size(), box);
        }
        return out;
    }
    // A quarter turn swaps width and height, so the fit is computed on the upright size.
    const bool turned = (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
    const QSize upright = turned ? stored.transposed() : stored;
    out.size = FitPictureSize(upright, box);

    // Decoded no larger than it would be drawn with the surface scaled up to the largest screen; the
    // readers that can (JPEG, PNG) scale while reading, which is what keeps a 108 MP photo in bounds.
    QSize limit = kLargestScreen;
    if (box.isValid() && !box.isEmpty()) {
        // With a 640x480 box the factor is min(6, 4.5) = 4.5 and the limit 2880x2160, so a
        // 12000x9000 photo is decoded at 2880x2160. An empty box leaves kLargestScreen itself as
        // the limit.
        const double factor =
            std::min(double(kLargestScreen.width()) / box.width(), double(kLargestScreen.height()) / box.height());
        limit = QSize(int(std::lround(box.width() * factor)), int(std::lround(box.height() * factor)));
    }
    const QSize decoded = FitPictureSize(upright, limit);
    if (decoded != upright) reader.setScaledSize(turned ? decoded.transposed() : decoded);  // before turning

    // Readers that cannot scale while reading allocate the whole picture first, within Qt's limit.
    const bool whole = !reader.supportsOption(QImageIOHandler::ScaledSize);
    if (!reader.read(&out.image) || out.image.isNull()) {
        // A full-size estimate at 4 bytes per pixel, compared with Qt's allocation limit in MB; a
        // limit of 0 or less is treated as none.
        const qint64 bytes = qint64(stored.width()) * stored.height() * 4;
        const int limitMb = QImageReader::allocationLimit();
        if (whole && limitMb > 0 && bytes > qint64(limitMb) * 1024 * 1024)
            out.problem = std::to_string(stored.width()) + "x" + std::to_string(stored.height()) + " " + name +
                          " picture is too large to decode (more than " + std::to_string(limitMb) +
                          " MB at full size; JPEG and PNG pictures of any size load)";
        else
            out.problem = "damaged " + name + " picture" + QtReason(reader);
        // Cleared so that no partial image goes out together with a problem.
        out.image = QImage();
    }
    return out;
}

std::string CheckedPath(std::string_view file) {
    std::string path = ResolvePath(file);
    struct stat st;
    // A folder fails here too, as FileNotFound.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        err::Raise(err::FileNotFound, "File not found: " + path);
    return path;
}

}  // namespace

QSize FitPictureSize(QSize picture, QSize box) {
    if (!box.isValid() || box.isEmpty() || (picture.width() <= box.width() && picture.height() <= box.height()))
        return picture;
    const QSize fitted = picture.scaled(box, Qt::KeepAspectRatio);
    // 4000x3000 into a 400x400 box gives 400x300. 10000x1 into 100x100 scales to 100x0, which is
    // raised to 100x1.
    return {std::max(fitted.width(), 1), std::max(fitted.height(), 1)};
}

LoadedPicture LoadPictureFile(std::string_view file, QSize box) {
    // An empty name gives the empty picture without touching the disk.
    if (file.empty()) return {};
    LoadedPicture out;
    out.path = CheckedPath(file);
    Decoded decoded = Decode(out.path, box);
    if (!decoded.problem.empty())
        err::Raise(err::InvalidPicture, "Invalid picture: " + out.path + ": " + decoded.problem);
    out.image = std::move(decoded.image);
    out.size = decoded.size;
    return out;
}

std::optional<std::string> PictureFileProblem(std::string_view file, QSize box) {
    if (file.empty()) return std::nullopt;
    std::string path;
    try {
        path = CheckedPath(file);
    } catch (const RuntimeError&) {
        return "no such file";
    }
    Decoded decoded = Decode(path, box);
    // Decoding failures come back here as text, never as an exception.
    if (decoded.problem.empty()) return std::nullopt;
    return decoded.problem;
}

}  // namespace calmora::runtime
