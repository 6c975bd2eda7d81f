/*
 * Switches a main window into a full-screen lesson view and back. The constructor builds the
 * header and footer lines, a single-shot timer that hides the transport and blanks the cursor, a
 * pointer poll and an Esc shortcut that starts disabled. SetActive is the one switch. Enter saves
 * everything it changes (maximized state, geometry, visible widgets, the frame's style, alignments
 * and grid column stretches) in members, and Leave writes them back. While the view is on, pointer
 * movement shows the transport and restarts its timer, and an application-wide event filter turns
 * double clicks into Toggle.
 */
#include "FullscreenView.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace calmora::host {
namespace {

// Letters are read from the mat, two or three metres away: capital letters at least this share of
// the screen's height.
constexpr double kCueCapHeight = 0.05;
// On a 1080-pixel-high screen this asks for capitals of ceil(43.2) = 44 pixels, against 54 for the
// cue.
constexpr double kAsanaCapHeight = 0.04;
// 1080 × 0.032 = 34.56, so 35 pixels on that screen.
constexpr double kPositionCapHeight = 0.032;
// Counted from the last ShowTransport, which restarts the timer.
constexpr int kTransportShownMs = 3000;

QLabel* MakeLine(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    // Plain text, so an asana name or cue is never read as markup; white, for the black background
    // that Enter sets.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(p);
    return label;
}

// The smallest pixel size whose capital letters are at least capHeight pixels high.
void SetCapHeight(QLabel& label, double capHeight, bool bold) {
    QFont font = label.font();
    font.setBold(bold);
    // The first guess takes capitals to be about three quarters of the pixel size; the loop then
    // grows one pixel at a time. For 54 it starts at 72. The cap of 1000 ends the loop if the
    // metrics never reach the goal.
    int pixels = std::max(1, static_cast<int>(capHeight / 0.75));
    font.setPixelSize(pixels);
    while (QFontMetricsF(font).capHeight() < capHeight && pixels < 1000) font.setPixelSize(++pixels);
    label.setFont(font);
}

// Walks up through parent widgets; an object that is not a widget gives false at once.
bool Within(const QObject* object, const QWidget& ancestor) {
    for (auto* w = qobject_cast<const QWidget*>(object); w; w = w->parentWidget())
        if (w == &ancestor) return true;
    return false;
}

}  // namespace

FullscreenView::FullscreenView(QMainWindow& window, QWidget& videoFrame)
    : QObject(&window), window_(window), frame_(videoFrame) {
    // Made without a parent and hidden; they belong to whatever layout the window puts them in.
    header_ = new QWidget;
    header_->setObjectName(QStringLiteral("viewHeader"));
    auto* headerLayout = new QVBoxLayout(header_);
    asana_ = MakeLine("viewAsana");
    position_ = MakeLine("viewPosition");
    headerLayout->addWidget(asana_);
    headerLayout->addWidget(position_);
    header_->hide();

    footer_ = new QWidget;
    footer_->setObjectName(QStringLiteral("viewFooter"));
    auto* footerLayout = new QVBoxLayout(footer_);
    cue_ = MakeLine("viewCue");
    footerLayout->addWidget(cue_);
    footer_->hide();

    hideTransport_ = new QTimer(this);
    hideTransport_->setSingleShot(true);
    hideTransport_->setInterval(kTransportShownMs);
    connect(hideTransport_, &QTimer::timeout, this, &FullscreenView::HideTransport);
    // The pointer is followed by polling: over the video, its moves go to the engine's window, not Qt's.
    pointerPoll_ = new QTimer(this);
    // Polled every 150 ms; any change between two polls counts as a move, and a still pointer lets
    // the hide timer run out.
    pointerPoll_->setInterval(150);
    connect(pointerPoll_, &QTimer::timeout, this, [this] {
        const QPoint now = QCursor::pos();
        if (now != lastPointer_) ShowTransport();
        lastPointer_ = now;
    });

    leave_ = new QShortcut(QKeySequence(Qt::Key_Escape), &window_);
    leave_->setObjectName(QStringLiteral("leaveFullscreen"));
    connect(leave_, &QShortcut::activated, this, [this] { SetActive(false); });
    // Enabled only while the view is on; SetActive keeps it in step with active_.
    leave_->setEnabled(false);
    // Application-wide, so double clicks and moves on child widgets reach eventFilter.
    qApp->installEventFilter(this);
}

