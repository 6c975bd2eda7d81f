// The lesson seen from the mat: the window fills the screen with the control's surface, and above and
// below it, in letters readable from a few metres, the asana, where the lesson stands and the current
// cue. Everything else of the window is hidden; the transport comes back on a mouse move and hides
// again after a few seconds.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QLabel;
class QMainWindow;
class QShortcut;
class QTimer;
class QWidget;

namespace calmora::host {

// What the view shows; empty lines are left blank.
struct LessonViewText {
    QString asana;     // "Trikonasana"
    QString position;  // "asana 2 of 5 · cue 3 of 4 · paused"
    QString cue;       // the cue's Action, or "photo 2 of 3"
};

class FullscreenView final : public QObject {
public:
    // videoFrame: the frame holding the control's surface; it keeps its place in the window's layout.
    FullscreenView(QMainWindow& window, QWidget& videoFrame);

    // Widgets shown only outside the view (the list, the buttons); the menu and status bars always.
    void HideInView(std::vector<QWidget*> widgets) { hidden_ = std::move(widgets); }
    // The transport shown over the view's lower edge.
    void SetTransport(const std::vector<QAction*>& actions);
    // The lines above and below the video; the window puts them into its layout.
    QWidget* header() const { return header_; }
    QWidget* footer() const { return footer_; }

    void SetText(const LessonViewText& text);
    bool active() const { return active_; }
    // The window's geometry from before the view (what to remember while the view is on).
    const QByteArray& normalGeometry() const { return normalGeometry_; }
    void Toggle() { SetActive(!active_); }
    void SetActive(bool on);
    // Called after each change, with the new state.
    std::function<void(bool)> onChanged;

    // For the window's tests: the labels of the three lines and the transport bar.
    QLabel* cueLabel() const { return cue_; }
    QWidget* transport() const { return transport_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Enter();
    void Leave();
    void FitFonts();
    void PlaceTransport();
    void ShowTransport();
    void HideTransport();
    void FillScreen();

    QMainWindow& window_;
    QWidget& frame_;
    QWidget* header_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* asana_ = nullptr;
    QLabel* position_ = nullptr;
    QLabel* cue_ = nullptr;
    QWidget* transport_ = nullptr;
    QShortcut* leave_ = nullptr;  // Esc, while the view is on
    QTimer* hideTransport_ = nullptr;
    QTimer* pointerPoll_ = nullptr;
    QPoint lastPointer_;
    std::vector<QWidget*> hidden_;
    std::vector<QWidget*> wereVisible_;
    bool active_ = false;
    bool wasMaximized_ = false;
    QByteArray normalGeometry_;
    int frameStyle_ = 0;
    Qt::Alignment frameAlignment_;    // the frame's in the window's layout
    Qt::Alignment surfaceAlignment_;  // the surface's in the frame
    std::vector<int> columnStretch_;
};

}  // namespace calmora::host
