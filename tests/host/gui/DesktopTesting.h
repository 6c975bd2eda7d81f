// What the window's desktop tests share: one Xvfb screen of 1920x1080, a private session bus, one
// QApplication and the generated content for the whole program, and the window run in this process.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace calmora::testing {

class DesktopEnvironment {
public:
    static const std::string& problem();  // why the tests cannot run ("" when they can)
    static std::filesystem::path resources();
    static std::filesystem::path longResources();  // the same with a first cue of 30 s
    static std::filesystem::path root();           // a scratch folder of this run
    static std::filesystem::path shots();          // where screenshots are kept to look at
};

// Runs the window on the content (or, with withFolder false, as `calmora` without arguments); probe runs
// every 10 ms inside every event loop of the window. Returns the exit status.
int RunDesktopWindow(std::vector<std::string> names, const std::function<void()>& probe, double maxSeconds = 20,
                     bool withFolder = true, const std::string& resources = {});

// Forgets what earlier windows of this run remembered (folder, asana, geometry, full screen).
void ForgetWindowSettings();

// A program run to its end (gdbus, the stand-in's helpers); standard output and the exit status.
struct Ran {
    int status = -1;
    QString out;
};
// Starts a program without waiting; poll Finished(). For calls into the window, whose event loop must
// go on answering while the call is under way.
class Background {
public:
    Background(const QString& program, const QStringList& args);
    ~Background();
    bool Finished();
    Ran result() const { return ran_; }
    // Ends it (a monitor that runs until told) and returns what it printed.
    Ran Stop();

private:
    struct Impl;
    Impl* impl_;
    Ran ran_;
};

// The stand-in inhibitor service ("portal" or "screensaver") on the private bus, its calls logged;
// stopped on destruction.
class StandIn {
public:
    explicit StandIn(const char* kind);
    ~StandIn();
    bool running() const { return running_; }
    QStringList Calls() const;  // the lines logged so far

private:
    std::filesystem::path log_;
    void* process_ = nullptr;
    bool running_ = false;
};

}  // namespace calmora::testing