void FullscreenView::SetTransport(const std::vector<QAction*>& actions) {
    // A child of the window but in no layout, so it floats over the view wherever PlaceTransport
    // puts it.
    transport_ = new QFrame(&window_);
    transport_->setObjectName(QStringLiteral("viewTransport"));
    transport_->setAutoFillBackground(true);
    QPalette p = transport_->palette();
    p.setColor(QPalette::Window, QColor(40, 40, 40));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Button, QColor(40, 40, 40));
    transport_->setPalette(p);
    auto* layout = new QHBoxLayout(transport_);
    for (QAction* action : actions) {
        auto* b = new QToolButton;
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        // The buttons take no focus, so clicking them leaves the keyboard where it was.
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
    }
    transport_->hide();
}

void FullscreenView::SetText(const LessonViewText& text) {
    asana_->setText(text.asana);
    position_->setText(text.position);
    cue_->setText(text.cue);
}

void FullscreenView::SetActive(bool on) {
    // Without this guard a second Enter would save the full-screen geometry and visible set over
    // the normal ones that Leave restores.
    if (on == active_) return;
    if (on)
        Enter();
    else
        Leave();
    leave_->setEnabled(active_);
    if (onChanged) onChanged(active_);
}

void FullscreenView::Enter() {
    active_ = true;
    // Read before anything is hidden or showFullScreen runs, while they still describe the normal
    // window.
    wasMaximized_ = window_.isMaximized();
    normalGeometry_ = window_.saveGeometry();
    wereVisible_.clear();
    // Only widgets visible now are recorded, so Leave does not show one that was hidden before.
    for (QWidget* w : hidden_)
        if (w->isVisible()) wereVisible_.push_back(w);
    window_.menuBar()->hide();
    window_.statusBar()->hide();
    for (QWidget* w : wereVisible_) w->hide();

    // Black around the video; the frame takes all the room its cell is given.
    if (auto* f = qobject_cast<QFrame*>(&frame_)) {
        frameStyle_ = f->frameStyle();
        f->setFrameStyle(QFrame::NoFrame);
    }
    QPalette dark = window_.palette();
    dark.setColor(QPalette::Window, Qt::black);
    window_.centralWidget()->setPalette(dark);
    window_.centralWidget()->setAutoFillBackground(true);
    // What the window's layout gave the frame is kept to be given back on leaving.
    if (QLayout* outer = frame_.parentWidget() ? frame_.parentWidget()->layout() : nullptr) {
        // Cleared because an aligned layout item keeps its size hint instead of filling its cell.
        frameAlignment_ = outer->itemAt(outer->indexOf(&frame_))->alignment();
        outer->setAlignment(&frame_, {});
        if (auto* grid = qobject_cast<QGridLayout*>(outer)) {
            int row = 0, column = 0, rows = 0, columns = 0;
            // The frame's column gets stretch 1 and every other column 0, so all spare width goes
            // to the video; the old values are kept by index.
            grid->getItemPosition(grid->indexOf(&frame_), &row, &column, &rows, &columns);
            columnStretch_.clear();
            for (int c = 0; c < grid->columnCount(); ++c) {
                columnStretch_.push_back(grid->columnStretch(c));
                grid->setColumnStretch(c, c == column ? 1 : 0);
            }
        }
    }
    // A surface of fixed size sits in the middle; one that scales fills the frame.
    if (QLayout* inner = frame_.layout(); inner && inner->count() > 0)
        if (QWidget* surface = inner->itemAt(0)->widget()) {
            // Equal minimum and maximum sizes mean a fixed surface, which is centred; any other
            // surface gets no alignment and fills the frame.
            surfaceAlignment_ = inner->itemAt(0)->alignment();
            inner->setAlignment(surface,
                                surface->minimumSize() == surface->maximumSize() ? Qt::AlignCenter : Qt::Alignment());
        }
    header_->show();
    footer_->show();
    window_.showFullScreen();
    FillScreen();
    FitFonts();
    // The current position is taken as the start, so the first poll does not count as a move;
    // HideTransport then blanks the cursor at once.
    lastPointer_ = QCursor::pos();
    pointerPoll_->start();
    HideTransport();
}

