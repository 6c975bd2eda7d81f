#include "runtime/qt/X11VideoWindow.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace calmora::runtime {
namespace {

// xcb's replies and events are the caller's, to free with free().
struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;
template <class T>
Owned<T> Own(T* p) {
    return Owned<T>(p);
}

// Whether the parent's pixels are laid out as QImage::Format_RGB32 lays them out in memory: 24 bits
// deep in 32, red in the high byte, least significant byte first, as this machine stores them.
bool PixelsAreRgb32(const xcb_setup_t* setup, std::uint8_t depth, xcb_visualid_t visual) {
    if (std::endian::native != std::endian::little || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        depth != 24)
        return false;
    bool fourBytes = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth) fourBytes = f.data->bits_per_pixel == 32;
    if (!fourBytes) return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != depth) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
        }
    return false;
}

// Frames further apart than this are no longer a stream: the server's events wake the loop again.
constexpr std::int64_t kIdleMs = 250;

std::int64_t Steady() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::unique_ptr<X11VideoWindow> X11VideoWindow::Create(std::uint32_t parent) {
    if (parent == 0 || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // Nothing is made on the server before every question is answered: a refusal leaves nothing behind.
    const auto refuse = [c] {
        xcb_disconnect(c);
        return std::unique_ptr<X11VideoWindow>();
    };
    if (xcb_connection_has_error(c)) return refuse();
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present) return refuse();
    // Segments handed over as file descriptors (1.2): nothing for a crash to leave in the system.
    const auto version = Own(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 2))
        return refuse();
    // The parent must be a window of this server (Qt was not sent elsewhere than DISPLAY).
    const auto geometry = Own(xcb_get_geometry_reply(c, xcb_get_geometry(c, parent), nullptr));
    const auto attributes = Own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent), nullptr));
    if (!geometry || !attributes || !PixelsAreRgb32(xcb_get_setup(c), geometry->depth, attributes->visual))
        return refuse();
    return std::make_unique<X11VideoWindow>(Key(), c, parent,
                                            static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION));
}

X11VideoWindow::X11VideoWindow(Key, xcb_connection_t* connection, std::uint32_t parent, std::uint8_t completionEvent)
    : connection_(connection), parent_(parent), completionEvent_(completionEvent) {
    window_ = xcb_generate_id(connection_);
    // No background: when mapped or uncovered, the window keeps what the screen showed until a frame
    // is put, rather than flashing a colour first. It asks only to be told when it is uncovered.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, parent_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    gc_ = xcb_generate_id(connection_);
    const std::uint32_t noExposures[] = {0};
    xcb_create_gc(connection_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, noExposures);
    xcb_flush(connection_);
    // The server's word (an image read, the window uncovered) wakes the loop when it comes, unless
    // frames are streaming: then each frame reads what came since the one before, and the loop looks
    // only a few times a second, instead of waking once more for every frame.
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { WatchServer(); });
    watch_ = std::make_unique<QTimer>();
    watch_->setInterval(kIdleMs);
    QObject::connect(watch_.get(), &QTimer::timeout, [this] { WatchServer(); });
}

X11VideoWindow::~X11VideoWindow() {
    watch_.reset();
    notifier_.reset();
    // The server frees the window, its context and the segments with the connection.
    for (Image& image : images_)
        if (image.data) ::munmap(image.data, image.bytes);
    xcb_disconnect(connection_);
}

bool X11VideoWindow::shown() const {
    std::lock_guard lock(mutex_);
    return mapped_;
}

bool X11VideoWindow::Show(const QImage& frame, const QRect& where, const QRect& shown) {
    std::unique_lock lock(mutex_);
    const bool ok = ShowLocked(frame, where, shown);
    Settle(lock);
    return ok;
}

bool X11VideoWindow::PutFrame(const std::uint8_t* pixels, int width, int height, int stride) {
    std::lock_guard lock(mutex_);
    // A frame of another size needs the box to place it anew.
    if (!mapped_ || size_.isEmpty() || QSize(width, height) != frameSize_ || Broken()) return false;
    waiting_.reset();  // this one is newer
    ReadEvents();
    const int free = FreeImage();
    if (free < 0 || Broken()) return false;
    Draw(QImage(pixels, width, height, stride, QImage::Format_RGB32), free);
    Put(free);
    return true;
}

void X11VideoWindow::Hide() {
    std::unique_lock lock(mutex_);
    waiting_.reset();
    if (mapped_) {
        xcb_unmap_window(connection_, window_);
        xcb_flush(connection_);
        mapped_ = false;
    }
    Settle(lock);
}

void X11VideoWindow::WatchServer() {
    std::unique_lock lock(mutex_);
    ReadEvents();
    Settle(lock);
}

void X11VideoWindow::Settle(std::unique_lock<std::mutex>& lock) {
    const bool put = std::exchange(framePut_, false);
    const bool waiting = waiting_.has_value();
    const bool streaming = mapped_ && Steady() - lastPutMs_.load() < kIdleMs;
    const bool broken = Broken();
    lock.unlock();
    if (broken) {
        // A closed connection stays readable: nothing more to hear from it.
        watch_->stop();
        notifier_->setEnabled(false);
    } else if (waiting || !streaming) {
        // A waiting frame needs the server's word as soon as it comes; so does a still window.
        watch_->stop();
        notifier_->setEnabled(true);
    } else {
        notifier_->setEnabled(false);
        if (!watch_->isActive()) watch_->start();
    }
    if (put && onFramePut) onFramePut();
}

