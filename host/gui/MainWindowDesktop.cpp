// The window's part in the desktop: the lesson view, the media controls on the session bus (MPRIS),
// the screen saver held off while a lesson plays, and what the window remembers between runs.
#include "DeferredQuit.h"
#include "FullscreenView.h"
#include "MainWindow.h"
#include "ScreenSaverInhibitor.h"

#include <QAction>
#include <QDBusConnection>
#include <QLabel>
#include <QSettings>
#include <QTimer>
#include <QTreeWidget>

namespace calmora::host {
namespace {

// Converts by the view's length, so a view that has no terminating null still converts whole.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Every read and write here opens the same scope, so the geometry, the full-screen flag and the
// last asana share one store between runs.
QSettings Settings() { return QSettings(QStringLiteral("Calmora"), QStringLiteral("calmora")); }

const QString kAsanaKey = QStringLiteral("asana");
const QString kGeometryKey = QStringLiteral("geometry");
const QString kFullscreenKey = QStringLiteral("fullscreen");

}  // namespace

// Needs view_, the list, the actions and status_ to exist already; it links them to the lesson
// view, the screen saver and the media controls, then publishes a first state.
void MainWindow::CreateDesktopParts() {
    // A catalogue problem stays in sight in the view: it may be the first thing a remembered full
    // screen shows.
    view_->HideInView({lessonLabel_, list_, buttons_});
    view_->SetTransport({previous_, play_, pause_, resume_, stop_, next_, fullscreen_});
    // Each switch of the view is mirrored in the action's check mark and stored at once; leaving
    // full screen gives keyboard focus back to the list.
    view_->onChanged = [this](bool on) {
        fullscreen_->setChecked(on);
        Settings().setValue(kFullscreenKey, on);
        if (!on) list_->setFocus();
    };

    new DeferredQuit(*this);

    const QDBusConnection bus = QDBusConnection::sessionBus();
    inhibitor_ = new ScreenSaverInhibitor(bus, this);
    // A zero-interval single-shot timer: UpdateDesktop restarts it each time, so several updates
    // in one event-loop pass lead to a single timeout, and an asana that ends just before the next
    // starts does not release the screen saver in between.
    inhibitSync_ = new QTimer(this);
    inhibitSync_->setSingleShot(true);
    inhibitSync_->setInterval(0);
    connect(inhibitSync_, &QTimer::timeout, this, [this] {
        // The window id is only handed over while the window is visible, written in hexadecimal
        // after "x11:"; the hold lasts while an asana runs and the window is not closing.
        if (isVisible()) inhibitor_->SetWindow(QStringLiteral("x11:%1").arg(winId(), 0, 16));
        inhibitor_->SetInhibited(!closing_ && status_.Running());
    });

    Mpris::Handlers remote;
    // Resumes a paused asana, starts the selected one when nothing runs, and does nothing while
    // one is running.
    remote.play = [this] {
        if (status_.activity() == Activity::Paused)
            Resume();
        else if (!status_.Running())
            Play();
    };
    remote.pause = [this] { Pause(); };
    remote.playPause = [this] {
        if (status_.Running() || status_.activity() == Activity::Paused)
            TogglePause();
        else
            Play();
    };
    remote.stop = [this] { Stop(); };
    remote.next = [this] { Next(); };
    remote.previous = [this] { Previous(); };
    remote.raise = [this] {
        show();
        raise();
        activateWindow();
    };
    remote.quit = [this] { close(); };
    mpris_ = new Mpris(bus, std::move(remote), this);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &MainWindow::UpdateDesktop);
    UpdateDesktop();
}

MprisState MainWindow::DesktopState() const {
    MprisState s;
    const int selected = SelectedIndex();
    // base drives the next and previous flags: the playing asana once one was started from the
    // list, else the selection, which is -1 when nothing is selected.
    const int base = started_ ? static_cast<int>(current_) : selected;
    const int total = static_cast<int>(names_.size());
    if (status_.Running())
        s.status = MprisState::Status::Playing;
    else if (status_.activity() == Activity::Paused)
        s.status = MprisState::Status::Paused;
    if (started_ && current_ < names_.size()) {
        s.track = static_cast<int>(current_);
        // The name the lesson reports wins over the list's text; the list's text fills in while
        // none has been reported.
        s.title = status_.asana().empty() ? Q(names_[current_]) : Q(status_.asana());
    } else if (selected >= 0) {
        s.title = Q(names_[static_cast<std::size_t>(selected)]);
    }
    const bool current = status_.Running() || status_.activity() == Activity::Paused;
    if (current && status_.number() > 0)
        s.cue = status_.mode() == LessonEvent::Mode::Video || status_.mode() == LessonEvent::Mode::VideoPreview
                    ? Q(status_.action())
                    : tr("photo %1 of %2").arg(status_.number()).arg(status_.count());
    const bool ready = loaded_ && !closing_;
    // With 5 asanas, nothing started and the fourth selected (base 3): next is allowed because 4 <
    // 5, and previous is allowed because base is at least 1.
    s.canGoNext = ready && base + 1 < total;
    // base >= 1 also rules out the -1 of an empty selection.
    s.canGoPrevious = ready && base >= 1 && base - 1 < total;
    s.canPlay = ready && (status_.activity() == Activity::Paused || selected >= 0);
    s.canPause = status_.Running();
    return s;
}