void FullscreenView::Leave() {
    active_ = false;
    // The timers stop first, so nothing brings the transport back during the restore.
    pointerPoll_->stop();
    hideTransport_->stop();
    if (transport_) transport_->hide();
    window_.unsetCursor();
    header_->hide();
    footer_->hide();
    if (auto* f = qobject_cast<QFrame*>(&frame_)) f->setFrameStyle(frameStyle_);
    window_.centralWidget()->setPalette(QPalette());
    window_.centralWidget()->setAutoFillBackground(false);
    if (QLayout* outer = frame_.parentWidget() ? frame_.parentWidget()->layout() : nullptr) {
        outer->setAlignment(&frame_, frameAlignment_);
        // Only columns present both now and when the stretches were saved are restored.
        if (auto* grid = qobject_cast<QGridLayout*>(outer))
            for (int c = 0; c < grid->columnCount() && c < static_cast<int>(columnStretch_.size()); ++c)
                grid->setColumnStretch(c, columnStretch_[static_cast<std::size_t>(c)]);
    }
    if (QLayout* inner = frame_.layout(); inner && inner->count() > 0)
        if (QWidget* surface = inner->itemAt(0)->widget()) inner->setAlignment(surface, surfaceAlignment_);
    window_.menuBar()->show();
    window_.statusBar()->show();
    for (QWidget* w : wereVisible_) w->show();
    // A maximized window is restored by state; a normal one also gets back its saved geometry.
    if (wasMaximized_) {
        window_.showMaximized();
    } else {
        window_.showNormal();
        // Without a window manager the fullscreen size would stay: the geometry from before, exactly.
        window_.restoreGeometry(normalGeometry_);
    }
}

void FullscreenView::FillScreen() {
    // Without a window manager nobody resizes a window asked to be fullscreen: do it here.
    QTimer::singleShot(100, this, [this] {
        if (!active_) return;
        QScreen* screen = window_.screen();
        if (screen && window_.geometry() != screen->geometry()) window_.setGeometry(screen->geometry());
    });
}

void FullscreenView::FitFonts() {
    QScreen* screen = window_.screen() ? window_.screen() : QGuiApplication::primaryScreen();
    // Falls back to the primary screen, then to 768 pixels, which gives the cue ceil(38.4) = 39.
    const double height = screen ? screen->geometry().height() : 768;
    SetCapHeight(*cue_, std::ceil(height * kCueCapHeight), true);
    SetCapHeight(*asana_, std::ceil(height * kAsanaCapHeight), true);
    SetCapHeight(*position_, std::ceil(height * kPositionCapHeight), false);
}

void FullscreenView::PlaceTransport() {
    if (!transport_) return;
    // Sized to its buttons before the position is worked out.
    transport_->adjustSize();
    const QRect area = window_.rect();
    // Centred, 24 pixels above the bottom edge: for a 1920 × 1080 window and a 400 × 50 bar, x =
    // 959 − 200 = 759 and y = 1079 − 50 − 24 = 1005.
    transport_->move(area.center().x() - transport_->width() / 2, area.bottom() - transport_->height() - 24);
    // Raised above its siblings, the video surface among them.
    transport_->raise();
}

void FullscreenView::ShowTransport() {
    if (!active_) return;
    window_.unsetCursor();
    if (transport_) {
        PlaceTransport();
        transport_->show();
    }
    // start() restarts a running timer, so the bar stays for three seconds after the last move.
    hideTransport_->start();
}

void FullscreenView::HideTransport() {
    if (transport_) transport_->hide();
    // The cursor is blanked only inside the view; Leave unsets it.
    if (active_) window_.setCursor(Qt::BlankCursor);
}

bool FullscreenView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        // On the video; in the view also on its lines (anywhere but the transport).
        if (Within(watched, frame_) ||
            (active_ && Within(watched, window_) && !(transport_ && Within(watched, *transport_)))) {
            Toggle();
            return true;
        }
        break;
    case QEvent::MouseMove:
        // Moves that reach Qt widgets show the transport at once; the poll covers moves over the
        // engine's surface.
        if (active_ && Within(watched, window_)) ShowTransport();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace calmora::host
