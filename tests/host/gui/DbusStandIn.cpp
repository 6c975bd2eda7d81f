// A stand-in for the desktop's idle inhibitors on a test's private session bus:
//
//   dbus_stand_in portal|screensaver LOG
//
// owns org.freedesktop.portal.Desktop (Inhibit, and Close on the request it hands out) or
// org.freedesktop.ScreenSaver (Inhibit, UnInhibit) and appends one line per call to LOG:
//   Inhibit <window> <flags> <reason> -> <handle>      Close <handle>
//   Inhibit <application> <reason> -> <cookie>          UnInhibit <cookie>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTextStream>
#include <QVariantMap>

#include <cstdio>

namespace {

// Registered with SubPath, so it answers calls on its object path and on every path beneath it;
// portal_ picks which of the two interfaces it imitates, so one process plays only one service.
class Recorder final : public QDBusVirtualObject {
public:
    Recorder(QString log, bool portal) : log_(std::move(log)), portal_(portal) {}

    // Returns no introspection data, so nothing advertises the methods and callers must know them.
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        const QList<QVariant> a = m.arguments();
        if (portal_ && m.member() == QLatin1String("Inhibit") && a.size() == 3) {
            const QVariantMap options = qdbus_cast<QVariantMap>(a[2]);
            // The connection's unique name without its leading colon and with dots as underscores,
            // e.g. :1.42 becomes 1_42, followed by the caller's handle_token.
            QString sender = bus.baseService().mid(1);
            sender.replace(QLatin1Char('.'), QLatin1Char('_'));
            const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                       .arg(sender, options.value(QStringLiteral("handle_token")).toString());
            Write(
                QStringLiteral("Inhibit %1 %2 %3 -> %4")
                    .arg(a[0].toString(), a[1].toString(), options.value(QStringLiteral("reason")).toString(), handle));
            // The handle goes back as an object path; a later Close on that path lies under the
            // registered object and so reaches this handler.
            bus.send(m.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        } else if (portal_ && m.member() == QLatin1String("Close")) {
            Write(QStringLiteral("Close %1").arg(m.path()));
            bus.send(m.createReply());
        } else if (!portal_ && m.member() == QLatin1String("Inhibit") && a.size() == 2) {
            // Starts at 41 and is incremented before use, so the first Inhibit logs and returns 42
            // and each further one adds 1.
            const quint32 cookie = ++cookies_;
            Write(QStringLiteral("Inhibit %1 %2 -> %3").arg(a[0].toString(), a[1].toString()).arg(cookie));
            bus.send(m.createReply(QVariant::fromValue(cookie)));
        } else if (!portal_ && m.member() == QLatin1String("UnInhibit") && a.size() == 1) {
            Write(QStringLiteral("UnInhibit %1").arg(a[0].toUInt()));
            bus.send(m.createReply());
        } else {
            // Any other call, or a known one with the wrong argument count, is logged as
            // unexpected and answered with UnknownMethod so the caller gets an error reply instead
            // of waiting for a timeout.
            Write(QStringLiteral("unexpected %1 %2").arg(m.path(), m.member()));
            bus.send(m.createErrorReply(QDBusError::UnknownMethod, m.member()));
        }
        // Every branch has already sent a reply, so the message counts as handled.
        return true;
    }

private:
    // Opens the log afresh for each line in append mode, so a test can read it at any time; if it
    // cannot be opened, the line is dropped.
    void Write(const QString& line) {
        QFile f(log_);
        if (!f.open(QIODevice::Append | QIODevice::Text)) return;
        QTextStream(&f) << line << '\n';
    }

    QString log_;
    bool portal_;
    quint32 cookies_ = 41;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: dbus_stand_in portal|screensaver LOG\n");
        return 2;
    }
    // Any first argument other than portal means the screensaver service.
    const bool portal = QByteArray(argv[1]) == "portal";
    QDBusConnection bus = QDBusConnection::sessionBus();
    Recorder recorder(QString::fromLocal8Bit(argv[2]), portal);
    const QString path =
        portal ? QStringLiteral("/org/freedesktop/portal/desktop") : QStringLiteral("/org/freedesktop/ScreenSaver");
    // The object is registered before the name, so once a test sees the name on the bus the object
    // can answer; failing either exits 1, apart from the usage error's 2.
    if (!bus.registerVirtualObject(path, &recorder, QDBusConnection::SubPath) ||
        !bus.registerService(portal ? QStringLiteral("org.freedesktop.portal.Desktop")
                                    : QStringLiteral("org.freedesktop.ScreenSaver"))) {
        std::fprintf(stderr, "dbus_stand_in: cannot serve on the session bus\n");
        return 1;
    }
    // Runs until the test terminates or kills it.
    return QCoreApplication::exec();
}
