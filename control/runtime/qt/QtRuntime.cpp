// The Qt 6 Widgets forms runtime: timers over QTimer, picture boxes that draw their pictures and
// video frames on a surface designed at 352 by 288 that scales to the room it is given, QMessageBox
// for the modal report, QCoreApplication for pending events.
#include "common/ErrorNumbers.h"
#include "runtime/ComponentFolder.h"
#include "runtime/PictureFile.h"
#include "runtime/QtLoop.h"
#include "runtime/QuietTicks.h"
#include "runtime/VideoFrames.h"
#include "runtime/qt/PictureBoxWidget.h"

#include <calmora/Runtime.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace calmora::runtime {
namespace {

constexpr const char* kDefaultCaption = "Calmora";

using TickErrorHandler = std::function<void(std::string_view, std::string_view)>;

QString ToQString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

struct QuietHub;

struct TimerState {
    std::string name;
    int interval = 0;
    bool enabled = false;
    bool running = false;    // a tick of this timer is on the stack (e.g. waiting in a modal box)
    bool quiet = false;      // ticks left out (see QuietTicks.h); the QTimer is stopped meanwhile
    std::int64_t phase = 0;  // while quiet: the deadline the timer had when it went quiet
    std::function<void()> onTick;
    std::shared_ptr<TickErrorHandler> errors;  // the runtime's handler, shared so it outlives neither
    std::weak_ptr<QuietHub> hub;
    QPointer<QTimer> timer;  // the timer's own ticks, every interval
    QPointer<QTimer> wake;   // one tick at a chosen deadline, after which the ticks go on from there
};

void ReportTickError(const TimerState& t, std::string_view what) {
    std::fprintf(stderr, "calmora: error in %s tick: %.*s\n", t.name.c_str(), static_cast<int>(what.size()),
                 what.data());
    if (t.errors && *t.errors) {
        try {
            (*t.errors)(t.name, what);
        } catch (...) {
            // The handler's own failure must not reach Qt's event loop either.
        }
    }
}

// The runtime's quiet timers, and the notifier on the media's descriptor that ends their quiet. Shared
// with the timers, which may outlive the runtime.
struct QuietHub {
    QElapsedTimer clock;
    std::vector<std::weak_ptr<TimerState>> timers;
    int quietCount = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    std::int64_t nowMs() const { return clock.elapsed(); }

    void Unquiet(TimerState& t) {
        if (!t.quiet) return;
        t.quiet = false;
        --quietCount;
        if (quietCount == 0 && notifier) notifier->setEnabled(false);
    }

    // Every quiet timer ticks again at its first deadline at or after now, as if it had ticked all
    // along. Never at once: this may run inside a call the tick must not interrupt. A notice tells of
    // a change after the current millisecond began, when a tick every millisecond had already asked:
    // the first tick to see it is at the next millisecond or later.
    void EndQuiet(bool notice = false) {
        if (quietCount == 0) return;
        const std::int64_t now = nowMs();
        const std::int64_t from = now + (notice ? 1 : 0);
        std::erase_if(timers, [](const auto& weak) { return weak.expired(); });
        for (auto& weak : timers) {
            auto t = weak.lock();
            if (!t || !t->quiet) continue;
            Unquiet(*t);
            if (t->wake) t->wake->start(static_cast<int>(FirstTickFrom(t->phase, t->interval, from) - now));
        }
    }

    void Watch(int fd) {
        if (!notifier || notifier->socket() != fd) {
            notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            // Level-triggered: off until the ticks read the notice, or it would fire on and on.
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
                notifier->setEnabled(false);
                EndQuiet(true);
            });
        }
        notifier->setEnabled(true);
    }
};

// Runs one tick by the common timer rules. Nothing may propagate from here into Qt's event loop.
void Tick(const std::shared_ptr<TimerState>& t) {
    if (t->running) return;  // an earlier tick still waits further down the stack: skip this one
    // Another timer's tick may change what a quiet one would do: those tick again as if never quiet.
    if (auto hub = t->hub.lock(); hub && !t->quiet) hub->EndQuiet();
    t->running = true;
    try {
        t->onTick();
    } catch (const std::exception& e) {
        ReportTickError(*t, e.what());
    } catch (...) {
        ReportTickError(*t, "unknown error");
    }
    t->running = false;
}

