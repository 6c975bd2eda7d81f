#include "Gui.h"

#include "CatalogueInfo.h"
#include "MainWindow.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// Read by LeakSanitizer builds only. Qt's session-bus connection (libdbus), its Wayland connection
// (libwayland-client), GLib's type system and GStreamer's plug-in registry keep one-time allocations
// until the process ends; they are not leaks of this program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libwayland-client.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgstreamer-1.0.so\nleak:/gstreamer-1.0/\n";
}

namespace calmora::host {
namespace {

// Whether a server listens on the local socket; a name starting with '@' is in the abstract namespace.
bool Listening(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path[0] == '@') address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size())) == 0;
    ::close(fd);
    return ok;
}

// A Wayland compositor for $WAYLAND_DISPLAY (a name in $XDG_RUNTIME_DIR, or a path).
bool WaylandReachable(bool explicitly) {
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty()) {
        if (!explicitly) return false;
        name = "wayland-0";  // what the Wayland client library falls back to
    }
    if (name.startsWith('/')) return Listening(name.toStdString());
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && Listening((runtime + '/' + name).toStdString());
}

// An X server for $DISPLAY: a local one's socket, or any remote one (asked by Qt itself).
bool XReachable() {
    const std::string display = qgetenv("DISPLAY").toStdString();
    const auto colon = display.rfind(':');
    if (display.empty() || colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix" && host[0] != '/') return true;
    if (host.starts_with('/')) return Listening(display);  // a launchd-style socket path
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    const std::string socket = "/tmp/.X11-unix/X" + number;
    return Listening(socket) || Listening("@" + socket);
}

// Whether Qt will get a window on screen. Qt ends the process when its platform cannot start, so
// look for a display server first. The window draws everything itself, so any platform does: Qt
// chooses between Wayland and X (by the session type) when both are there; when only one is, it is
// named for Qt, whose default may be the other.
bool CanOpenWindow() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("wayland")) return WaylandReachable(true);
    if (platform.startsWith("xcb")) return XReachable();
    if (!platform.isEmpty()) return true;  // offscreen, vnc, ...: Qt's own business
    const bool wayland = WaylandReachable(false);
    const bool x = XReachable();
    if (wayland != x) qputenv("QT_QPA_PLATFORM", wayland ? "wayland" : "xcb");
    return wayland || x;
}

// The lesson starts once the window is on screen, so that the first frame of a video is not drawn
// into a window that Qt has not painted yet (gives up waiting after a second).
void StartWhenOnScreen(MainWindow& window, int attempt) {
    QTimer::singleShot(attempt == 0 ? 0 : 10, &window, [&window, attempt] {
        QWindow* handle = window.windowHandle();
        if (handle && !handle->isExposed() && attempt < 100)
            StartWhenOnScreen(window, attempt + 1);
        else
            window.Begin();
    });
}

}  // namespace

int RunGui(int argc, char** argv, const HostOptions& options, const std::vector<ScriptAction>& script) {
    // A program (or test) that embeds the window brings its own application object.
    std::unique_ptr<QApplication> ownApp;
    if (!QCoreApplication::instance()) {
        if (!CanOpenWindow()) return -1;
        ownApp = std::make_unique<QApplication>(argc, argv);
    } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return -1;
    }
    QApplication::setOrganizationName(QStringLiteral("Calmora"));
    QApplication::setApplicationName(QStringLiteral("calmora"));
    // The window decides the exit status; closing it must not end the loop behind its back.
    QApplication::setQuitOnLastWindowClosed(false);

    // Read before the control opens the catalogue (it holds it exclusively).
    CatalogueInfo info = options.resources.empty() ? CatalogueInfo{} : ReadCatalogueInfo(options.resources);
    int status = 3;
    {
        MainWindow window(options, script, std::move(info));
        window.show();
        StartWhenOnScreen(window, 0);
        QApplication::exec();
        status = window.ExitStatus();
    }
    std::fflush(stdout);
    return status;
}

}  // namespace calmora::host