void MainWindow::UpdateDesktop() {
    // Nothing is published until CreateDesktopParts has made mpris_; it calls this right after
    // doing so.
    if (!mpris_) return;
    const MprisState s = DesktopState();
    mpris_->Update(s);
    next_->setEnabled(s.canGoNext);
    previous_->setEnabled(s.canGoPrevious);

    LessonViewText text;
    text.asana = s.title;
    text.cue = s.cue;
    QStringList where;
    const int total = static_cast<int>(names_.size());
    if (s.track >= 0) where << tr("asana %1 of %2").arg(s.track + 1).arg(total);
    const bool video = status_.mode() == LessonEvent::Mode::Video || status_.mode() == LessonEvent::Mode::VideoPreview;
    if (!s.cue.isEmpty() && video && status_.count() > 0)
        where << tr("cue %1 of %2").arg(status_.number()).arg(status_.count());
    switch (status_.activity()) {
    case Activity::Paused: where << tr("paused"); break;
    case Activity::Stopped: where << tr("stopped"); break;
    case Activity::NotFound: where << tr("not in the catalogue"); break;
    case Activity::Failed: where << tr("could not start"); break;
    default: break;
    }
    if (finished_) where << tr("lesson finished");
    // Asana 3 of 10, video cue 4 of 7, paused gives "asana 3 of 10 · cue 4 of 7 · paused".
    text.position = where.join(QStringLiteral(" \u00b7 "));
    view_->SetText(text);
    if (inhibitSync_) inhibitSync_->start();
}

void MainWindow::Skip(int by) {
    if (!loaded_ || closing_) return;
    // N on an asana that cannot go on is the banner's button: at the last asana it stops the lesson.
    if (by > 0 && status_.stalled()) {
        SkipStalled();
        return;
    }
    // base is -1 when nothing was started and nothing is selected; the check below then returns
    // without playing.
    const int base = started_ ? static_cast<int>(current_) : SelectedIndex();
    const int target = base + by;
    if (base < 0 || target < 0 || target >= static_cast<int>(names_.size())) return;
    userChose_ = true;
    // The selection moves with it, so that P afterwards plays the same asana again.
    list_->setCurrentItem(list_->topLevelItem(target));
    // Played as a lesson run, so the lesson goes on from the target at each VideoEnd.
    PlayIndex(static_cast<std::size_t>(target), lessonMember_, true);
}

void MainWindow::ToggleFullscreen() { view_->Toggle(); }

void MainWindow::RestoreWindow() {
    QSettings settings = Settings();
    // On a first run the stored value is empty and the window keeps the size it already has.
    restoreGeometry(settings.value(kGeometryKey).toByteArray());
    if (settings.value(kFullscreenKey).toBool())
        QTimer::singleShot(0, this, [this] {
            if (!closing_) view_->SetActive(true);
        });
}

void MainWindow::RememberWindow() {
    QSettings settings = Settings();
    // While in full screen the windowed geometry is stored, so the next run restores a normal
    // window and then enters full screen again from the flag.
    settings.setValue(kGeometryKey, view_->active() ? view_->normalGeometry() : saveGeometry());
    settings.setValue(kFullscreenKey, view_->active());
}

void MainWindow::RememberAsana(const std::string& name) { Settings().setValue(kAsanaKey, Q(name)); }

void MainWindow::SelectRemembered() {
    const QString name = Settings().value(kAsanaKey).toString();
    if (name.isEmpty()) return;
    // Compares the first column without regard to case; the first match is selected and scrolled
    // into view, and no match leaves the selection as it was.
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) {
            list_->setCurrentItem(list_->topLevelItem(i));
            list_->scrollToItem(list_->topLevelItem(i));
            return;
        }
}

void MainWindow::ShowProblem(const QString& text) {
    banner_->setText(text);
    banner_->setVisible(!text.isEmpty());
}

}  // namespace calmora::host
