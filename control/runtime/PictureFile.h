// Picture loading shared by the runtimes: a path as the control builds it, resolved like every other
// path, decoded with Qt's image readers so "not a picture" fails the same way with or without a screen.
//
// Photos from phones and cameras are far larger than the control's surface: they are decoded scaled
// down while reading (JPEG and PNG never hold the full picture in memory), turned upright by their EXIF
// orientation, and shown scaled down to fit the picture box.
#pragma once

#include <QImage>
#include <QSize>

#include <optional>
#include <string>
#include <string_view>

namespace calmora::runtime {

// The largest screen the control's surface is expected to be scaled up to: a picture is decoded no
// larger than it would be drawn there, so it stays sharp full screen while memory stays bounded.
inline constexpr QSize kLargestScreen{3840, 2160};

struct LoadedPicture {
    std::string path;  // resolved path, "" for the empty picture
    QImage image;      // upright; null for the empty picture. May be larger than size (see kLargestScreen)
    QSize size;        // on the control's design surface: its own size, or scaled down to fit the box
};

// "" gives the empty picture. box is the picture box's design size: a larger picture is scaled down to
// fit it, aspect kept; a picture that fits keeps its own size (so does every picture for an empty box).
// Throws RuntimeError 53 (no such file, or a folder) or 481 (not a picture; the description says why:
// damaged, of an unsupported format, too large to decode).
LoadedPicture LoadPictureFile(std::string_view file, QSize box = {});

// Why LoadPictureFile fails for this file, in the words its error uses after the path; nullopt when the
// picture loads.
std::optional<std::string> PictureFileProblem(std::string_view file, QSize box = {});

// The picture's size on the design surface: its own size when it fits the box, else scaled down to fit
// (aspect kept, never below one pixel).
QSize FitPictureSize(QSize picture, QSize box);

}  // namespace calmora::runtime
