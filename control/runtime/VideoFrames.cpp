/*
 * Turns a video frame into a QImage. FrameToImage always builds an image with its own pixels,
 * copying RGB32 rows or converting I420 to RGB. FrameAsImage avoids the copy for RGB32 frames by
 * wrapping the frame's pixels, and keeps the frame's shared buffer alive until the image's cleanup
 * runs.
 */
#include "runtime/VideoFrames.h"

#include <algorithm>
#include <memory>

namespace calmora::runtime {

namespace {

std::uint8_t Clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

}  // namespace

QImage FrameToImage(const VideoFrame& frame) {
    // A null image results when either dimension is zero or negative, or when there is no first
    // plane.
    if (frame.width <= 0 || frame.height <= 0 || !frame.planes[0]) return {};
    QImage image(frame.width, frame.height, QImage::Format_RGB32);
    if (frame.format == VideoFrame::Format::RGB32) {
        for (int y = 0; y < frame.height; ++y)
            std::copy_n(frame.planes[0] + static_cast<std::ptrdiff_t>(y) * frame.strides[0], frame.width * 4,
                        image.scanLine(y));
        return image;
    }
    // Fixed-point BT.601 with Y in 16..235 and U, V in 16..240.
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* luma = frame.planes[0] + static_cast<std::ptrdiff_t>(y) * frame.strides[0];
        // The chroma planes are sampled at half resolution: row y/2 and, below, column x/2.
        const std::uint8_t* u = frame.planes[1] + static_cast<std::ptrdiff_t>(y / 2) * frame.strides[1];
        const std::uint8_t* v = frame.planes[2] + static_cast<std::ptrdiff_t>(y / 2) * frame.strides[2];
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < frame.width; ++x) {
            // Adding 128 before the shift rounds to nearest: luma 235 with neutral chroma gives
            // (65262+128)>>8 = 255, and luma 16 gives 0.
            const int c = 298 * (luma[x] - 16);
            const int d = u[x / 2] - 128;
            const int e = v[x / 2] - 128;
            out[x] = qRgb(Clamp((c + 409 * e + 128) >> 8), Clamp((c - 100 * d - 208 * e + 128) >> 8),
                          Clamp((c + 516 * d + 128) >> 8));
        }
    }
    return image;
}

QImage FrameAsImage(const VideoFrame& frame) {
    // Any other format, or an RGB32 frame without pixels, takes the copying path.
    if (frame.format != VideoFrame::Format::RGB32 || !frame.planes[0]) return FrameToImage(frame);
    // The image's cleanup drops its own reference to the pixels.
    auto* keep = new std::shared_ptr<const void>(frame.pixels);
    return QImage(
        frame.planes[0], frame.width, frame.height, frame.strides[0], QImage::Format_RGB32,
        [](void* held) { delete static_cast<std::shared_ptr<const void>*>(held); }, keep);
}

}  // namespace calmora::runtime
