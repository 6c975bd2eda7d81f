#include "runtime/qt/PictureBoxWidget.h"

#include "runtime/VideoFrames.h"
#include "runtime/qt/X11VideoWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>

namespace calmora::runtime {
namespace {

constexpr int kDesignWidth = 352;
constexpr int kDesignHeight = 288;

// Draws the image into the target, copying pixels at 1:1 and filtering smoothly otherwise.
void DrawScaled(QPainter& painter, const QRectF& target, const QImage& image) {
    if (std::abs(target.width() - image.width()) < 0.01 && std::abs(target.height() - image.height()) < 0.01 &&
        target.topLeft() == target.topLeft().toPoint()) {
        painter.drawImage(target.topLeft().toPoint(), image);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image);
}

}  // namespace

PictureBoxWidget::PictureBoxWidget(QWidget* surface, const QString& name, const QRect& design)
    : QWidget(surface), design_(design) {
    setObjectName(name);
    setGeometry(design);
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    // paintEvent covers every pixel; no background fill beforehand that could flash over a frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

PictureBoxWidget::~PictureBoxWidget() {
    if (direct_) DropDirect();
}

double PictureBoxWidget::scale() const {
    const auto* surface = dynamic_cast<const SurfaceWidget*>(parentWidget());
    return surface ? surface->scale() : 1.0;
}

void PictureBoxWidget::setPicture(QImage image, QSize designSize) {
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied &&
        image.format() != QImage::Format_RGB32)
        image = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                        : image.convertToFormat(QImage::Format_RGB32);
    imageSize_ = designSize.isValid() && !designSize.isEmpty() ? designSize : image.size();
    image_ = std::move(image);
    scaled_ = QImage();
    if (isVisible())
        repaint();
    else
        update();
}

void PictureBoxWidget::setVideoFrame(QImage frame) {
    frame_ = std::move(frame);
    framePainted_ = frame_.isNull();
    if (!frame_.isNull() && ShowDirect()) return;
    LeaveDirect();
    update();
}

QRectF PictureBoxWidget::FrameTarget() const {
    QSizeF size = QSizeF(frame_.size()) * scale();
    if (size.width() > width() || size.height() > height()) size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QPointF at((width() - size.width()) / 2, (height() - size.height()) / 2);
    return {QPointF(std::round(at.x()), std::round(at.y())), size};
}

void PictureBoxWidget::FramePainted() {
    if (framePainted_) return;
    framePainted_ = true;
    ++framesPainted_;
}

void PictureBoxWidget::TakeShownFrame() {
    const auto output = direct_ ? output_.lock() : nullptr;
    if (!output) return;
    if (std::optional<VideoFrame> shown = output->TakeShown()) {
        frame_ = FrameAsImage(*shown);
        framePainted_ = true;  // counted when it was put
    }
}

std::optional<PictureBoxWidget::Place> PictureBoxWidget::DirectPlace() const {
    if (frame_.isNull() || frame_.hasAlphaChannel() || !isVisible() || devicePixelRatioF() != 1.0) return {};
    const QWidget* top = window();
    // Whole pixels only: a frame placed between them is Qt's to filter against the background.
    const QRectF exact = FrameTarget();
    const QRect target = exact.toRect();
    if (QRectF(target) != exact || target.isEmpty()) return {};
    const QRect frame = target.translated(mapTo(top, QPoint(0, 0)));
    QRegion shown(frame);
    // A widget over the frame keeps its pixels if it paints them all itself (the control's 1-pixel
    // Picture2 over Picture1's last row); one that lets the frame show through leaves it to Qt.
    bool translucent = false;
    const auto cut = [&](const QObject* o) {
        const auto* w = qobject_cast<const QWidget*>(o);
        if (!w || w->isWindow() || !w->isVisible()) return;
        const QRect over = QRect(w->mapTo(top, QPoint(0, 0)), w->size()) & frame;
        if (over.isEmpty()) return;
        if (!w->testAttribute(Qt::WA_OpaquePaintEvent) && !w->autoFillBackground()) translucent = true;
        shown -= over;
    };
    for (const QObject* child : children()) cut(child);
    // Children stack in the order of their parent's list: those after a widget lie over it. What an
    // ancestor does not show is clipped.
    for (const QWidget* w = this; w != top; w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (!parent) return {};
        shown &= QRect(parent->mapTo(top, QPoint(0, 0)), parent->size());
        const QObjectList& siblings = parent->children();
        for (auto it = siblings.begin() + siblings.indexOf(w) + 1; it < siblings.end(); ++it) cut(*it);
    }
    // The frame's window is one rectangle.
    if (translucent || shown.rectCount() != 1) return {};
    return Place{frame, shown.boundingRect()};
}

bool PictureBoxWidget::ShowDirect() {
    static const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!x11) return false;
    const WId top = window()->internalWinId();
    if (!top || top == directRefusedFor_) return false;
    // Worked out again only when something of the window moved, came or went (eventFilter hears of
    // it once the frame's window exists), or the frame's size changed.
    if (!placeKnown_ || placeFrameSize_ != frame_.size()) {
        WorkOutPlace();
        // Qt paints the box once more: the background around a frame that does not fill it, where
        // the picture or a frame of another size was.
        if (place_) update();
    }
    if (!place_) return false;
    if (!direct_ || direct_->parent() != top) {
        if (direct_) DropDirect();  // made for a top-level window that is gone
        direct_ = X11VideoWindow::Create(static_cast<std::uint32_t>(top));
        if (!direct_) {
            directRefusedFor_ = top;
            return false;
        }
        direct_->onFramePut = [this] { FramePainted(); };
        QCoreApplication::instance()->installEventFilter(this);
    }
    if (direct_->Show(frame_, place_->frame, place_->shown)) {
        // The frames after this one go to the window from the streaming thread.
        if (auto output = output_.lock()) output->SetDirect(direct_.get());
        return true;
    }
    directRefusedFor_ = top;
    LeaveDirect();
    DropDirect();
    return false;
}

