/*
 * Publishes the player on the session bus through two Qt adaptors attached to one plain object,
 * root_. MprisRoot serves identity and Raise/Quit, and MprisPlayer serves transport properties and
 * commands. Both read their property values from the owning Mpris's cached state. Update replaces
 * that state and announces it with a PropertiesChanged signal that carries only the fields that
 * differ. Incoming commands go through Ask, which defers the matching handler to the event loop.
 * Signals go out only once the constructor has exported the object and taken a bus name.
 */
#include "Mpris.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace calmora::host {
namespace {

const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Gives the spelling the PlaybackStatus property carries; Stopped, and any value outside the three
// enumerators, falls through to "Stopped".
QString StatusWord(MprisState::Status s) {
    switch (s) {
    case MprisState::Status::Playing: return QStringLiteral("Playing");
    case MprisState::Status::Paused: return QStringLiteral("Paused");
    case MprisState::Status::Stopped: break;
    }
    return QStringLiteral("Stopped");
}

// Absent title or cue leaves its key out instead of sending an empty string. The cue goes in as a
// one-element list because xesam:artist is a list of strings. Track 2 gives the object path
// /org/calmora/Calmora/asana/2.
QVariantMap Metadata(const MprisState& s) {
    // A lesson without a current asana has the track id the interface reserves for "no track".
    QVariantMap m{{QStringLiteral("mpris:trackid"),
                   QVariant::fromValue(
                       QDBusObjectPath(s.track < 0 ? QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")
                                                   : QStringLiteral("/org/calmora/Calmora/asana/%1").arg(s.track)))}};
    if (!s.title.isEmpty()) m.insert(QStringLiteral("xesam:title"), s.title);
    if (!s.cue.isEmpty()) m.insert(QStringLiteral("xesam:artist"), QStringList{s.cue});
    return m;
}

}  // namespace

// org.mpris.MediaPlayer2: who the player is.
class MprisRoot final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ None)
    Q_PROPERTY(QStringList SupportedMimeTypes READ None)

public:
    // The adaptor is a Qt child of object, and object is root_, a child of Mpris, so the reference
    // mpris_ cannot outlive the Mpris it points to.
    MprisRoot(QObject* object, Mpris& mpris) : QDBusAbstractAdaptor(object), mpris_(mpris) {}
    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return QStringLiteral("Calmora"); }
    QString DesktopEntry() const { return QStringLiteral("org.calmora.Calmora"); }
    // Serves both SupportedUriSchemes and SupportedMimeTypes, in keeping with OpenUri doing
    // nothing.
    QStringList None() const { return {}; }

public slots:
    // Ask only queues the handler, so the bus call is answered at once.
    void Raise() { mpris_.Ask(&Mpris::Handlers::raise); }
    void Quit() { mpris_.Ask(&Mpris::Handlers::quit); }

private:
    Mpris& mpris_;
};

// org.mpris.MediaPlayer2.Player: the transport. An asana has no seekable position, so Seek and
// SetPosition do nothing (CanSeek is false).
class MprisPlayer final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ One)
    Q_PROPERTY(double MinimumRate READ One)
    Q_PROPERTY(double MaximumRate READ One)
    Q_PROPERTY(double Volume READ One)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ False)
    Q_PROPERTY(bool CanControl READ True)

public:
    MprisPlayer(QObject* object, Mpris& mpris) : QDBusAbstractAdaptor(object), mpris_(mpris) {}
    // Properties are read live from Mpris::state() on each Get, so a Get reports what Update last
    // stored even when no signal went out.
    QString PlaybackStatus() const { return StatusWord(mpris_.state().status); }
    // Stands for Rate, MinimumRate, MaximumRate and Volume, fixing the rate at 1.
    double One() const { return 1.0; }
    QVariantMap Metadata() const { return calmora::host::Metadata(mpris_.state()); }
    qlonglong Position() const { return 0; }
    bool CanGoNext() const { return mpris_.state().canGoNext; }
    bool CanGoPrevious() const { return mpris_.state().canGoPrevious; }
    bool CanPlay() const { return mpris_.state().canPlay; }
    bool CanPause() const { return mpris_.state().canPause; }
    bool False() const { return false; }
    bool True() const { return true; }

