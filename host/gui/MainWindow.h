// The calmora window: the control's surface, the lesson list, the transport buttons and a status line.
#pragma once

#include "../HostOptions.h"
#include "../Keys.h"
#include "../Lesson.h"
#include "../Members.h"
#include "../Script.h"
#include "../Signals.h"
#include "../Trace.h"
#include "CatalogueInfo.h"
#include "LessonStatus.h"
#include "Mpris.h"

#include <calmora/Runtime.h>

#include <QMainWindow>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace calmora::host {

class FullscreenView;
class ScreenSaverInhibitor;

class MainWindow final : public QMainWindow, private LessonObserver {
public:
    MainWindow(const HostOptions& options, std::vector<ScriptAction> script, CatalogueInfo info);
    ~MainWindow() override;

    // Loads the control and starts the lesson (call once the window is on screen). On a start-up
    // failure the error goes to standard error and the run ends with status 2.
    void Begin();
    // 0 once the lesson has played to its end, 3 otherwise, 2 when the control could not be loaded.
    int ExitStatus() const { return exitStatus_; }

    // Shows the lesson of another resource folder and remembers the folder; a folder without a
    // readable catalogue gets a message in the status line, its problem in full in the banner, and
    // changes nothing else. Returns whether it was opened.
    bool OpenFolder(const QString& folder);
    // Asks for a resource folder and opens it.
    void ChooseFolder();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The constructor's parts, in the order it runs them.
    void CreateActions();
    void CreateMenus();
    QVBoxLayout* CreateCentralArea();  // returns the layout of the control's frame
    void CreateStatusBar();
    void CreateRuntime(QVBoxLayout* frameLayout);
    void WatchSignalsAndKeys();

    QAction* MakeAction(const QString& name, const QString& text, const QKeySequence& key, void (MainWindow::*slot)());
    void BuildList();
    void MakeLesson();
    void OpenStartFolder();
    void OnSignal();
    void OnLessonEvent(const LessonEvent& event) override;
    void OnCallFailed(const Member& member, std::string_view asana, const RuntimeError& error);
    void ShowStatus();
    void OnVideoEnd();
    void Finish(int status);
    void UpdateActions();
    void MarkCurrent();
    const AsanaInfo* Known(std::size_t index) const;
    int SelectedIndex() const;

    // Plays the asana at index with fileOpen, Preview or Ppreview; a lesson run goes on to the next
    // asana of the list at each VideoEnd.
    void PlayIndex(std::size_t index, int member, bool lessonRun);
    void Play();
    void Preview();
    void PhotoPreview();
    // The selected asana in a mode, when the mode's action is enabled.
    void StartSelected(const QAction& action, Mode mode);
    void Pause();
    void Resume();
    void Stop();
    void TogglePause();
    // The asana cannot go on: plays the next one of the list (the last one is stopped instead).
    void SkipStalled();
    void ShowStall();
    void About();

    // The lesson view, the desktop's media controls and screen saver, the remembered window
    // (MainWindowDesktop.cpp).
    void CreateDesktopParts();
    void UpdateDesktop();
    MprisState DesktopState() const;
    void Skip(int by);  // N and B: the asana after or before the current one
    void Next() { Skip(1); }
    void Previous() { Skip(-1); }
    void ToggleFullscreen();
    void RestoreWindow();
    void RememberWindow();
    void RememberAsana(const std::string& name);
    void SelectRemembered();
    void ShowProblem(const QString& text);  // "" hides the banner

    HostOptions options_;
    std::vector<ScriptAction> script_;
    CatalogueInfo info_;
    std::vector<std::string> names_;
    int lessonMember_;  // dispatch id of fileOpen, Preview or Ppreview
    LessonStatus status_;

    QWidget* videoFrame_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* position_ = nullptr;
    QWidget* stall_ = nullptr;  // shown while the asana cannot go on: why, and a way on
    QLabel* stallText_ = nullptr;
    QPushButton* skip_ = nullptr;
    QAction* play_ = nullptr;
    QAction* preview_ = nullptr;
    QAction* photoPreview_ = nullptr;
    QAction* pause_ = nullptr;
    QAction* resume_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* next_ = nullptr;
    QAction* previous_ = nullptr;
    QAction* fullscreen_ = nullptr;
    QLabel* banner_ = nullptr;        // a catalogue problem, in full
    QWidget* lessonLabel_ = nullptr;  // hidden with the list in the lesson view
    QWidget* buttons_ = nullptr;
    FullscreenView* view_ = nullptr;
    Mpris* mpris_ = nullptr;
    ScreenSaverInhibitor* inhibitor_ = nullptr;
    QTimer* inhibitSync_ = nullptr;  // one decision per burst (an asana ends and the next starts)

    std::size_t current_ = 0;
    bool loaded_ = false;     // the control exists
    bool started_ = false;    // an asana was started from the list
    bool lessonRun_ = false;  // VideoEnd goes on with the next asana
    bool userChose_ = false;  // the user picked what plays: the window stays after the lesson's end
    bool finished_ = false;   // the lesson's last asana has ended
    bool closing_ = false;
    bool desktop_ = false;  // started without --resources: the user opens folders and plays
    int exitStatus_ = 3;

    // Destroyed in reverse order: the control before its runtime.
    std::unique_ptr<Forms> forms_;
    std::unique_ptr<Trace> trace_;
    std::unique_ptr<Lesson> lesson_;
    std::uint64_t lessonNumber_ = 0;    // counts the lessons made, so script events of an old one drop
    std::unique_ptr<Signals> signals_;  // outlives keys_: handled until the terminal is restored
    std::unique_ptr<Keys> keys_;
};

// The resource folder the window opened last ("" when none), as QSettings keeps it.
QString RememberedFolder();
void RememberFolder(const QString& folder);

}  // namespace calmora::host