void PictureBoxWidget::WorkOutPlace() {
    place_ = DirectPlace();
    placeFrameSize_ = frame_.size();
    placeKnown_ = direct_ != nullptr;  // the event filter keeps it known only while it listens
}

void PictureBoxWidget::DropDirect() {
    // The streaming thread lets go of the window before it is destroyed.
    if (auto output = output_.lock()) output->SetDirect(nullptr);
    direct_.reset();
    QCoreApplication::instance()->removeEventFilter(this);
}

void PictureBoxWidget::LeaveDirect() {
    if (!direct_) return;
    if (auto output = output_.lock()) output->SetDirect(nullptr);
    if (!direct_->shown()) return;
    // Painted under the frame's window first, so that taking it away uncovers what the box shows now.
    TakeShownFrame();
    repaint();
    direct_->Hide();
}

void PictureBoxWidget::PlaceDirectLater() {
    if (placeQueued_) return;
    placeQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            placeQueued_ = false;
            if (!direct_ || !direct_->shown()) return;
            TakeShownFrame();
            WorkOutPlace();
            if (place_ && window()->internalWinId() == direct_->parent() &&
                direct_->Show(frame_, place_->frame, place_->shown))
                return;
            LeaveDirect();
            update();
        },
        Qt::QueuedConnection);
}

