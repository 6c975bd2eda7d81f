/*
 * Holds back a quit request, Ctrl+Q or the window manager's WM_DELETE_WINDOW for the main window,
 * that arrives while a modal box is active, and closes the window once that box finishes. An
 * application-wide event filter catches the key. On X11 a native filter catches the close message,
 * using atoms interned once in the constructor. Both paths lead to Request, which keeps the active
 * dialog in a guarded pointer and connects its finished signal to the close.
 */
#include "DeferredQuit.h"

#include <QApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstring>

namespace calmora::host {
namespace {

// only_if_exists is 1, so a name the server does not know, like a failed request, gives
// XCB_ATOM_NONE; the reply is released with free.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

DeferredQuit::DeferredQuit(QWidget& window) : QObject(&window), window_(window) {
    qApp->installEventFilter(this);
    // The window manager's close request reaches Qt as an X client message, which Qt drops while a
    // box is open; it is seen here first.
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* c = x11->connection()) {
            protocolsAtom_ = Atom(c, "WM_PROTOCOLS");
            deleteWindowAtom_ = Atom(c, "WM_DELETE_WINDOW");
            qApp->installNativeEventFilter(this);
        }
    }
}

DeferredQuit::~DeferredQuit() {
    if (deleteWindowAtom_) qApp->removeNativeEventFilter(this);
}

void DeferredQuit::Request() {
    // Only one box is waited on: a second request while one is pending adds no second connection.
    if (box_) return;
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || box == &window_) return;
    box_ = box;
    // box_ is cleared before close(), so pending() is already false while the window closes.
    connect(box, &QDialog::finished, this, [this] {
        box_.clear();
        window_.close();
    });
}

bool DeferredQuit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && QApplication::activeModalWidget() && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Quit)) Request();
    }
    // The key is never consumed; the box still gets it.
    return QObject::eventFilter(watched, event);
}

bool DeferredQuit::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !QApplication::activeModalWidget()) return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, such as the window manager, and is masked
    // off before the type is compared.
    if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
    if (m->type == protocolsAtom_ && m->format == 32 && m->data.data32[0] == deleteWindowAtom_ &&
        m->window == static_cast<xcb_window_t>(window_.winId()))
        Request();
    // Always false: Qt goes on handling the message as usual.
    return false;
}

}  // namespace calmora::host
