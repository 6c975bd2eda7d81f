#include "MainWindow.h"

#include "FullscreenView.h"

#include <calmora/sync.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>

namespace calmora::host {
namespace {

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A timer's delay, clamped to what QTimer takes.
int Milliseconds(double ms) {
    return static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(std::numeric_limits<int>::max())));
}

QString KindText(const AsanaInfo* a, bool catalogueRead) {
    if (!a) return catalogueRead ? QStringLiteral("not in the catalogue") : QString();
    switch (a->kind) {
    case AsanaKind::Video:
        return a->cues.size() == 1 ? QStringLiteral("video, 1 cue")
                                   : QStringLiteral("video, %1 cues").arg(a->cues.size());
    case AsanaKind::Photo:
        return a->photos == 1 ? QStringLiteral("1 photo") : QStringLiteral("%1 photos").arg(a->photos);
    case AsanaKind::Unknown: break;
    }
    return QString();
}

// The folder of a drop: one local folder, else empty.
QString DroppedFolder(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().front();
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isDir()) return {};
    return url.toLocalFile();
}

QSettings Settings() { return QSettings(QStringLiteral("Calmora"), QStringLiteral("calmora")); }

}  // namespace

QString RememberedFolder() { return Settings().value(QStringLiteral("resources")).toString(); }

void RememberFolder(const QString& folder) { Settings().setValue(QStringLiteral("resources"), folder); }

MainWindow::MainWindow(const HostOptions& options, std::vector<ScriptAction> script, CatalogueInfo info)
    : options_(options),
      script_(std::move(script)),
      info_(std::move(info)),
      names_(LessonNames(options)),
      lessonMember_(Lesson::PlayMember(options.mode)),
      desktop_(options.resources.empty()) {
    // Without names on the command line or a lesson.txt, the lesson is the catalogue in stored order.
    if (names_.empty())
        for (const auto& a : info_.asanas) names_.push_back(a.name);
    options_.asanas = names_;

    setWindowTitle(QStringLiteral("Calmora"));
    setObjectName(QStringLiteral("CalmoraWindow"));
    CreateActions();
    CreateMenus();
    QVBoxLayout* frameLayout = CreateCentralArea();
    CreateStatusBar();
    CreateRuntime(frameLayout);
    WatchSignalsAndKeys();
    CreateDesktopParts();
    // A catalogue that cannot be read is told in full, also when a lesson.txt names the asanas.
    statusText_->setText(info_.problem.empty() ? tr("Ready")
                                               : tr("The catalogue cannot be read: %1").arg(Q(info_.problem)));
    if (!info_.problem.empty()) ShowProblem(Q(info_.explanation));
    RestoreWindow();
    UpdateActions();
    list_->setFocus();
}

void MainWindow::CreateActions() {
    play_ = MakeAction("play", tr("Play"), Qt::Key_P, &MainWindow::Play);
    play_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    play_->setToolTip(tr("Play the chosen asana, then the rest of the lesson (P)"));
    preview_ = MakeAction("preview", tr("Preview"), {}, &MainWindow::Preview);
    preview_->setToolTip(tr("Show the video alone, or the photos without their sounds"));
    photoPreview_ = MakeAction("photoPreview", tr("Photo preview"), {}, &MainWindow::PhotoPreview);
    photoPreview_->setToolTip(tr("Run the photos of a photo asana as a quick silent slide show"));
    pause_ = MakeAction("pause", tr("Pause"), {}, &MainWindow::Pause);
    pause_->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    pause_->setToolTip(tr("Pause (Space)"));
    resume_ = MakeAction("resume", tr("Resume"), {}, &MainWindow::Resume);
    resume_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    resume_->setToolTip(tr("Resume (Space)"));
    stop_ = MakeAction("stop", tr("Stop"), Qt::Key_S, &MainWindow::Stop);
    stop_->setIcon(style()->standardIcon(QStyle::SP_MediaStop));
    stop_->setToolTip(tr("Stop (S)"));
    next_ = MakeAction("next", tr("Next asana"), Qt::Key_N, &MainWindow::Next);
    next_->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    next_->setToolTip(tr("Play the next asana of the lesson (N)"));
    previous_ = MakeAction("previous", tr("Previous asana"), Qt::Key_B, &MainWindow::Previous);
    previous_->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    previous_->setToolTip(tr("Play the asana before (B)"));
    fullscreen_ = MakeAction("fullscreen", tr("Full screen"), Qt::Key_F, &MainWindow::ToggleFullscreen);
    fullscreen_->setShortcuts({QKeySequence(Qt::Key_F), QKeySequence(Qt::Key_F11)});
    fullscreen_->setCheckable(true);
    fullscreen_->setToolTip(tr("The lesson alone on the screen, in large letters (F, F11, Esc leaves)"));
    // One key for both: pause what runs, resume what is paused.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, &MainWindow::TogglePause);
}

