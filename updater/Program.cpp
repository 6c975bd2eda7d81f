#include "Program.h"

#include "BoxMessenger.h"
#include "Error.h"
#include "FileSystem.h"
#include "MainForm.h"
#include "Messages.h"
#include "Paths.h"
#include "Profile.h"
#include "UpdateRun.h"

#include <QApplication>

#include <csignal>
#include <iostream>
#include <string_view>

#ifndef CLMUPDATE_VERSION
#define CLMUPDATE_VERSION "1.00"
#endif

namespace calmora::update {

namespace {

constexpr std::string_view kUsage = "usage: CLMUpdate [--console] [--help] [--version]\n";

constexpr std::string_view kHelp =
    "Installs the updated Calmora control library and sound file into an existing installation.\n"
    "\n"
    "Copies mt.mp2 and sync.ocx from the folder that holds this program into the installation folder,\n"
    "records mt.mp2 in st5unst.log there and reports the outcome. The installation folder is the value\n"
    "of DestPath in section [VURIRUV] of the profile, looked up in this order:\n"
    "  $CALMORA_PROFILE, when set and not empty\n"
    "  $XDG_CONFIG_HOME/win.ini, when XDG_CONFIG_HOME is an absolute path\n"
    "  ~/.config/win.ini\n"
    "The folder must be an absolute path and hold clm.exe. On any failure the installed files are left\n"
    "as they were.\n"
    "\n"
    "Options:\n"
    "  --console  messages on standard output, even with a display\n"
    "  --help     this text\n"
    "  --version  the program's version\n"
    "\n"
    "Exit status: 0 updated, 1 not installed, 2 a step failed or an unknown option.\n";

Outcome Run(FileSystem& files, Messenger& messages) {
    std::string updateFolder;
    try {
        updateFolder = ProgramFolder();
    } catch (const RuntimeError& error) {
        messages.ShowError(RuntimeErrorReport(error));
        return Outcome::Failed;
    }
    return UpdateRun({ProfileLocation(), updateFolder, files, messages});
}

}  // namespace

int RunProgram(int argc, char** argv) {
    bool console = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--console") {
            console = true;
        } else if (arg == "--help") {
            std::cout << kUsage << '\n' << kHelp << std::flush;
            return 0;
        } else if (arg == "--version") {
            std::cout << "CLMUpdate " CLMUPDATE_VERSION << std::endl;
            return 0;
        } else if (arg.starts_with("--")) {
            std::cerr << "CLMUpdate: unknown option " << arg << '\n' << kUsage;
            return static_cast<int>(Outcome::Failed);
        }
    }

    // A file-size limit (ulimit -f) would otherwise kill the run in the middle of a write, with half a
    // file in place and no report; ignored, the write fails with EFBIG, reported as a full disk, and
    // the update is undone like any other failed one.
    std::signal(SIGXFSZ, SIG_IGN);
    FileSystem files(std::cerr, Faults::FromEnvironment(std::cerr));
    if (!console && DisplayAvailable(argc, argv)) {
        QApplication application(argc, argv);
        // Created before the run and destroyed when it ends, never shown.
        const Main form;
        BoxMessenger messages(std::cerr);
        return static_cast<int>(Run(files, messages));
    }
    ConsoleMessenger messages(std::cout, std::cerr);
    return static_cast<int>(Run(files, messages));
}

}  // namespace calmora::update
