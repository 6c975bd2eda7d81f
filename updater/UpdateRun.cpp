#include "UpdateRun.h"

#include "Error.h"
#include "FileSystem.h"
#include "Messages.h"
#include "Paths.h"
#include "Profile.h"

namespace calmora::update {

std::string LogRecord(std::string_view installFolder) {
    std::string record = "ACTION: PrivateFile: ";
    record += installFolder;
    record += "\\mt.mp2\r\n";
    record += "(File was not found or was an older version -- new file copied)\r\n";
    return record;
}

Outcome UpdateRun(const RunSetup& setup) {
    constexpr std::size_t kBufferSize = 255;
    const ProfileString destPath = ReadProfileString(setup.profileFile, "VURIRUV", "DestPath", "", kBufferSize);
    const std::int16_t n = destPath.count;
    // Used exactly as stored: a trailing "\" gives doubled separators, which name the same files.
    const std::string installFolder = destPath.text.substr(0, static_cast<std::size_t>(n));
    // Only an absolute folder names an installation. A drive letter (C:\Calmora) or a relative value
    // would be looked up from whatever the working directory is, and update a folder nobody meant.
    if (n == 0 || !LocalPath(installFolder).starts_with('/')) {
        setup.messages.Show(kNotInstalledInSystem);
        return Outcome::NotInstalled;
    }

    if (!setup.files.Exists(LocalPath(installFolder + "\\clm.exe"))) {
        setup.messages.Show(kNotInstalledOnComputer);
        return Outcome::NotInstalled;
    }

    setup.messages.ProcessPendingEvents();

    try {
        // Sound file first, then the control library, then the record: all of it or, on a failure,
        // none of it. Other updates of the folder wait meanwhile; the messages come after.
        FolderUpdate update(setup.files, LocalPath(installFolder));
        update.ReplaceFile(InFolder(setup.updateFolder, "mt.mp2"), LocalPath(installFolder + "\\mt.mp2"));
        update.ReplaceFile(InFolder(setup.updateFolder, "sync.ocx"), LocalPath(installFolder + "\\sync.ocx"));
        update.AppendText(LocalPath(installFolder + "\\st5unst.log"), LogRecord(installFolder));
        update.Commit();
    } catch (const RuntimeError& error) {
        setup.messages.ShowError(RuntimeErrorReport(error));
        return Outcome::Failed;
    }
    setup.messages.Show(kUpdated);
    return Outcome::Updated;
}

}  // namespace calmora::update