void MainWindow::CreateMenus() {
    auto* openFolder = new QAction(tr("Open folder\u2026"), this);
    openFolder->setObjectName(QStringLiteral("openFolder"));
    openFolder->setShortcut(QKeySequence::Open);
    openFolder->setToolTip(tr("Open a resource folder (Ctrl+O); a folder dropped on the window opens too"));
    connect(openFolder, &QAction::triggered, this, &MainWindow::ChooseFolder);
    setAcceptDrops(true);

    auto* quit = new QAction(tr("Quit"), this);
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    auto* about = new QAction(tr("About Calmora"), this);
    connect(about, &QAction::triggered, this, &MainWindow::About);

    QMenu* lessonMenu = menuBar()->addMenu(tr("&Lesson"));
    lessonMenu->addAction(openFolder);
    lessonMenu->addSeparator();
    lessonMenu->addActions({play_, preview_, photoPreview_});
    lessonMenu->addSeparator();
    lessonMenu->addActions({pause_, resume_, stop_});
    lessonMenu->addSeparator();
    lessonMenu->addActions({previous_, next_});
    lessonMenu->addSeparator();
    lessonMenu->addAction(quit);
    menuBar()->addMenu(tr("&View"))->addAction(fullscreen_);
    menuBar()->addMenu(tr("&Help"))->addAction(about);
    // The keys work with the menu bar hidden (the lesson view) and wherever the focus is.
    addActions({play_, pause_, resume_, stop_, previous_, next_, fullscreen_, quit, openFolder});
}