class QtTimer final : public Timer {
public:
    QtTimer(QObject* owner, std::string_view name, std::function<void()> onTick,
            std::shared_ptr<TickErrorHandler> errors, const std::shared_ptr<QuietHub>& hub)
        : s_(std::make_shared<TimerState>()) {
        s_->name = std::string(name);
        s_->onTick = std::move(onTick);
        s_->errors = std::move(errors);
        s_->hub = hub;
        s_->timer = new QTimer(owner);
        s_->timer->setTimerType(Qt::PreciseTimer);
        s_->wake = new QTimer(owner);
        s_->wake->setTimerType(Qt::PreciseTimer);
        s_->wake->setSingleShot(true);
        hub->timers.push_back(s_);
        // The slots hold the state while they run: the handler may destroy this Timer object.
        QObject::connect(s_->timer, &QTimer::timeout, s_->timer, [weak = std::weak_ptr<TimerState>(s_)] {
            if (auto s = weak.lock()) Tick(s);
        });
        // The deadline a quiet timer wakes at: its tick there, and from there on every interval.
        QObject::connect(s_->wake, &QTimer::timeout, s_->wake, [weak = std::weak_ptr<TimerState>(s_)] {
            auto s = weak.lock();
            if (!s || !s->timer) return;
            if (auto hub = s->hub.lock()) hub->Unquiet(*s);
            s->timer->start(s->interval);
            Tick(s);
        });
    }

    ~QtTimer() override {
        if (auto hub = s_->hub.lock()) hub->Unquiet(*s_);
        // A QTimer must not be deleted inside its own timeout signal.
        for (QTimer* timer : {s_->timer.data(), s_->wake.data()}) {
            if (!timer) continue;  // the runtime went first and took its QTimers with it
            timer->stop();
            if (s_->running)
                timer->deleteLater();
            else
                delete timer;
        }
    }

    int Interval() const override { return s_->interval; }

    void SetInterval(int ms) override {
        if (ms < 0 || ms > 65535) err::Raise(err::InvalidPropertyValue);
        s_->interval = ms;
        if (s_->enabled) Schedule();  // a new interval restarts the phase
    }

    bool Enabled() const override { return s_->enabled; }

    void SetEnabled(bool enabled) override {
        if (enabled == s_->enabled) return;  // enabling an enabled timer keeps its phase
        s_->enabled = enabled;
        if (enabled) {
            Schedule();
        } else {
            Stop();
        }
    }

    TimerState& state() { return *s_; }

private:
    void Stop() {
        if (auto hub = s_->hub.lock()) hub->Unquiet(*s_);
        if (s_->wake) s_->wake->stop();
        if (s_->timer) s_->timer->stop();
    }

    void Schedule() {
        Stop();
        if (!s_->timer) return;
        // Interval 0 means no ticks, although the timer stays enabled.
        if (s_->interval > 0) s_->timer->start(s_->interval);
    }

    std::shared_ptr<TimerState> s_;
};

// The video outputs of the live boxes by handle; shared with the boxes, which may outlive the runtime.
using OutputRegistry = std::map<std::int64_t, std::shared_ptr<QtVideoOutput>>;

class QtPictureBox final : public PictureBox {
public:
    QtPictureBox(PictureBoxWidget* widget, QSize box, std::int64_t handle,
                 const std::shared_ptr<OutputRegistry>& outputs)
        : widget_(widget),
          box_(box),
          handle_(handle),
          output_(std::make_shared<QtVideoOutput>(widget)),
          outputs_(outputs) {
        outputs->emplace(handle_, output_);
        widget->setOutput(output_);
        // The surface may take the widget with it before this box goes.
        QObject::connect(widget, &QObject::destroyed, [output = output_, outputs = outputs_, handle = handle_] {
            output->Detach();
            if (auto registry = outputs.lock()) registry->erase(handle);
        });
    }
    ~QtPictureBox() override {
        output_->Detach();
        if (auto outputs = outputs_.lock()) outputs->erase(handle_);
        delete widget_.data();
    }
    QtPictureBox(const QtPictureBox&) = delete;
    QtPictureBox& operator=(const QtPictureBox&) = delete;

    void SetPicture(std::string_view file) override {
        LoadedPicture loaded = LoadPictureFile(file, box_);  // throws 53/481 before anything changes
        path_ = std::move(loaded.path);
        if (widget_) widget_->setPicture(std::move(loaded.image), loaded.size);
    }

    std::string Picture() const override { return path_; }

    std::int64_t hWnd() const override { return widget_ ? handle_ : 0; }

private:
    QPointer<PictureBoxWidget> widget_;
    QSize box_;  // design size: larger pictures are scaled down to fit it
    std::int64_t handle_;
    std::shared_ptr<QtVideoOutput> output_;
    std::weak_ptr<OutputRegistry> outputs_;
    std::string path_;
};

