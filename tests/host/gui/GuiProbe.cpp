/*
 * Finds the calmora window's widgets by object name among the application's visible widgets, and
 * grabs the screen's pixels under a global rectangle; the status reader and the widget grab are
 * built on these two.
 */
#include "GuiProbe.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace calmora::testing {

QWidget* FindWidget(const QString& objectName) {
    // Hidden widgets with the name are skipped; of several visible ones, the first in allWidgets()
    // order is returned.
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == objectName && w->isVisible()) return w;
    return nullptr;
}

QString StatusLine() {
    auto* label = qobject_cast<QLabel*>(FindWidget(QStringLiteral("status")));
    return label ? label->text() : QString();
}

QImage GrabScreen(const QRect& global) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the grab is a null image.
    if (!screen) return {};
    // Window 0 is the root: the grab shows what is on screen, other clients' drawing included.
    return screen->grabWindow(0, global.x(), global.y(), global.width(), global.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage GrabScreen(const QWidget& widget) {
    // A top-level window's frame geometry is already global and includes its frame; a child's
    // origin must be mapped to global coordinates.
    if (widget.isWindow()) return GrabScreen(widget.frameGeometry());
    return GrabScreen(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

}  // namespace calmora::testing
