/*
 * Keeps an idle inhibition while one is wanted, through a small state machine. held_ is None,
 * Asking while a request is out, or Portal or ScreenSaver once granted. SetInhibited records the
 * wish in wanted_ and starts a request only from None. The request goes to the portal first and
 * falls back to org.freedesktop.ScreenSaver when the portal call errors. Replies arrive through
 * watchers, and Granted re-checks wanted_, so a release wished for mid-request happens when the
 * reply lands.
 */
#include "ScreenSaverInhibitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace calmora::host {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kReason = QStringLiteral("A lesson is playing");
constexpr quint32 kInhibitIdle = 8;  // the portal's flag for "the session going idle"

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    // The services also drop an inhibition when its owner leaves the bus; say so anyway.
    if (held_ == Held::Portal || held_ == Held::ScreenSaver) Release();
}

void ScreenSaverInhibitor::SetInhibited(bool inhibited) {
    if (inhibited == wanted_) return;
    wanted_ = inhibited;
    // While a request is under way its reply decides (see Granted).
    if (held_ == Held::Asking) return;
    if (wanted_ && held_ == Held::None)
        AskPortal();
    else if (!wanted_ && held_ != Held::None)
        Release();
}

void ScreenSaverInhibitor::AskPortal() {
    // Set before the call goes out, so a SetInhibited arriving meanwhile only records wanted_.
    held_ = Held::Asking;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    const QVariantMap options{{QStringLiteral("reason"), kReason},
                              {QStringLiteral("handle_token"), QStringLiteral("calmora%1").arg(++requests_)}};
    call << window_ << kInhibitIdle << options;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // deleteLater, because the watcher is still inside its finished emission.
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {  // no portal (or one without Inhibit): the screen saver itself
            AskScreenSaver();
            return;
        }
        // The returned path names the Request object whose Close ends the inhibition.
        portalHandle_ = reply.value().path();
        Granted(Held::Portal);
    });
}

void ScreenSaverInhibitor::AskScreenSaver() {
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("calmora") << kReason;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {  // nobody to ask: the screen may blank
            // No retry: a later false-then-true SetInhibited asks the portal again from the start.
            held_ = Held::None;
            return;
        }
        cookie_ = reply.value();
        Granted(Held::ScreenSaver);
    });
}

void ScreenSaverInhibitor::Granted(Held how) {
    held_ = how;
    if (!wanted_) Release();  // paused or stopped while the request was under way
}

// A default QDBusMessage is an invalid message, so nothing is sent when no grant was held. held_
// is reset before the fire-and-forget send, and no reply is awaited.
void ScreenSaverInhibitor::Release() {
    QDBusMessage call;
    if (held_ == Held::Portal)
        call = QDBusMessage::createMethodCall(
            kPortalService, portalHandle_, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"));
    else if (held_ == Held::ScreenSaver)
        (call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                               QStringLiteral("UnInhibit")))
            << cookie_;
    held_ = Held::None;
    if (call.type() == QDBusMessage::MethodCallMessage) bus_.send(call);
}

}  // namespace calmora::host
