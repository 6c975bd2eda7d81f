// Pictures as phones and cameras make them: very large JPEGs decoded scaled down, EXIF orientation,
// TIFF and WebP, the size a picture takes in the box, and messages that say why a file does not load.
#include "PictureFiles.h"

#include <calmora/Error.h>

#include "runtime/PictureFile.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using calmora::RuntimeError;
using calmora::runtime::kLargestScreen;
using calmora::runtime::LoadPictureFile;
using calmora::runtime::PictureFileProblem;
using calmora::testing::JpegBytes;
using calmora::testing::WriteFile;
using calmora::testing::WriteGreyJpeg;

const QSize kBox(352, 288);            // Picture1
const QSize kDecodeLimit(2640, 2160);  // kBox scaled up to fill kLargestScreen

// Blue with a red quarter in its top-left corner: where the corner ends up tells the turn.
QImage Marked(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(QRect(QPoint(0, 0), size / 2), Qt::red);
    return image;
}

bool Near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

class PictureFile : public ::testing::Test {
protected:
    std::string Path(const QString& name) const { return dir_.filePath(name).toStdString(); }
    std::string Write(const QString& name, const QByteArray& bytes) const {
        const std::string path = Path(name);
        EXPECT_TRUE(WriteFile(path, bytes));
        return path;
    }
    std::string Save(const QString& name, const QImage& image, const char* format, int quality = -1) const {
        const std::string path = Path(name);
        QImageWriter writer(QString::fromStdString(path), format);
        writer.setQuality(quality);
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(PictureFile, APictureThatFitsKeepsItsSizeALargerOneIsScaledDownToFitTheBox) {
    struct Case {
        const char* name;
        QSize picture;
        QSize box;
        QSize size;  // on the design surface
    } cases[] = {
        {"small", {40, 30}, kBox, {40, 30}},
        {"exactly the box", {352, 288}, kBox, {352, 288}},
        {"twice the box", {704, 576}, kBox, {352, 288}},
        {"one pixel too wide", {353, 100}, kBox, {352, 99}},
        {"wide", {1000, 300}, kBox, {352, 105}},
        {"tall", {300, 1000}, kBox, {86, 288}},
        {"a hair", {1, 2000}, kBox, {1, 288}},
        {"no box", {1000, 300}, {}, {1000, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Save(QString(c.name) + ".png", Marked(c.picture), "png");
        const auto loaded = LoadPictureFile(path, c.box);
        EXPECT_EQ(loaded.path, path);
        EXPECT_EQ(loaded.size, c.size);
        EXPECT_EQ(loaded.image.size(), c.picture) << "within the decode limit: every pixel kept";
    }
    const auto empty = LoadPictureFile("", kBox);
    EXPECT_TRUE(empty.image.isNull());
    EXPECT_FALSE(empty.size.isValid());
}

// A 108 MP phone photo is 432 MB decoded at full size: over Qt's 128 MB allocation limit, so it was
// refused. It is decoded scaled down while reading, to what a 4K screen can show of the box.
TEST_F(PictureFile, VeryLargeJpegsAreDecodedScaledDownWhileReading) {
    struct Case {
        const char* name;
        QSize stored;
        int orientation;
        QSize size;
        QSize decoded;
    } cases[] = {
        {"108 MP", {12000, 9000}, 0, {352, 264}, {2640, 1980}},
        {"108 MP portrait, turned by EXIF", {12000, 9000}, 6, {216, 288}, {1620, 2160}},
        {"48 MP", {8000, 6000}, 1, {352, 264}, {2640, 1980}},
        {"panorama", {20000, 2000}, 0, {352, 35}, {2640, 264}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("big.jpg");
        ASSERT_TRUE(WriteGreyJpeg(path, c.stored, c.orientation));
        const auto loaded = LoadPictureFile(path, kBox);
        EXPECT_EQ(loaded.size, c.size);
        EXPECT_EQ(loaded.image.size(), c.decoded);
        EXPECT_TRUE(
            Near(loaded.image.pixelColor(loaded.image.width() / 2, loaded.image.height() / 2), QColor(128, 128, 128)));
    }
    // Without a box the bound is the largest screen itself.
    ASSERT_TRUE(WriteGreyJpeg(Path("big.jpg"), {12000, 9000}));
    EXPECT_EQ(LoadPictureFile(Path("big.jpg")).image.size(), QSize(2880, 2160));
    EXPECT_EQ(kLargestScreen, QSize(3840, 2160));
}

// Phones store a portrait photo sideways with an EXIF orientation; it is shown upright.
TEST_F(PictureFile, ExifOrientationTurnsThePictureUpright) {
    struct Case {
        int orientation;
        QSize shown;
        QPoint red;  // where the stored picture's top-left corner is shown
    } cases[] = {
        {0, {60, 40}, {5, 5}},    // no EXIF
        {1, {60, 40}, {5, 5}},    // upright
        {3, {60, 40}, {54, 34}},  // upside down
        {6, {40, 60}, {34, 5}},   // turned 90 degrees clockwise to show
        {8, {40, 60}, {5, 54}},   // turned 90 degrees anticlockwise to show
        {2, {60, 40}, {54, 5}},   // mirrored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const std::string path = Write("turned.jpg", JpegBytes(Marked({60, 40}), 95, c.orientation));
        const auto loaded = LoadPictureFile(path, kBox);
        EXPECT_EQ(loaded.size, c.shown);
        ASSERT_EQ(loaded.image.size(), c.shown);
        EXPECT_TRUE(Near(loaded.image.pixelColor(c.red), Qt::red))
            << loaded.image.pixelColor(c.red).name().toStdString();
        const QPoint opposite(c.shown.width() - 1 - c.red.x(), c.shown.height() - 1 - c.red.y());
        EXPECT_TRUE(Near(loaded.image.pixelColor(opposite), Qt::blue));
    }
    // A portrait photo larger than the box: turned first, then fitted.
    const std::string path = Write("portrait.jpg", JpegBytes(Marked({1200, 800}), 90, 6));
    const auto loaded = LoadPictureFile(path, kBox);
    EXPECT_EQ(loaded.size, QSize(192, 288));
    EXPECT_EQ(loaded.image.size(), QSize(800, 1200));
    EXPECT_TRUE(Near(loaded.image.pixelColor(780, 20), Qt::red));
}

TEST_F(PictureFile, TiffAndWebPLoad) {
    struct Case {
        const char* format;
        QSize picture;
        QSize size;
    } cases[] = {
        {"tiff", {100, 80}, {100, 80}},    {"webp", {100, 80}, {100, 80}},   {"tiff", {1000, 800}, {352, 281}},
        {"webp", {1000, 800}, {352, 281}}, {"bmp", {1000, 800}, {352, 281}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = Save(QString("photo.") + c.format, Marked(c.picture), c.format, 95);
        const auto loaded = LoadPictureFile(path, kBox);
        EXPECT_EQ(loaded.size, c.size);
        EXPECT_EQ(loaded.image.size(), c.picture);
        EXPECT_TRUE(Near(loaded.image.pixelColor(5, 5), Qt::red));
        EXPECT_TRUE(Near(loaded.image.pixelColor(c.picture.width() - 5, c.picture.height() - 5), Qt::blue));
    }
}

// The reason follows the path in the error's description, and check reports the same words.
TEST_F(PictureFile, AFileThatDoesNotLoadSaysWhy) {
    const std::string png = Save("whole.png", Marked({200, 100}), "png");
    QByteArray pngBytes;
    {
        QFile f(QString::fromStdString(png));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        pngBytes = f.readAll();
    }
    // A TIFF header that promises 20000 by 20000 pixels: more than Qt decodes of a format it cannot
    // scale while reading.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto entry = [&](int tag, int type, int value) {
        tiff += char(tag & 0xFF);
        tiff += char(tag >> 8);
        tiff += char(type);
        tiff += '\0';
        tiff += QByteArray("\x01\0\0\0", 4);
        for (int i = 0; i < 4; ++i) tiff += char((value >> (8 * i)) & 0xFF);
    };
    tiff += QByteArray("\x08\0", 2);
    entry(256, 4, 20000);      // width
    entry(257, 4, 20000);      // height
    entry(258, 3, 8);          // bits per sample
    entry(259, 3, 1);          // no compression
    entry(262, 3, 1);          // grey
    entry(273, 4, 200);        // strip offset
    entry(278, 4, 20000);      // rows per strip
    entry(279, 4, 400000000);  // strip bytes
    tiff += QByteArray(4, '\0');

    struct Case {
        const char* name;
        std::string path;
        std::string why;
    } cases[] = {
        {"text", Write("notes.jpg", "Breathe in, breathe out\n"),
         "not a picture: its content is in none of the supported formats"},
        {"empty", Write("empty.jpg", ""), "the file is empty"},
        {"HEIF from a phone",
         Write("IMG_0001.HEIC", QByteArray("\0\0\0\x18"
                                           "ftypheic\0\0\0\0mif1heic",
                                           24)),
         "HEIF pictures are not supported (JPEG, PNG, BMP, GIF, TIFF and WebP are)"},
        {"AVIF",
         Write("a.avif", QByteArray("\0\0\0\x1C"
                                    "ftypavif\0\0\0\0",
                                    16)),
         "AVIF pictures are not supported"},
        {"truncated PNG", Write("cut.png", pngBytes.left(pngBytes.size() / 3)), "damaged PNG picture"},
        {"JPEG header, then noise",
         Write("noise.jpg", QByteArray("\xFF\xD8\xFF\xDB\x00\x02", 6) + QByteArray(300, '\x55')),
         "damaged JPEG picture"},
        {"huge TIFF", Write("scan.tif", tiff), "20000x20000 TIFF picture is too large to decode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LoadPictureFile(c.path, kBox);
            ADD_FAILURE() << "loaded";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), 481);
            const std::string head = "Invalid picture: " + c.path + ": " + c.why;
            EXPECT_EQ(e.description().substr(0, head.size()), head) << e.description();
        }
        const auto why = PictureFileProblem(c.path, kBox);
        ASSERT_TRUE(why.has_value());
        EXPECT_EQ(why->substr(0, c.why.size()), c.why) << *why;
    }
    EXPECT_EQ(PictureFileProblem(png, kBox), std::nullopt);
    EXPECT_EQ(PictureFileProblem(Path("missing.png"), kBox), "no such file");
}

}  // namespace
