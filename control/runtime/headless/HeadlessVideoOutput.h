// The video output of the headless runtime's picture boxes (Forms::VideoOutputFor gives it).
#pragma once

#include <calmora/Runtime.h>

#include <QImage>

#include <cstdint>
#include <mutex>
#include <optional>

namespace calmora::runtime {

// A headless picture box's video output: counts the frames it is given and keeps the last one as the
// engine gave it (I420 from MPEG decoders: no conversion, a reference to the decoder's buffer), until
// the video closes. Reading the frame converts it. Safe from any thread.
class HeadlessVideoOutput final : public VideoOutput {
public:
    VideoFrame::Format PreferredFormat() const override { return VideoFrame::Format::I420; }
    void Show(VideoFrame frame) override;
    void Clear() override;

    // Frames shown since the box was made, across videos.
    std::int64_t FramesShown() const;
    // What the box would show of the video now: its last frame, or a null image when none (before
    // the first frame, after Clear).
    QImage LastFrame() const;

private:
    mutable std::mutex mutex_;
    std::optional<VideoFrame> last_;
    std::int64_t shown_ = 0;
};

}  // namespace calmora::runtime
