#include "PictureFiles.h"

#include <QBuffer>
#include <QImageWriter>

#include <fstream>

namespace calmora::testing {
namespace {

void Put16(QByteArray& out, int v) {
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

QByteArray ExifSegment(int orientation) {
    // Big-endian TIFF structure: header, one IFD with one SHORT entry, no next IFD.
    QByteArray tiff("MM\0\x2A\0\0\0\x08", 8);
    Put16(tiff, 1);                            // entries
    Put16(tiff, 0x0112);                       // Orientation
    Put16(tiff, 3);                            // SHORT
    tiff.append(QByteArray("\0\0\0\x01", 4));  // count 1
    Put16(tiff, orientation);
    Put16(tiff, 0);                    // value padding
    tiff.append(QByteArray(4, '\0'));  // no next IFD
    QByteArray app1("\xFF\xE1", 2);
    const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
    Put16(app1, int(body.size()) + 2);
    return app1 + body;
}

}  // namespace

QByteArray WithExifOrientation(const QByteArray& jpeg, int orientation) {
    return jpeg.left(2) + ExifSegment(orientation) + jpeg.mid(2);
}

QByteArray JpegBytes(const QImage& image, int quality, int orientation) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image)) return {};
    return orientation ? WithExifOrientation(bytes, orientation) : bytes;
}

bool WriteGreyJpeg(const std::string& path, QSize size, int orientation) {
    QByteArray head("\xFF\xD8", 2);
    if (orientation) head += ExifSegment(orientation);
    head += QByteArray("\xFF\xDB\x00\x43\x00", 5) + QByteArray(64, '\x01');  // quantisation: all 1
    head += QByteArray("\xFF\xC0\x00\x11\x08", 5);                           // baseline frame
    Put16(head, size.height());
    Put16(head, size.width());
    head += QByteArray("\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00", 10);  // Y 2x2, Cb and Cr 1x1
    // One code each: DC difference category 0 and end of block, both the one-bit code "0".
    head += QByteArray("\xFF\xC4\x00\x26", 4);
    for (char table : {'\x00', '\x10'}) {
        head += table;
        head += '\x01';
        head += QByteArray(15, '\0');
        head += '\0';
    }
    head += QByteArray("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 14);
    // Every block is DC difference 0 (mid-grey) then end of block: two zero bits. A 16x16 unit holds
    // six blocks; the last byte is padded with one bits.
    const long long units = (long long)((size.width() + 15) / 16) * ((size.height() + 15) / 16);
    const long long bits = units * 6 * 2;
    std::ofstream out(path, std::ios::binary);
    out.write(head.constData(), head.size());
    const std::string zeros(1 << 16, '\0');
    for (long long left = bits / 8; left > 0; left -= (long long)zeros.size())
        out.write(zeros.data(), std::streamsize(std::min<long long>(left, (long long)zeros.size())));
    if (bits % 8) out.put(char(0xFF >> (bits % 8)));
    out.write("\xFF\xD9", 2);
    return bool(out);
}

bool WriteFile(const std::string& path, const QByteArray& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
    return bool(out);
}

}  // namespace calmora::testing
