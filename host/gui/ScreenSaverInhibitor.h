// Keeps the screen from blanking while a lesson plays: asks the desktop portal
// (org.freedesktop.portal.Inhibit) to inhibit idle, or org.freedesktop.ScreenSaver where there is no
// portal, and gives the inhibition back when told. Asynchronous: the window never waits on the bus;
// without a session bus nothing happens.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace calmora::host {

class ScreenSaverInhibitor final : public QObject {
public:
    // window: the portal's parent window identifier ("x11:<hex id>", "" when unknown).
    explicit ScreenSaverInhibitor(QDBusConnection bus, QObject* parent = nullptr);
    ~ScreenSaverInhibitor() override;

    void SetWindow(const QString& window) { window_ = window; }
    // Inhibits idle (true) or releases the inhibition (false); repeated calls with the same value do nothing.
    void SetInhibited(bool inhibited);
    bool inhibited() const { return wanted_; }

private:
    enum class Held { None, Asking, Portal, ScreenSaver };
    void AskPortal();
    void AskScreenSaver();
    void Granted(Held how);
    void Release();

    QDBusConnection bus_;
    QString window_;
    bool wanted_ = false;
    Held held_ = Held::None;
    QString portalHandle_;  // the portal's request object, closed to release
    quint32 cookie_ = 0;    // the ScreenSaver's cookie
    int requests_ = 0;      // makes each portal handle token unique
};

}  // namespace calmora::host
