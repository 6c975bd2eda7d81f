// The updater's file layer: the mark test, and one update of the files of the installation folder as a
// whole, which either happens completely or leaves the files as they were.
//
// All work in the folder goes through a descriptor of it, by plain names: a symbolic link planted at a
// name is never followed out of the folder. Updates of one folder take turns (a lock on the folder,
// held from start to end). New content goes to a temporary file beside its target
// (".<name>.clmupdate-<pid>-XXXXXX"), complete and flushed before it is renamed over the target; the old
// entry is kept under another such name until the whole update has succeeded, and put back when
// anything fails. Where the folder refuses new files, the old content is kept in a temporary file
// outside the folder and the target is written in place; the update is refused before anything changes
// when that copy cannot be made. A file of the update medium that changes while it is copied fails its copy.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace calmora::update {

// Failures on demand, so that tests can make a full disk or a read-only folder real even when they run
// as root. Read from the environment by the program (see FromEnvironment); never set otherwise.
struct Faults {
    // Bytes the layer may write in total (new content, the log record and copies of old content kept
    // for putting back); the write that goes beyond fails with ENOSPC after writing what still fits, as
    // a disk that fills up would. Putting old content back is not limited: it rewrites what was there.
    std::optional<std::uint64_t> writeLimit;
    // Refuse writes and file creation that the mode bits forbid, even for the superuser.
    bool strictPermissions = false;
    // Cutting a file to a length fails with EIO, as on a file system that refuses it. Tests only.
    bool failTruncate = false;
    // Called after each piece copied from a file of the update medium, with the file's name and the
    // bytes copied so far, so that tests can change the file under the copy as a changing medium
    // would. Tests only.
    std::function<void(const std::string& source, std::uint64_t copied)> afterMediumRead;

    // CALMORA_UPDATE_FAIL_AFTER=<bytes> and CALMORA_UPDATE_STRICT_PERMISSIONS=1. A value that cannot be
    // read is reported on `diagnostics` and ignored.
    static Faults FromEnvironment(std::ostream& diagnostics);
};

class FileSystem {
public:
    // `diagnostics` receives notes that are no failure, such as the in-place fallback.
    explicit FileSystem(std::ostream& diagnostics, Faults faults = {});

    // True when an entry of that name exists, be it a file or a folder.
    bool Exists(const std::string& path) const;

private:
    friend class FolderUpdate;

    // `counted`: whether the bytes count against the write limit.
    void WriteAll(int fd, std::string_view data, const std::string& nameForErrors, bool counted = true);
    std::uint64_t CopyContent(int from, const std::string& sourceName, int to, const std::string& targetName,
                              bool counted = true, bool fromMedium = false);
    // Copies the medium's file `from`, opened as `opened` describes, and makes sure that the copy is that
    // whole file: one that is cut, rewritten or replaced meanwhile fails the copy. Returns the size.
    std::uint64_t CopyMediumFile(int from, const struct stat& opened, const std::string& sourceName, int to,
                                 const std::string& targetName);
    int Truncate(int fd, std::uint64_t size) const;  // errno of a failure, else 0
    bool ModeAllowsWrite(const struct stat& st) const;

    std::ostream& diagnostics_;
    Faults faults_;
    std::uint64_t written_ = 0;
};

// One update of files in one folder. Nothing visible changes until Commit; an update that is not
// committed, or whose Commit fails, leaves every file it was given exactly as it was. Throws
// RuntimeError naming the file and the system's reason.
class FolderUpdate {
public:
    // Opens `folder` (a symbolic link there is the user's own configuration and is followed) and waits
    // for any other update of it to end, with a note on the diagnostics stream while it waits.
    FolderUpdate(FileSystem& files, const std::string& folder);
    FolderUpdate(const FolderUpdate&) = delete;
    FolderUpdate& operator=(const FolderUpdate&) = delete;
    ~FolderUpdate();

    // `target` (a path naming an entry of the folder) is to be replaced by a copy of `source`; it is
    // created when absent. A symbolic link at `target` is replaced by the file, never followed. Where
    // the folder refuses new files but the target itself is writable, the target will be written in
    // place, with a note on the diagnostics stream; a link cannot be, and is refused.
    void ReplaceFile(const std::string& source, const std::string& target);

    // `lines` are to be appended to the text file `path` (an entry of the folder), created when absent.
    // When the file is not empty and does not end with CR LF, a CR LF goes first, so the text never runs
    // on from a last unfinished line. A symbolic link at `path` is refused.
    void AppendText(const std::string& path, std::string_view lines);

    // Replaces the files in the order given, then appends the text. On a failure everything done is
    // put back and the failure is thrown.
    void Commit();

private:
    struct Fd {
        int fd = -1;
        Fd() = default;
        explicit Fd(int value) : fd(value) {}
        Fd(Fd&& other) noexcept;
        Fd& operator=(Fd&& other) noexcept;
        ~Fd();
        int Close();  // errno of a failed close, else 0
    };
    enum class Way { Unchanged, Rename, InPlace };
    struct FileStep {
        std::string source;
        std::string target;  // for messages
        std::string name;    // the entry in the folder
        Way way = Way::Unchanged;
        std::string temp;       // Rename: the complete new file
        std::string kept;       // Rename: the old entry under its second name ("" when there was none)
        struct stat opened {};  // the source as it was opened
        Fd in;                  // InPlace: the source
        Fd out;                 // InPlace: the target
        Fd keptCopy;            // InPlace: the old content, outside the folder
        bool applied = false;
    };
    struct TextStep {
        std::string path;
        std::string name;
        std::string lines;
        Fd fd;  // the open file, or none when it is to be created
    };

    void RemoveLeftovers(const std::string& name);
    std::string CreateTemp(const std::string& name, mode_t mode, Fd& fd, int& error);
    std::string KeepOldEntry(FileStep& step, const struct stat& old);
    void KeepCopyOutside(FileStep& step);
    void Apply(FileStep& step);
    void PutBack(FileStep& step);
    void Append(TextStep& step);
    int SyncFolder();  // errno of a failed flush, else 0

    FileSystem& files_;
    std::string folderPath_;
    Fd folder_;
    std::vector<FileStep> steps_;
    std::optional<TextStep> text_;
    std::vector<std::string> ownEntries_;  // temporary names of this update still in the folder
    bool committed_ = false;
};

}  // namespace calmora::update