bool PictureBoxWidget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
    case QEvent::ParentChange:
        // Anything of the window that moves, comes or goes may cover or uncover the frame.
        if (auto* w = qobject_cast<QWidget*>(watched); w && (w == this || w->window() == window())) {
            placeKnown_ = false;
            if (direct_ && direct_->shown()) PlaceDirectLater();
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void PictureBoxWidget::paintEvent(QPaintEvent* event) {
    TakeShownFrame();
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const double s = scale();
    const QImage* shown = nullptr;
    QRectF target;
    if (!frame_.isNull()) {
        // The video covers the picture while it is open.
        shown = &frame_;
        target = FrameTarget();
    } else if (!image_.isNull()) {
        // From the top-left corner at its design size; what does not fit the box is clipped.
        shown = &image_;
        target = QRectF(QPointF(0, 0), QSizeF(imageSize_) * s);
    }
    // The background only where nothing opaque covers it: a full-size frame is drawn once, not over
    // a fill of the same pixels.
    if (!shown || shown->hasAlphaChannel() || !target.contains(QRectF(rect())))
        painter.fillRect(rect(), palette().color(QPalette::Window));
    if (shown == &image_ && target.size().toSize() != image_.size()) {
        // A photo is scaled once per picture and size, averaging over the pixels it drops: one decoded
        // several times larger than it is shown would alias if sampled at each paint.
        const QSize device = (target.size() * devicePixelRatioF()).toSize();
        if (scaled_.size() != device) {
            scaled_ = image_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled_.setDevicePixelRatio(devicePixelRatioF());
        }
        painter.drawImage(target.topLeft(), scaled_);
    } else if (shown) {
        DrawScaled(painter, target, *shown);
    }
    if (shown == &frame_) FramePainted();
}

void QtVideoOutput::Show(VideoFrame frame) {
    std::lock_guard lock(mutex_);
    if (!box_) return;
    if (direct_ && frame.format == VideoFrame::Format::RGB32 && frame.planes[0] &&
        direct_->PutFrame(frame.planes[0], frame.width, frame.height, frame.strides[0])) {
        pending_.reset();  // older
        shown_ = std::move(frame);
        box_->countFramePut();
        return;
    }
    shown_.reset();  // older than what the box is given now
    pending_ = std::move(frame);
    if (posted_) return;  // the UI thread has not taken the previous one yet: it takes this one
    posted_ = true;
    // Queued to the box: dropped by Qt if the box goes first; the box is not deleted while this holds
    // the lock (Detach waits for it).
    QMetaObject::invokeMethod(
        box_, [self = shared_from_this()] { self->Deliver(); }, Qt::QueuedConnection);
}

void QtVideoOutput::Deliver() {
    std::optional<VideoFrame> frame;
    PictureBoxWidget* box = nullptr;
    {
        std::lock_guard lock(mutex_);
        posted_ = false;
        frame = std::exchange(pending_, std::nullopt);
        box = box_;
    }
    // Converted (or wrapped) here rather than on the streaming thread: a frame replaced before the UI
    // thread got to it costs nothing.
    if (box && frame) box->setVideoFrame(FrameAsImage(*frame));
}

void QtVideoOutput::Clear() {
    PictureBoxWidget* box = nullptr;
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
        shown_.reset();
        box = box_;
    }
    if (box) box->setVideoFrame({});
}

void QtVideoOutput::Detach() {
    std::lock_guard lock(mutex_);
    box_ = nullptr;
    direct_ = nullptr;
    pending_.reset();
    shown_.reset();
}

void QtVideoOutput::SetDirect(X11VideoWindow* window) {
    std::lock_guard lock(mutex_);
    direct_ = window;
}

std::optional<VideoFrame> QtVideoOutput::TakeShown() {
    std::lock_guard lock(mutex_);
    return std::exchange(shown_, std::nullopt);
}

SurfaceWidget::SurfaceWidget(QWidget* parent) : QWidget(parent) {
    setMinimumSize(kDesignWidth, kDesignHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAutoFillBackground(true);
    resize(kDesignWidth, kDesignHeight);
}

QSize SurfaceWidget::sizeHint() const { return {kDesignWidth, kDesignHeight}; }

double SurfaceWidget::scale() const {
    return std::min(static_cast<double>(width()) / kDesignWidth, static_cast<double>(height()) / kDesignHeight);
}

QPointF SurfaceWidget::origin() const {
    const double s = scale();
    return {(width() - kDesignWidth * s) / 2, (height() - kDesignHeight * s) / 2};
}

void SurfaceWidget::place(PictureBoxWidget* box) const {
    const double s = scale();
    const QPointF o = origin();
    const QRect& d = box->designRect();
    // Edges rounded, not sizes: boxes that touch in the design still touch.
    const int left = static_cast<int>(std::lround(o.x() + d.left() * s));
    const int top = static_cast<int>(std::lround(o.y() + d.top() * s));
    const int right = static_cast<int>(std::lround(o.x() + (d.left() + d.width()) * s));
    const int bottom = static_cast<int>(std::lround(o.y() + (d.top() + d.height()) * s));
    box->setGeometry(left, top, std::max(right - left, 1), std::max(bottom - top, 1));
}

void SurfaceWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    for (QObject* child : children())
        if (auto* box = dynamic_cast<PictureBoxWidget*>(child)) place(box);
}

}  // namespace calmora::runtime
