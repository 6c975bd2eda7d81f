// Photo files as phones and cameras make them, written by the tests and benches themselves: an EXIF
// orientation tag spliced into any JPEG, and JPEGs of any size written as a stream, so a 108 MP photo
// costs neither memory nor time to make.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <string>

namespace calmora::testing {

// The JPEG with a minimal EXIF segment (APP1) right after its start marker, holding only the
// orientation tag (1 upright, 3 turned 180 degrees, 6 to be turned 90 degrees clockwise to show, 8
// to be turned 90 degrees anticlockwise, 2/4/5/7 mirrored).
QByteArray WithExifOrientation(const QByteArray& jpeg, int orientation);

// image as a JPEG file's bytes (QImageWriter), with an EXIF orientation when it is not 0.
QByteArray JpegBytes(const QImage& image, int quality = 90, int orientation = 0);

// A baseline 4:2:0 colour JPEG of any size whose pictures are all mid-grey (128, 128, 128), written
// straight to path: its data is two bits per 8x8 block (about 640 KB for 108 MP). false when the file
// cannot be written.
bool WriteGreyJpeg(const std::string& path, QSize size, int orientation = 0);

bool WriteFile(const std::string& path, const QByteArray& bytes);

}  // namespace calmora::testing
