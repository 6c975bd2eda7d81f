// The picture box of the Qt runtime: a plain (alien) widget that draws its picture and, while a
// video plays into it, the video's frames, over the window background colour. No native window of
// Qt's: key presses over it go to the host's window like anywhere else. On X11, while no widget that
// lets the video show through lies over it, its frames go to the screen from the decoder's thread
// through a window of their own that takes no input (X11VideoWindow), which is cheaper than Qt's
// painting; the box still paints the newest frame whenever Qt asks it to (a grab, a repaint), and
// paints every frame again whenever that window cannot show them.
//
// The box knows its design rectangle on the 352 by 288 surface; the surface (SurfaceWidget) gives it
// that rectangle scaled, and the box scales what it draws by the same factor: a picture at its design
// size from the top-left corner, a video frame at its size centred (scaled down further to fit when it
// is larger than the box). Scaling is smooth; at 1:1 pixels are copied as they are.
#pragma once

#include <calmora/Runtime.h>

#include <QImage>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace calmora::runtime {

class QtVideoOutput;
class X11VideoWindow;

class PictureBoxWidget final : public QWidget {
    Q_OBJECT
    // Read when asked: nothing is set per frame.
    Q_PROPERTY(qlonglong framesPainted READ framesPainted)

public:
    PictureBoxWidget(QWidget* surface, const QString& name, const QRect& design);
    ~PictureBoxWidget() override;

    const QRect& designRect() const { return design_; }
    // The factor the surface scales the design by (1 at the design size).
    double scale() const;

    // A null image is the empty picture: the box shows only its background. designSize is the
    // picture's size on the design surface (the image's own size when empty). Painted at once, so the
    // box is cleared before a video is opened into it and a photo is on screen before its sound.
    void setPicture(QImage image, QSize designSize = {});
    const QImage& picture() const { return image_; }
    QSize pictureSize() const { return imageSize_; }  // on the design surface

    // The video frame on screen (null when none); a null image takes the video away, uncovering the
    // picture.
    void setVideoFrame(QImage frame);
    const QImage& videoFrame() const { return frame_; }
    // Frames painted since the box was made (a frame replaced before a paint does not count); also its
    // property "framesPainted", for tests and tools that see only the widget.
    qlonglong framesPainted() const { return framesPainted_.load(); }
    // The output whose frames the box shows; on X11 it may put them on screen itself (any thread).
    void setOutput(std::weak_ptr<QtVideoOutput> output) { output_ = std::move(output); }
    void countFramePut() { ++framesPainted_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the frame is drawn in the box: its size scaled with the surface, down to fit, centred.
    QRectF FrameTarget() const;
    void FramePainted();
    // The newest frame the output put on screen itself, when there is one the box has not seen.
    void TakeShownFrame();
    // The frame's place in the top-level window, and the part of it its own window shows, when that
    // window may show it: the box visible at one device pixel per pixel, the frame opaque and on whole
    // pixels, and what is not covered by widgets that paint over it (or clipped by an ancestor) one
    // rectangle.
    struct Place {
        QRect frame;
        QRect shown;
    };
    std::optional<Place> DirectPlace() const;
    // place_ from DirectPlace(), for the frame's current size.
    void WorkOutPlace();
    bool ShowDirect();
    // Qt paints the frame again; the frame's own window goes.
    void LeaveDirect();
    // The frame's window is destroyed; nothing goes to it any more.
    void DropDirect();
    void PlaceDirectLater();

    QRect design_;
    QImage image_;
    QSize imageSize_;
    QImage scaled_;  // image_ at the size it is painted, when that differs
    QImage frame_;
    bool framePainted_ = true;
    std::atomic<qlonglong> framesPainted_{0};
    std::weak_ptr<QtVideoOutput> output_;
    std::unique_ptr<X11VideoWindow> direct_;
    WId directRefusedFor_ = 0;  // the top-level window where the frame's own window did not work
    bool placeQueued_ = false;
    std::optional<Place> place_;  // DirectPlace() as last worked out
    QSize placeFrameSize_;
    bool placeKnown_ = false;
};

// The video output of one box: frames arrive on any thread, the newest one waits here and the box
// takes it on the UI thread (a frame that arrives before the previous one was taken replaces it).
// While the box's frame window shows, a frame goes to the screen from the thread it arrives on, and
// the UI thread is not woken for it.
class QtVideoOutput final : public VideoOutput, public std::enable_shared_from_this<QtVideoOutput> {
public:
    explicit QtVideoOutput(PictureBoxWidget* box) : box_(box) {}

    VideoFrame::Format PreferredFormat() const override { return VideoFrame::Format::RGB32; }
    void Show(VideoFrame frame) override;
    void Clear() override;
    // The box is going (UI thread): frames from now on are dropped.
    void Detach();
    // UI thread: the window frames may go to from now on (null: none). Once this returns, no frame
    // goes to the one before.
    void SetDirect(X11VideoWindow* window);
    // UI thread: the newest frame put on screen through the window since the last call.
    std::optional<VideoFrame> TakeShown();

private:
    void Deliver();  // UI thread

    std::mutex mutex_;
    PictureBoxWidget* box_;  // null once detached
    X11VideoWindow* direct_ = nullptr;
    std::optional<VideoFrame> pending_;
    std::optional<VideoFrame> shown_;
    bool posted_ = false;
};

// The control's surface: lays its boxes out at their design rectangles scaled uniformly to fit, aspect
// kept, centred; the rest shows the background colour.
class SurfaceWidget final : public QWidget {
public:
    explicit SurfaceWidget(QWidget* parent);
    QSize sizeHint() const override;
    // The surface's scale factor and the design origin's place in the widget.
    double scale() const;
    QPointF origin() const;
    // Places a box by the current scale (boxes made after the last resize).
    void place(PictureBoxWidget* box) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace calmora::runtime
