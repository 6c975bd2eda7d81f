// What both runtimes do with video frames: picture box handles, and frames read as images.
#pragma once

#include <calmora/Runtime.h>

#include <QImage>

#include <cstdint>

namespace calmora::runtime {

// Picture box handles of one runtime: 1, 2, ... in the order the boxes are made, so that a lesson's
// commands read the same on every run. A handle names a box only to its own runtime's engine.
class PictureBoxHandles {
public:
    std::int64_t Next() { return ++last_; }

private:
    std::int64_t last_ = 0;
};

// The frame as a 32-bit RGB image of its own (I420 converted as MPEG video is coded: BT.601, video
// range). Null for an empty frame.
QImage FrameToImage(const VideoFrame& frame);

// An RGB32 frame as an image over the frame's own pixels, which it keeps alive; other formats are
// converted (FrameToImage).
QImage FrameAsImage(const VideoFrame& frame);

}  // namespace calmora::runtime
