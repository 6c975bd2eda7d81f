#include "runtime/qt/PictureBoxWidget.h"

#include <QPaintEvent>
#include <QPainter>

#include <utility>

namespace calmora::runtime {

PictureBoxWidget::PictureBoxWidget(QWidget* surface, const QString& name, const QRect& where) : QWidget(surface) {
    setObjectName(name);
    setGeometry(where);
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    // Its own X window, so a video sink can draw into it; the ancestors (the host's layout) stay
    // alien widgets.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // paintEvent covers every pixel; no background fill beforehand that could flash over a video
    // frame on an expose.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void PictureBoxWidget::setPicture(QImage image, QSize size) {
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied &&
        image.format() != QImage::Format_RGB32)
        image = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                        : image.convertToFormat(QImage::Format_RGB32);
    image_ = std::move(image);
    size_ = image_.isNull() ? QSize() : size;
    scaled_ = QImage();
    if (isVisible())
        repaint();
    else
        update();
}

void PictureBoxWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // At the top-left corner; a picture that fits the box keeps its pixels exactly.
    if (image_.isNull()) return;
    if (image_.size() == size_) {
        painter.drawImage(0, 0, image_);
        return;
    }
    // Scaled once per picture and screen size, averaging over the pixels it drops: a photo decoded
    // several times larger than the box would alias if sampled at each paint.
    const QSize device = (QSizeF(size_) * devicePixelRatioF()).toSize();
    if (scaled_.size() != device) scaled_ = image_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(QRect(QPoint(0, 0), size_), scaled_);
}

}  // namespace calmora::runtime