public slots:
    void Play() { mpris_.Ask(&Mpris::Handlers::play); }
    void Pause() { mpris_.Ask(&Mpris::Handlers::pause); }
    void PlayPause() { mpris_.Ask(&Mpris::Handlers::playPause); }
    void Stop() { mpris_.Ask(&Mpris::Handlers::stop); }
    void Next() { mpris_.Ask(&Mpris::Handlers::next); }
    void Previous() { mpris_.Ask(&Mpris::Handlers::previous); }
    // Being slots, these calls succeed with an empty reply instead of failing as unknown methods.
    void Seek(qlonglong) {}
    void SetPosition(const QDBusObjectPath&, qlonglong) {}
    void OpenUri(const QString&) {}

signals:
    void Seeked(qlonglong position);

private:
    Mpris& mpris_;
};

// Without a connected bus, root_ stays null and service_ empty, so Update never signals and the
// destructor touches nothing on the bus.
Mpris::Mpris(QDBusConnection bus, Handlers handlers, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), handlers_(std::move(handlers)) {
    if (!bus_.isConnected()) return;
    root_ = new QObject(this);
    new MprisRoot(root_, *this);
    new MprisPlayer(root_, *this);
    // On failure no name is requested, so service_ stays empty while root_ is set.
    if (!bus_.registerObject(kPath, root_, QDBusConnection::ExportAdaptors)) return;
    // A second window takes a name of its own, as the interface asks of players with several instances.
    const QString name = QStringLiteral("org.mpris.MediaPlayer2.calmora");
    // The plain name is tried first, then one suffixed with this process id, for example
    // org.mpris.MediaPlayer2.calmora.instance4242. DontQueueService makes a taken name fail at
    // once instead of waiting in line.
    for (const QString& candidate :
         {name, name + QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid())}) {
        const auto reply = bus_.interface()->registerService(candidate, QDBusConnectionInterface::DontQueueService,
                                                             QDBusConnectionInterface::DontAllowReplacement);
        // An invalid reply or any answer but ServiceRegistered moves on to the next candidate; if
        // both fail, service_ stays empty.
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            service_ = candidate;
            break;
        }
    }
}

Mpris::~Mpris() {
    // The name is released before the path, the reverse of the order they were taken in.
    if (!service_.isEmpty()) bus_.unregisterService(service_);
    if (root_) bus_.unregisterObject(kPath);
}

// which points at one Handlers member. The zero-delay single shot runs it from the event loop
// after the bus call has returned, and the context object this drops it if Mpris is destroyed
// first.
void Mpris::Ask(std::function<void()> Handlers::*which) {
    QTimer::singleShot(0, this, [this, which] {
        // An unset handler makes the command a no-op.
        if (const auto& handler = handlers_.*which) handler();
    });
}

void Mpris::Update(const MprisState& state) {
    if (state == state_) return;
    QVariantMap changed;
    if (state.status != state_.status) changed.insert(QStringLiteral("PlaybackStatus"), StatusWord(state.status));
    // Any change to track, title or cue resends the whole Metadata map. For example, Playing to
    // Paused on the same asana adds only PlaybackStatus.
    if (state.track != state_.track || state.title != state_.title || state.cue != state_.cue)
        changed.insert(QStringLiteral("Metadata"), Metadata(state));
    if (state.canGoNext != state_.canGoNext) changed.insert(QStringLiteral("CanGoNext"), state.canGoNext);
    if (state.canGoPrevious != state_.canGoPrevious)
        changed.insert(QStringLiteral("CanGoPrevious"), state.canGoPrevious);
    if (state.canPlay != state_.canPlay) changed.insert(QStringLiteral("CanPlay"), state.canPlay);
    if (state.canPause != state_.canPause) changed.insert(QStringLiteral("CanPause"), state.canPause);
    // The state is stored even without a bus name, so getters still report it.
    state_ = state;
    if (service_.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The PropertiesChanged arguments are the interface, the changed values, and an empty list of
    // invalidated names.
    signal << kPlayerInterface << changed << QStringList();
    bus_.send(signal);
}

}  // namespace calmora::host

#include "Mpris.moc"