class QtForms final : public Forms, public Clock, public QuietTicks {
public:
    explicit QtForms(QWidget* parent)
        : errors_(std::make_shared<TickErrorHandler>()),
          appPath_(ComponentFolder()),
          surface_(new SurfaceWidget(parent)) {
        surface_->setObjectName(QStringLiteral("VideoCntl"));
        if (parent) surface_->show();  // a top-level surface is shown by its host
        hub_->clock.start();
    }

    ~QtForms() override {
        hub_->notifier.reset();
        delete surface_.data();
    }

    // Clock
    std::int64_t nowMs() const override { return hub_->nowMs(); }

    // QuietTicks
    void QuietUntil(Timer& timer, std::int64_t changeMs, int newsFd) override {
        auto* qt = dynamic_cast<QtTimer*>(&timer);
        if (!qt) return;
        TimerState& t = qt->state();
        if (!t.enabled || t.interval <= 0 || t.quiet || !t.timer || !t.wake || !t.timer->isActive()) return;
        if (changeMs < 0 && newsFd < 0) return;  // nothing could end the quiet
        const std::int64_t now = hub_->nowMs();
        const int remaining = t.timer->remainingTime();
        t.phase = now + (remaining >= 0 ? remaining : t.interval);
        t.timer->stop();
        t.quiet = true;
        ++hub_->quietCount;
        if (changeMs >= 0)
            t.wake->start(static_cast<int>(FirstTickFrom(t.phase, t.interval, changeMs) - now));
        else
            t.wake->stop();
        if (newsFd >= 0) hub_->Watch(newsFd);
    }
    void EndQuiet() override { hub_->EndQuiet(); }

    // Forms
    std::unique_ptr<Timer> CreateTimer(std::string_view name, int intervalMs, bool enabled,
                                       std::function<void()> onTick) override {
        auto timer = std::make_unique<QtTimer>(&timerOwner_, name, std::move(onTick), errors_, hub_);
        timer->SetInterval(intervalMs);
        timer->SetEnabled(enabled);
        return timer;
    }

    std::unique_ptr<PictureBox> CreatePictureBox(std::string_view name, Rect where) override {
        if (!surface_) err::Raise(err::InvalidProcedureCall, "The control's surface no longer exists");
        auto* widget =
            new PictureBoxWidget(surface_, ToQString(name), QRect(where.left, where.top, where.width, where.height));
        surface_->place(widget);
        widget->show();
        return std::make_unique<QtPictureBox>(widget, QSize(where.width, where.height), handles_.Next(), outputs_);
    }

    std::shared_ptr<VideoOutput> VideoOutputFor(std::int64_t hWnd) override {
        auto found = outputs_->find(hWnd);
        return found == outputs_->end() ? nullptr : found->second;
    }

    void MsgBox(std::string_view prompt, std::string_view title) override {
        const QString caption = title.empty() ? QString::fromLatin1(kDefaultCaption) : ToQString(title);
        std::fprintf(stderr, "calmora: message box [%s]: %.*s\n", caption.toUtf8().constData(),
                     static_cast<int>(prompt.size()), prompt.data());
        QMessageBox box(surface_ ? surface_->window() : nullptr);
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowTitle(caption);
        box.setTextFormat(Qt::PlainText);
        box.setText(ToQString(prompt));
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();  // a nested event loop: timers go on ticking while the box shows
    }

    void DoEvents() override { QCoreApplication::processEvents(); }
    std::string AppPath() const override { return appPath_; }
    const Clock& clock() const override { return *this; }
    void SetTickErrorHandler(TickErrorHandler h) override { *errors_ = std::move(h); }

    void* Surface() override { return surface_.data(); }

private:
    std::shared_ptr<TickErrorHandler> errors_;
    std::string appPath_;
    std::shared_ptr<QuietHub> hub_ = std::make_shared<QuietHub>();
    QObject timerOwner_;  // parent of the QTimers, independent of the surface's life in the host
    QPointer<SurfaceWidget> surface_;
    std::shared_ptr<OutputRegistry> outputs_ = std::make_shared<OutputRegistry>();
    PictureBoxHandles handles_;
};

}  // namespace

void PostToQtLoop(std::function<void()> fn) { QTimer::singleShot(0, QCoreApplication::instance(), std::move(fn)); }

}  // namespace calmora::runtime

namespace calmora {

std::unique_ptr<Forms> CreateQtRuntime(void* parentWidget) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        err::Raise(err::InvalidProcedureCall, "The Qt runtime needs a QApplication");
    return std::make_unique<runtime::QtForms>(static_cast<QWidget*>(parentWidget));
}

void* QtRuntimeSurface(Forms& qtRuntime) { return qtRuntime.Surface(); }

}  // namespace calmora