QVBoxLayout* MainWindow::CreateCentralArea() {
    // The control sits in a sunken frame that takes the room the window has beyond the lesson list
    // (its surface scales the design to fit, 352 by 288 at least).
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    videoFrame_ = frame;

    list_ = new QTreeWidget;
    list_->setObjectName(QStringLiteral("lesson"));
    list_->setColumnCount(2);
    list_->setHeaderLabels({tr("Asana"), tr("Kind")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setMinimumWidth(260);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    BuildList();
    connect(list_, &QTreeWidget::itemActivated, this, [this] { Play(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &MainWindow::UpdateActions);

    auto* lessonLabel = new QLabel(tr("Lesson"));
    QFont bold = lessonLabel->font();
    bold.setBold(true);
    lessonLabel->setFont(bold);
    lessonLabel->setBuddy(list_);
    lessonLabel_ = lessonLabel;

    auto button = [](QAction* action) {
        auto* b = new QToolButton;
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setFocusPolicy(Qt::NoFocus);  // the keys belong to the list and the window's shortcuts
        b->setMinimumWidth(84);
        return b;
    };
    buttons_ = new QWidget;
    auto* buttons = new QHBoxLayout(buttons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(button(play_));
    buttons->addWidget(button(preview_));
    buttons->addWidget(button(photoPreview_));
    buttons->addStretch(1);
    buttons->addWidget(button(pause_));
    buttons->addWidget(button(resume_));
    buttons->addWidget(button(stop_));

    // A lesson that cannot go on says so in full here, not in the status line.
    stall_ = new QFrame;
    stall_->setObjectName(QStringLiteral("stall"));
    auto* stallLayout = new QHBoxLayout(stall_);
    stallText_ = new QLabel;
    stallText_->setObjectName(QStringLiteral("stallText"));
    stallText_->setTextFormat(Qt::PlainText);
    stallText_->setWordWrap(true);
    skip_ = new QPushButton(tr("Skip to next asana"));
    skip_->setObjectName(QStringLiteral("skip"));
    skip_->setToolTip(tr("Play the next asana of the lesson (N)"));
    skip_->setFocusPolicy(Qt::NoFocus);
    connect(skip_, &QPushButton::clicked, this, &MainWindow::SkipStalled);
    stallLayout->addWidget(stallText_, 1);
    stallLayout->addWidget(skip_);
    stall_->hide();

    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    grid->addWidget(frame, 0, 0, 2, 1);
    grid->addWidget(lessonLabel, 0, 1);
    grid->addWidget(list_, 1, 1);
    grid->addWidget(stall_, 2, 0, 1, 2);
    grid->addWidget(buttons_, 3, 0, 1, 2);
    // The list keeps a reading width; everything else goes to the video.
    list_->setMaximumWidth(360);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);

    // A catalogue problem above everything, in full; the lesson view's lines above and below the video.
    banner_ = new QLabel;
    banner_->setObjectName(QStringLiteral("problem"));
    banner_->setTextFormat(Qt::PlainText);
    banner_->setWordWrap(true);
    banner_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    banner_->setFrameStyle(QFrame::StyledPanel);
    banner_->setMargin(8);
    banner_->setAutoFillBackground(true);
    QPalette warning = banner_->palette();
    warning.setColor(QPalette::Window, QColor(255, 236, 179));
    warning.setColor(QPalette::WindowText, Qt::black);
    banner_->setPalette(warning);
    banner_->hide();
    view_ = new FullscreenView(*this, *frame);
    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(banner_);
    outer->addWidget(view_->header());
    outer->addWidget(central, 1);
    outer->addWidget(view_->footer());
    setCentralWidget(page);
    return frameLayout;
}

void MainWindow::CreateStatusBar() {
    statusText_ = new QLabel;
    statusText_->setObjectName(QStringLiteral("status"));
    statusText_->setTextFormat(Qt::PlainText);
    position_ = new QLabel;
    position_->setObjectName(QStringLiteral("position"));
    statusBar()->addWidget(statusText_, 1);
    statusBar()->addPermanentWidget(position_);
    statusBar()->setSizeGripEnabled(false);
}

// The runtime, the trace and the lesson. The control itself is created in Begin.
void MainWindow::CreateRuntime(QVBoxLayout* frameLayout) {
    forms_ = CreateQtRuntime(videoFrame_);
    frameLayout->addWidget(static_cast<QWidget*>(QtRuntimeSurface(*forms_)));
    // The status line follows the lesson events; the trace goes to standard output when --trace asks.
    trace_ = std::make_unique<Trace>(options_.trace, forms_->clock(), stdout, true);
    forms_->SetTickErrorHandler(
        [this](std::string_view timer, std::string_view what) { trace_->TickFailed(timer, what); });
    MakeLesson();
}

void MainWindow::WatchSignalsAndKeys() {
    // SIGINT, SIGTERM, SIGHUP: stop the control and end with 128 + the signal's number. Before Keys takes
    // the terminal, so that no signal finds it in single-key mode unhandled.
    signals_ = std::make_unique<Signals>();
    if (signals_->fd() >= 0) {
        auto* notifier = new QSocketNotifier(signals_->fd(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &MainWindow::OnSignal);
    }

    // The keys of the headless host work here too, on standard input.
    keys_ = std::make_unique<Keys>(KeyActions{.pause = [this] { Pause(); },
                                              .resume = [this] { Resume(); },
                                              .stop = [this] { Stop(); },
                                              .quit = [this] { close(); }});
    // Read when something came, not polled: at the end of the input (or with none) the notifier stops.
    if (keys_->Open() && ::fcntl(STDIN_FILENO, F_GETFD) != -1) {
        auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            keys_->Poll();
            if (!keys_->Open()) notifier->setEnabled(false);
        });
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::MakeLesson() {
    ++lessonNumber_;
    lesson_ = std::make_unique<Lesson>(
        options_, *forms_, *trace_, [this, lesson = lessonNumber_](std::int64_t at, std::function<void()> fn) {
            const std::int64_t delay = std::max<std::int64_t>(0, at - forms_->clock().nowMs());
            // A script event of a lesson disposed of meanwhile is dropped.
            QTimer::singleShot(Milliseconds(static_cast<double>(delay)), Qt::PreciseTimer, this,
                               [this, lesson, fn = std::move(fn)] {
                                   if (lesson == lessonNumber_) fn();
                               });
        });
    // The window, not the lesson, decides what follows a VideoEnd (previews stop after their asana).
    lesson_->autoAdvance = false;
    lesson_->onVideoEnd = [this] { OnVideoEnd(); };
    lesson_->observers.push_back(this);
    lesson_->onCallFailed = [this](const Member& m, std::string_view asana, const RuntimeError& e) {
        OnCallFailed(m, asana, e);
    };
}

void MainWindow::OnSignal() {
    const int number = signals_->Take();
    if (!number || closing_) return;
    if (loaded_) lesson_->Call(dispid::StopPlay);
    std::fprintf(stderr, "calmora: stopped by signal %d\n", number);
    Finish(128 + number);
}

void MainWindow::OpenStartFolder() {
    // The folder used last, if it still holds a readable catalogue; otherwise ask.
    // (A remembered folder that fails leaves its reason in the status line above the dialog.)
    const QString last = RememberedFolder();
    if (!last.isEmpty() && OpenFolder(last)) {
        SelectRemembered();
        return;
    }
    ChooseFolder();
}

void MainWindow::ChooseFolder() {
    const QString start = options_.resources.empty() ? QDir::homePath() : Q(options_.resources);
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Open a Calmora resource folder"), start);
    if (!folder.isEmpty()) OpenFolder(folder);
}

bool MainWindow::OpenFolder(const QString& folder) {
    const std::string dir = QDir::cleanPath(folder).toStdString();
    CatalogueInfo info = ReadCatalogueInfo(dir);
    if (!info.problem.empty()) {
        statusText_->setText(
            tr("Cannot open %1: the catalogue video/REZozi.mdb cannot be read (%2)").arg(Q(dir), Q(info.problem)));
        ShowProblem(Q(info.explanation));
        return false;
    }
    ShowProblem(QString());
    // Whatever plays stops, and the old lesson goes, cut off from the window first: this may run
    // inside one of its calls (a drop or Ctrl+O while a start method yields or a report shows).
    if (loaded_) lesson_->Call(dispid::StopPlay);
    lesson_->onVideoEnd = nullptr;
    lesson_->observers.clear();
    lesson_->onCallFailed = nullptr;
    Lesson::Dispose(std::move(lesson_));
    loaded_ = false;
    info_ = std::move(info);
    status_ = LessonStatus();
    options_.resources = dir;
    options_.asanas.clear();
    names_ = LessonNames(options_);
    if (names_.empty())
        for (const auto& a : info_.asanas) names_.push_back(a.name);
    options_.asanas = names_;
    list_->clear();
    BuildList();
    started_ = lessonRun_ = finished_ = false;
    userChose_ = true;  // the user plays from the list; the window stays after a lesson's end
    current_ = 0;
    MarkCurrent();
    MakeLesson();
    try {
        lesson_->Load();
        loaded_ = true;
    } catch (const std::exception& e) {
        statusText_->setText(Q(e.what()));
    }
    setWindowTitle(tr("Calmora \u2014 %1").arg(Q(dir)));
    if (loaded_)
        statusText_->setText(names_.empty() ? tr("Nothing to play: the catalogue in %1 holds no asanas").arg(Q(dir))
                                            : tr("Ready: %1").arg(Q(dir)));
    RememberFolder(Q(dir));
    UpdateActions();
    list_->setFocus();
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFolder(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString folder = DroppedFolder(event->mimeData());
    if (folder.isEmpty()) return;
    event->acceptProposedAction();
    OpenFolder(folder);
}

QAction* MainWindow::MakeAction(const QString& name, const QString& text, const QKeySequence& key,
                                void (MainWindow::*slot)()) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, slot);
    return a;
}

void MainWindow::BuildList() {
    const bool read = !info_.asanas.empty();
    for (std::size_t i = 0; i < names_.size(); ++i) {
        auto* item = new QTreeWidgetItem(list_, {Q(names_[i]), KindText(Known(i), read)});
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        if (read && !Known(i)) item->setForeground(1, palette().brush(QPalette::Disabled, QPalette::Text));
    }
    if (!names_.empty()) list_->setCurrentItem(list_->topLevelItem(0));
}

const AsanaInfo* MainWindow::Known(std::size_t index) const {
    return index < names_.size() ? info_.Find(names_[index]) : nullptr;
}

int MainWindow::SelectedIndex() const {
    const auto selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : selected.front()->data(0, Qt::UserRole).toInt();
}

void MainWindow::Begin() {
    // The limit runs from the first call, also through a message box the first asana may bring up.
    if (options_.maxSeconds)
        QTimer::singleShot(Milliseconds(*options_.maxSeconds * 1000), Qt::PreciseTimer, this, [this] {
            if (!finished_) std::fprintf(stderr, "calmora: time limit reached before the lesson ended\n");
            Finish(finished_ ? 0 : 3);
        });
    if (desktop_) {  // no --resources: the folder used last, or one the user picks
        OpenStartFolder();
        if (!loaded_)
            statusText_->setText(statusText_->text().isEmpty() || statusText_->text() == tr("Ready")
                                     ? tr("No resource folder open: Lesson \u203a Open folder\u2026 (Ctrl+O)")
                                     : statusText_->text());
        UpdateActions();
        return;
    }
    if (info_.problem.empty()) RememberFolder(QFileInfo(Q(options_.resources)).absoluteFilePath());
    if (!names_.empty()) {
        started_ = true;
        lessonRun_ = true;
        current_ = 0;
        MarkCurrent();
    }
    try {
        // Starts the first asana with the mode's member and posts the script through our poster.
        lesson_->Begin(script_);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "calmora: %s\n", e.what());
        statusText_->setText(Q(e.what()));
        Finish(2);
        return;
    }
    loaded_ = true;
    if (names_.empty()) {
        finished_ = true;  // nothing to play: the lesson is over before it began, as headless
        statusText_->setText(info_.problem.empty() ? tr("Nothing to play: the catalogue holds no asanas")
                                                   : tr("The catalogue cannot be read: %1").arg(Q(info_.problem)));
    }
    UpdateActions();
}

void MainWindow::OnLessonEvent(const LessonEvent& event) {
    if (status_.Apply(event)) ShowStatus();
    ShowStall();
}

void MainWindow::ShowStall() {
    const bool stalled = status_.stalled() && !closing_;
    if (stalled) stallText_->setText(tr("%1 cannot go on: %2").arg(Q(status_.asana()), Q(status_.problem())));
    skip_->setText(current_ + 1 < names_.size() ? tr("Skip to next asana") : tr("Stop the lesson"));
    stall_->setVisible(stalled);
}

void MainWindow::SkipStalled() {
    if (!loaded_ || !status_.stalled()) return;
    if (current_ + 1 < names_.size()) {
        PlayIndex(current_ + 1, lessonMember_, true);
        return;
    }
    lessonRun_ = false;
    lesson_->Call(dispid::StopPlay);
}

void MainWindow::OnCallFailed(const Member& member, std::string_view asana, const RuntimeError& error) {
    if (status_.CallFailed(member, asana, std::to_string(error.number()) + " " + error.description())) ShowStatus();
}

void MainWindow::ShowStatus() {
    if (closing_) return;
    statusText_->setText(Q(status_.Text()));
    UpdateActions();
}

void MainWindow::OnVideoEnd() {
    if (!lessonRun_) return;
    if (current_ + 1 < names_.size()) {
        PlayIndex(current_ + 1, lessonMember_, true);
        return;
    }
    lessonRun_ = false;
    finished_ = true;
    statusText_->setText(tr("Lesson finished"));
    UpdateActions();
    // A lesson left to run by itself ends the program, as headless; one the user took in hand stays.
    if (!userChose_) Finish(0);
}

void MainWindow::Finish(int status) {
    if (!closing_) RememberWindow();  // also when the lesson's end or a signal ends the program
    exitStatus_ = status;
    closing_ = true;
    QCoreApplication::exit(status);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!closing_) Finish(finished_ || desktop_ ? 0 : 3);
    event->accept();
}

void MainWindow::MarkCurrent() {
    const QIcon playing = style()->standardIcon(QStyle::SP_MediaPlay);
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        const bool current = started_ && static_cast<std::size_t>(i) == current_;
        QFont font = item->font(0);
        font.setBold(current);
        item->setFont(0, font);
        item->setIcon(0, current ? playing : QIcon());
    }
    const int total = static_cast<int>(names_.size());
    position_->setText(started_ && total > 0 ? tr("%1 of %2").arg(static_cast<int>(current_) + 1).arg(total)
                                             : QString());
}

void MainWindow::UpdateActions() {
    const int selected = SelectedIndex();
    const bool ready = loaded_ && !closing_;
    play_->setEnabled(ready && selected >= 0);
    preview_->setEnabled(ready && selected >= 0);
    // Ppreview reads a photo table: a video asana has none.
    const AsanaInfo* known = selected >= 0 ? Known(static_cast<std::size_t>(selected)) : nullptr;
    photoPreview_->setEnabled(ready && selected >= 0 && !(known && known->kind == AsanaKind::Video));
    pause_->setEnabled(status_.Running());
    resume_->setEnabled(status_.activity() == Activity::Paused);
    stop_->setEnabled(status_.Running() || status_.activity() == Activity::Paused);
    UpdateDesktop();
}

void MainWindow::PlayIndex(std::size_t index, int member, bool lessonRun) {
    if (index >= names_.size()) return;
    // The selection follows the lesson unless the user has moved it elsewhere.
    const int selected = SelectedIndex();
    if (started_ && selected == static_cast<int>(current_) && index != current_)
        list_->setCurrentItem(list_->topLevelItem(static_cast<int>(index)));
    current_ = index;
    started_ = true;
    lessonRun_ = lessonRun;
    MarkCurrent();
    RememberAsana(names_[index]);
    lesson_->Call(dispid::AsanaNaME, names_[index]);
    lesson_->Call(member);
}

// Play goes on with the rest of the lesson; the previews show the one asana.
void MainWindow::Play() { StartSelected(*play_, Mode::Play); }
void MainWindow::Preview() { StartSelected(*preview_, Mode::Preview); }
void MainWindow::PhotoPreview() { StartSelected(*photoPreview_, Mode::PhotoPreview); }

void MainWindow::StartSelected(const QAction& action, Mode mode) {
    const int selected = SelectedIndex();
    if (selected < 0 || !action.isEnabled()) return;
    userChose_ = true;
    PlayIndex(static_cast<std::size_t>(selected), Lesson::PlayMember(mode), mode == Mode::Play);
}

void MainWindow::Pause() {
    if (loaded_ && status_.Running()) lesson_->Call(dispid::Pause);
}

void MainWindow::Resume() {
    if (loaded_ && status_.activity() == Activity::Paused) lesson_->Call(dispid::Start);
}

void MainWindow::Stop() {
    if (!loaded_ || !(status_.Running() || status_.activity() == Activity::Paused)) return;
    userChose_ = true;
    lessonRun_ = false;
    lesson_->Call(dispid::StopPlay);
}

void MainWindow::TogglePause() {
    if (status_.activity() == Activity::Paused)
        Resume();
    else
        Pause();
}

void MainWindow::About() {
    QMessageBox::about(this, tr("About Calmora"),
                       tr("<p><b>Calmora</b></p>"
                          "<p>Plays the asanas of a lesson with the Calmora player control: videos with their "
                          "spoken cues, and photo series timed by their sounds.</p>"
                          "<p>Player control sync.ocx %1<br>Resources: %2</p>")
                           .arg(QString::fromLatin1(CalmoraSyncVersion()), Q(options_.resources).toHtmlEscaped()));
}

}  // namespace calmora::host
