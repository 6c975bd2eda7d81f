// On X11, a picture box's video frames reach the screen through a window of their own and images
// the X server shares with us, not through Qt's backing store. Qt waits for a round trip to the server
// before it paints over what it has just sent, so a frame painted by Qt costs a round trip and two
// copies; here it costs one copy into an image the server reads, and the server says when it has read
// it. The window is a child of the box's top-level window at the frame's place. It asks for no input:
// key presses and the pointer over it go to the top-level window as if it were not there.
//
// It speaks to the server over a connection of its own, so that what the server answers it (images
// read, the window uncovered, errors) never mixes with Qt's events.
//
// Threads: everything is called on the UI thread except PutFrame, which a decoder's streaming thread
// calls for each frame while the window shows, as the frame is due: the UI thread is not woken for it.
// A mutex keeps the two apart; neither thread holds it while it waits for the other.
#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QSocketNotifier;
class QTimer;
struct xcb_connection_t;

namespace calmora::runtime {

class X11VideoWindow {
    struct Key {
        explicit Key() = default;
    };

public:
    // Null where this cannot work: not on X11, a server that cannot share memory with this process
    // (a remote display), or a parent window whose pixels are not 32-bit BGRx.
    static std::unique_ptr<X11VideoWindow> Create(std::uint32_t parent);
    ~X11VideoWindow();
    X11VideoWindow(Key, xcb_connection_t* connection, std::uint32_t parent, std::uint8_t completionEvent);
    X11VideoWindow(const X11VideoWindow&) = delete;
    X11VideoWindow& operator=(const X11VideoWindow&) = delete;

    // Shows the frame scaled to `where`, in the parent window's pixels; the window covers only the
    // part `shown` (within `where`). When both images are still being read, the frame waits and the
    // newest waiting one is shown as soon as one is free. False once the window no longer works (its
    // parent went, the connection broke): the caller paints.
    bool Show(const QImage& frame, const QRect& where, const QRect& shown);
    void Hide();
    bool shown() const;
    std::uint32_t parent() const { return parent_; }

    // Any thread: puts a 32-bit RGB frame (rows `stride` bytes apart) where the last Show placed the
    // window, scaled to fit it. False when it cannot now: the window is not shown or no longer works,
    // the frame's size is not that of the last Show's, or both images are still being read; the
    // caller then hands the frame to the UI thread.
    bool PutFrame(const std::uint8_t* pixels, int width, int height, int stride);

    // UI thread: called when a frame given to Show has reached the screen (not when one is put again
    // because the window was uncovered or moved, nor for PutFrame, whose caller knows).
    std::function<void()> onFramePut;

private:
    struct Image {
        std::uint32_t segment = 0;
        std::uint8_t* data = nullptr;
        std::size_t bytes = 0;
        int reads = 0;  // puts the server has not finished reading
    };
    struct Waiting {
        QImage frame;
        QRect where, shown;
    };

    // With the mutex held.
    bool Sized(QSize size);
    void FreeImages();
    int FreeImage() const;
    void Draw(const QImage& frame, int index);
    void Put(int index);
    void ReadEvents();
    bool Broken();
    bool ShowLocked(const QImage& frame, const QRect& where, const QRect& shown);
    // UI thread, taking the mutex: reads what the server said, then chooses how its next word wakes
    // the loop.
    void WatchServer();
    void Settle(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    xcb_connection_t* connection_;
    std::uint32_t parent_;
    std::uint8_t completionEvent_;
    std::uint32_t window_ = 0;
    std::uint32_t gc_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> watch_;
    std::atomic<std::int64_t> lastPutMs_{0};  // steady clock
    Image images_[2];
    QSize size_;       // of the images
    QRect geometry_;   // of the window, in the parent
    QPoint from_;      // the window's top-left corner in the images
    QSize frameSize_;  // of the frames the place was worked out for
    int last_ = -1;    // the image on screen
    bool mapped_ = false;
    bool broken_ = false;
    std::optional<Waiting> waiting_;
    bool framePut_ = false;  // a frame given to Show reached the screen; onFramePut is still to be called
};

}  // namespace calmora::runtime
