// The window as a media player on the session bus (MPRIS): media keys, headset buttons, the desktop's
// media controls and phone remotes play, pause, stop and skip asanas through it. Owns
// org.mpris.MediaPlayer2.calmora (org.mpris.MediaPlayer2.calmora.instance<pid> when another window
// has it) and serves /org/mpris/MediaPlayer2.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace calmora::host {

struct MprisState {
    enum class Status { Stopped, Playing, Paused };
    Status status = Status::Stopped;
    int track = -1;  // the asana's place in the lesson (-1: none)
    QString title;   // the asana
    QString cue;     // the current cue's text, or "photo 2 of 3"
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canPlay = false;
    bool canPause = false;

    bool operator==(const MprisState&) const = default;
};

class Mpris final : public QObject {
public:
    // What the remote asks for. Each runs from the event loop after the call has been answered, so
    // that a message box it brings up does not keep the caller waiting.
    struct Handlers {
        std::function<void()> play, pause, playPause, stop, next, previous, raise, quit;
    };

    Mpris(QDBusConnection bus, Handlers handlers, QObject* parent = nullptr);
    ~Mpris() override;

    // The bus name owned, "" when there is no session bus or no name could be had.
    const QString& serviceName() const { return service_; }
    const MprisState& state() const { return state_; }
    // Publishes a new state; the properties that changed are signalled.
    void Update(const MprisState& state);

    // Called by the bus adaptors.
    void Ask(std::function<void()> Handlers::*which);

private:
    QDBusConnection bus_;
    Handlers handlers_;
    MprisState state_;
    QString service_;
    QObject* root_ = nullptr;
};

}  // namespace calmora::host