bool X11VideoWindow::ShowLocked(const QImage& frame, const QRect& where, const QRect& shown) {
    waiting_.reset();  // this one is newer
    ReadEvents();      // images the server has finished with since the last frame
    if (Broken() || frame.isNull() || shown.isEmpty() || !where.contains(shown)) return false;
    if (!Sized(where.size())) {
        broken_ = true;
        return false;
    }
    from_ = shown.topLeft() - where.topLeft();
    frameSize_ = frame.size();
    if (shown != geometry_) {
        const std::uint32_t values[] = {static_cast<std::uint32_t>(shown.x()), static_cast<std::uint32_t>(shown.y()),
                                        static_cast<std::uint32_t>(shown.width()),
                                        static_cast<std::uint32_t>(shown.height())};
        xcb_configure_window(
            connection_, window_,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        geometry_ = shown;
    }
    if (!mapped_) {
        xcb_map_window(connection_, window_);
        mapped_ = true;
    }
    const int free = FreeImage();
    if (free < 0) {
        // Shown when the server has read an image.
        waiting_ = Waiting{frame, where, shown};
        xcb_flush(connection_);
        return true;
    }
    Draw(frame, free);
    Put(free);
    framePut_ = true;
    return true;
}

bool X11VideoWindow::Sized(QSize size) {
    if (size == size_) return true;
    FreeImages();
    const std::size_t bytes = static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) * 4;
    xcb_void_cookie_t attached[2];
    for (int i = 0; i < 2; ++i) {
        const int fd = ::memfd_create("calmora-video-frame", MFD_CLOEXEC);
        if (fd < 0) return false;
        void* data = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0
                         ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                         : MAP_FAILED;
        if (data == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        images_[i].data = static_cast<std::uint8_t*>(data);
        images_[i].bytes = bytes;
        images_[i].segment = xcb_generate_id(connection_);
        // Read-only for the server: it only ever reads frames. xcb closes the descriptor once sent.
        attached[i] = xcb_shm_attach_fd_checked(connection_, images_[i].segment, fd, 1);
    }
    bool ok = true;
    for (const xcb_void_cookie_t& cookie : attached)
        if (Own(xcb_request_check(connection_, cookie))) ok = false;
    if (!ok) return false;
    size_ = size;
    return true;
}

void X11VideoWindow::FreeImages() {
    // A put still being read finishes first: the server handles requests in order.
    for (Image& image : images_) {
        if (image.segment) xcb_shm_detach(connection_, image.segment);
        if (image.data) ::munmap(image.data, image.bytes);
        image = Image{};
    }
    size_ = QSize();
    last_ = -1;
}

int X11VideoWindow::FreeImage() const {
    // The image not on screen if it is free, else the other one if that is.
    for (int i : {last_ == 0 ? 1 : 0, last_ == 0 ? 0 : 1})
        if (images_[i].reads == 0) return i;
    return -1;
}

void X11VideoWindow::Draw(const QImage& frame, int index) {
    std::uint8_t* pixels = images_[index].data;
    const int width = size_.width(), height = size_.height();
    const auto stride = static_cast<std::size_t>(width) * 4;
    if (frame.size() == size_ && frame.format() == QImage::Format_RGB32) {
        for (int y = 0; y < height; ++y)
            std::memcpy(pixels + stride * static_cast<std::size_t>(y), frame.constScanLine(y), stride);
        return;
    }
    QImage target(pixels, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB32);
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(QPoint(0, 0), size_), frame);
}

void X11VideoWindow::Put(int index) {
    Image& image = images_[index];
    xcb_shm_put_image(connection_, window_, gc_, static_cast<std::uint16_t>(size_.width()),
                      static_cast<std::uint16_t>(size_.height()), static_cast<std::uint16_t>(from_.x()),
                      static_cast<std::uint16_t>(from_.y()), static_cast<std::uint16_t>(geometry_.width()),
                      static_cast<std::uint16_t>(geometry_.height()), 0, 0, 24, XCB_IMAGE_FORMAT_Z_PIXMAP,
                      /*send_event=*/1, image.segment, 0);
    ++image.reads;
    last_ = index;
    lastPutMs_ = Steady();
    xcb_flush(connection_);
}

void X11VideoWindow::ReadEvents() {
    while (const auto event = Own(xcb_poll_for_event(connection_))) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == 0) {
            // Only this window's requests travel here: an error means the parent (and so the window)
            // went, or the server refused an image.
            broken_ = true;
        } else if (type == completionEvent_) {
            const auto* done = reinterpret_cast<const xcb_shm_completion_event_t*>(event.get());
            for (Image& image : images_)
                if (image.segment == done->shmseg && image.reads > 0) --image.reads;
        } else if (type == XCB_EXPOSE) {
            const auto* exposed = reinterpret_cast<const xcb_expose_event_t*>(event.get());
            if (exposed->window == window_ && exposed->count == 0 && mapped_ && last_ >= 0 && !Broken()) Put(last_);
        }
    }
    if (waiting_ && mapped_ && !Broken() && FreeImage() >= 0) {
        Waiting next = std::move(*waiting_);
        ShowLocked(next.frame, next.where, next.shown);
    }
}

bool X11VideoWindow::Broken() {
    if (xcb_connection_has_error(connection_)) broken_ = true;
    return broken_;
}

}  // namespace calmora::runtime
