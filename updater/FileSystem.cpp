#include "FileSystem.h"

#include "Error.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <random>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace calmora::update {

namespace {

std::string NameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TempPrefix(const std::string& name) { return "." + name + ".clmupdate-"; }
constexpr std::size_t kRandomLength = 6;

// A name for a temporary entry of this process: the process id tells others whether its owner still runs.
std::string TempName(const std::string& name) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string temp = TempPrefix(name) + std::to_string(::getpid()) + "-";
    for (std::size_t i = 0; i < kRandomLength; ++i) {
        temp += alphabet[pick(entropy)];
    }
    return temp;
}

// A temporary entry left by an update that has ended: ".<name>.clmupdate-XXXXXX" from versions before
// the process id was part of the name, or ".<name>.clmupdate-<pid>-XXXXXX" whose process is gone.
bool IsLeftover(std::string_view entry, const std::string& prefix) {
    if (!entry.starts_with(prefix)) {
        return false;
    }
    entry.remove_prefix(prefix.size());
    if (entry.size() == kRandomLength) {
        return true;
    }
    const auto dash = entry.find('-');
    if (dash == std::string_view::npos || entry.size() - dash - 1 != kRandomLength) {
        return false;
    }
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(entry.data(), entry.data() + dash, pid);
    if (ec != std::errc() || end != entry.data() + dash || pid <= 0 || pid == ::getpid()) {
        return false;
    }
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The same version of the same file: any write, cut or rename changes the size, the modification time
// or the change time, and a file put in its place has another identity.
bool SameVersion(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

[[noreturn]] void RaiseChanged(const std::string& file, const char* reason) {
    throw RuntimeError(err::DeviceIoError, Description(err::DeviceIoError), file, reason);
}

// The copy `fd` of a medium's file holds `size` bytes, no more, no less.
void CheckWritten(int fd, std::uint64_t size, const std::string& target) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        RaiseSystemError(errno, target);
    }
    if (static_cast<std::uint64_t>(st.st_size) != size) {
        RaiseChanged(target, "the copy changed while it was written");
    }
}

}  // namespace

Faults Faults::FromEnvironment(std::ostream& diagnostics) {
    Faults faults;
    if (const char* limit = std::getenv("CALMORA_UPDATE_FAIL_AFTER"); limit && *limit) {
        std::uint64_t bytes = 0;
        const char* end = limit + std::strlen(limit);
        const auto [ptr, ec] = std::from_chars(limit, end, bytes);
        if (ec == std::errc() && ptr == end) {
            faults.writeLimit = bytes;
        } else {
            diagnostics << "CLMUpdate: ignoring CALMORA_UPDATE_FAIL_AFTER=" << limit << ": not a number of bytes\n";
        }
    }
    if (const char* strict = std::getenv("CALMORA_UPDATE_STRICT_PERMISSIONS"); strict && *strict) {
        faults.strictPermissions = std::strcmp(strict, "0") != 0;
    }
    return faults;
}

FileSystem::FileSystem(std::ostream& diagnostics, Faults faults) : diagnostics_(diagnostics), faults_(faults) {}

bool FileSystem::Exists(const std::string& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void FileSystem::WriteAll(int fd, std::string_view data, const std::string& nameForErrors, bool counted) {
    while (!data.empty()) {
        std::size_t chunk = data.size();
        if (counted && faults_.writeLimit) {
            const std::uint64_t left = *faults_.writeLimit - std::min(written_, *faults_.writeLimit);
            if (left == 0) {
                RaiseSystemError(ENOSPC, nameForErrors);
            }
            chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, left));
        }
        const ssize_t n = ::write(fd, data.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseSystemError(errno, nameForErrors);
        }
        if (counted) {
            written_ += static_cast<std::uint64_t>(n);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::uint64_t FileSystem::CopyContent(int from, const std::string& sourceName, int to, const std::string& targetName,
                                      bool counted, bool fromMedium) {
    std::vector<char> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseSystemError(errno, sourceName);
        }
        if (n == 0) {
            return total;
        }
        WriteAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)), targetName, counted);
        total += static_cast<std::uint64_t>(n);
        if (fromMedium && faults_.afterMediumRead) {
            faults_.afterMediumRead(sourceName, total);
        }
    }
}

std::uint64_t FileSystem::CopyMediumFile(int from, const struct stat& opened, const std::string& sourceName, int to,
                                         const std::string& targetName) {
    const std::uint64_t copied = CopyContent(from, sourceName, to, targetName, /*counted=*/true, /*fromMedium=*/true);
    // A slow medium may be changed while it is read: a cut file reads short, a rewritten one gives a
    // mix of two versions, neither of which may be installed. The name is looked up again too, so that
    // a file put in the place of the one being copied is noticed as well.
    struct stat after {};
    if (::fstat(from, &after) != 0) {
        RaiseSystemError(errno, sourceName);
    }
    struct stat named {};
    const bool stillNamed = ::stat(sourceName.c_str(), &named) == 0 && SameVersion(opened, named);
    if (copied != static_cast<std::uint64_t>(opened.st_size) || !SameVersion(opened, after) || !stillNamed) {
        RaiseChanged(sourceName, "the file changed while it was copied");
    }
    return copied;
}

int FileSystem::Truncate(int fd, std::uint64_t size) const {
    if (faults_.failTruncate) {
        return EIO;
    }
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

bool FileSystem::ModeAllowsWrite(const struct stat& st) const {
    if (st.st_uid == ::geteuid()) {
        return (st.st_mode & S_IWUSR) != 0;
    }
    if (st.st_gid == ::getegid()) {
        return (st.st_mode & S_IWGRP) != 0;
    }
    return (st.st_mode & S_IWOTH) != 0;
}

FolderUpdate::Fd::Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

FolderUpdate::Fd& FolderUpdate::Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Close();
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

FolderUpdate::Fd::~Fd() { Close(); }

int FolderUpdate::Fd::Close() {
    if (fd < 0) {
        return 0;
    }
    // A failed close can mean lost data on some file systems.
    return ::close(std::exchange(fd, -1)) == 0 ? 0 : errno;
}

FolderUpdate::FolderUpdate(FileSystem& files, const std::string& folder)
    : files_(files), folderPath_(folder), folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (folder_.fd < 0) {
        RaiseSystemError(errno, folder);
    }
    // Held until the descriptor closes: another update of this folder waits for the end of this one.
    if (::flock(folder_.fd, LOCK_EX | LOCK_NB) == 0) {
        return;
    }
    int error = errno;
    if (error == EWOULDBLOCK) {
        files_.diagnostics_ << "CLMUpdate: another update of " << folder << " is under way; waiting for it to end"
                            << std::endl;
        int result = 0;
        while ((result = ::flock(folder_.fd, LOCK_EX)) != 0 && errno == EINTR) {}
        error = result == 0 ? 0 : errno;
    }
    if (error != 0) {
        // Some network file systems have no such locks; temporary names still keep runs apart.
        files_.diagnostics_ << "CLMUpdate: cannot lock " << folder << " (" << std::strerror(error)
                            << "); not waiting for other updates\n";
    }
}

FolderUpdate::~FolderUpdate() {
    if (!committed_) {
        bool putBack = false;
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
            if (step->applied) {
                PutBack(*step);
                putBack = true;
            }
        }
        if (putBack) {
            SyncFolder();
        }
    }
    for (const std::string& name : ownEntries_) {
        ::unlinkat(folder_.fd, name.c_str(), 0);
    }
}

void FolderUpdate::ReplaceFile(const std::string& source, const std::string& target) {
    FileStep step;
    step.source = source;
    step.target = target;
    step.name = NameOf(target);

    // Non-blocking, so that a named pipe without a writer does not hold the run; reads of a regular
    // file never block anyway.
    Fd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.fd < 0) {
        RaiseSystemError(errno, source);
    }
    struct stat sourceStat {};
    if (::fstat(in.fd, &sourceStat) != 0) {
        RaiseSystemError(errno, source);
    }
    if (S_ISDIR(sourceStat.st_mode)) {
        RaiseSystemError(EISDIR, source);
    }
    if (!S_ISREG(sourceStat.st_mode)) {
        // A pipe or a device has no size to check the copy against, and may never end.
        throw RuntimeError(err::PathFileAccessError, Description(err::PathFileAccessError), source,
                           "not a regular file");
    }
    step.opened = sourceStat;

    // The entry itself, never what a link there points to.
    struct stat old {};
    const bool exists = ::fstatat(folder_.fd, step.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        RaiseSystemError(errno, target);
    }
    const bool link = exists && S_ISLNK(old.st_mode);
    const bool file = exists && S_ISREG(old.st_mode);
    if (exists && !link && !file) {
        RaiseSystemError(S_ISDIR(old.st_mode) ? EISDIR : EINVAL, target);
    }
    if (file && old.st_dev == sourceStat.st_dev && old.st_ino == sourceStat.st_ino) {
        steps_.push_back(std::move(step));  // run from the installation folder itself: already in place
        return;
    }

    struct stat folderStat {};
    if (::fstat(folder_.fd, &folderStat) != 0) {
        RaiseSystemError(errno, folderPath_);
    }
    const bool folderWritable = !files_.faults_.strictPermissions || files_.ModeAllowsWrite(folderStat);
    if (folderWritable) {
        RemoveLeftovers(step.name);
    }

    // Private until complete; a new file gets the usual mode for new files.
    Fd out;
    int createError = EACCES;
    const std::string temp = folderWritable ? CreateTemp(step.name, file ? 0600 : 0666, out, createError) : "";
    if (out.fd < 0) {
        if ((createError != EACCES && createError != EPERM) || !file) {
            // A link could only be replaced by a new entry, and is not followed out of the folder.
            RaiseSystemError(createError, target);
        }
        Fd existing(::openat(folder_.fd, step.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (existing.fd < 0 || ::fstat(existing.fd, &st) != 0 ||
            (files_.faults_.strictPermissions && !files_.ModeAllowsWrite(st))) {
            RaiseSystemError(existing.fd < 0 && errno != EACCES && errno != EPERM ? errno : createError, target);
        }
        files_.diagnostics_ << "CLMUpdate: cannot create a file in " << folderPath_ << " ("
                            << std::strerror(createError) << "); writing " << target << " in place\n";
        step.in = std::move(in);
        step.out = std::move(existing);
        KeepCopyOutside(step);
        step.way = Way::InPlace;
        steps_.push_back(std::move(step));
        return;
    }

    step.temp = temp;
    const std::uint64_t size = files_.CopyMediumFile(in.fd, sourceStat, source, out.fd, target);
    if (file) {
        if (::fchown(out.fd, old.st_uid, old.st_gid) != 0) {
            // Only the superuser may give a file away; the copy then belongs to whoever runs the update.
        }
        // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
        if (::fchmod(out.fd, old.st_mode & 07777) != 0) {
            RaiseSystemError(errno, target);
        }
    }
    if (::fsync(out.fd) != 0) {
        RaiseSystemError(errno, target);
    }
    CheckWritten(out.fd, size, target);
    if (const int closeError = out.Close(); closeError != 0) {
        RaiseSystemError(closeError, target);
    }
    if (exists) {
        step.kept = KeepOldEntry(step, old);
    }
    step.way = Way::Rename;
    steps_.push_back(std::move(step));
}

void FolderUpdate::AppendText(const std::string& path, std::string_view lines) {
    TextStep step{path, NameOf(path), std::string(lines), Fd()};
    step.fd = Fd(::openat(folder_.fd, step.name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (step.fd.fd < 0) {
        // ELOOP for a link: the log is appended to, so a link cannot simply be replaced without losing
        // what the installer recorded, and is not followed out of the folder.
        if (errno != ENOENT) {
            RaiseSystemError(errno, path);
        }
        if (::fstat(folder_.fd, &st) != 0) {
            RaiseSystemError(errno, path);
        }
    } else {
        if (::fstat(step.fd.fd, &st) != 0) {
            RaiseSystemError(errno, path);
        }
        if (!S_ISREG(st.st_mode)) {
            RaiseSystemError(EINVAL, path);
        }
    }
    if (files_.faults_.strictPermissions && !files_.ModeAllowsWrite(st)) {
        RaiseSystemError(EACCES, path);
    }
    text_ = std::move(step);
}

void FolderUpdate::Commit() {
    for (FileStep& step : steps_) {
        Apply(step);
    }
    if (const int error = SyncFolder(); error == EIO) {
        RaiseSystemError(EIO, folderPath_);
    }
    if (text_) {
        Append(*text_);
    }
    committed_ = true;
}

void FolderUpdate::Apply(FileStep& step) {
    switch (step.way) {
    case Way::Unchanged: return;
    case Way::Rename:
        if (::renameat(folder_.fd, step.temp.c_str(), folder_.fd, step.name.c_str()) != 0) {
            RaiseSystemError(errno, step.target);
        }
        step.applied = true;
        return;
    case Way::InPlace: {
        step.applied = true;  // from the first byte on, the old content has to be put back on failure
        if (::lseek(step.out.fd, 0, SEEK_SET) != 0) {
            RaiseSystemError(errno, step.target);
        }
        const std::uint64_t size =
            files_.CopyMediumFile(step.in.fd, step.opened, step.source, step.out.fd, step.target);
        if (const int error = files_.Truncate(step.out.fd, size); error != 0) {
            RaiseSystemError(error, step.target);
        }
        if (::fsync(step.out.fd) != 0) {
            RaiseSystemError(errno, step.target);
        }
        CheckWritten(step.out.fd, size, step.target);
        return;
    }
    }
}

void FolderUpdate::PutBack(FileStep& step) {
    std::string reason;
    if (step.way == Way::Rename) {
        const bool done = step.kept.empty()
                              ? ::unlinkat(folder_.fd, step.name.c_str(), 0) == 0
                              : ::renameat(folder_.fd, step.kept.c_str(), folder_.fd, step.name.c_str()) == 0;
        if (!done) {
            reason = std::strerror(errno);
        }
    } else if (step.way == Way::InPlace) {
        try {
            if (::lseek(step.keptCopy.fd, 0, SEEK_SET) != 0 || ::lseek(step.out.fd, 0, SEEK_SET) != 0) {
                RaiseSystemError(errno, step.target);
            }
            const std::uint64_t size = files_.CopyContent(step.keptCopy.fd, step.target, step.out.fd, step.target,
                                                          /*counted=*/false);
            if (const int error = files_.Truncate(step.out.fd, size); error != 0) {
                RaiseSystemError(error, step.target);
            }
            if (::fsync(step.out.fd) != 0) {
                RaiseSystemError(errno, step.target);
            }
        } catch (const RuntimeError& error) {
            reason = error.reason();
        }
    }
    if (reason.empty()) {
        return;
    }
    files_.diagnostics_ << "CLMUpdate: cannot put back the old " << step.target << " (" << reason << ")";
    if (!step.kept.empty()) {
        files_.diagnostics_ << "; it is kept as " << folderPath_ << "/" << step.kept;
        std::erase(ownEntries_, step.kept);
    }
    files_.diagnostics_ << "\n";
}

void FolderUpdate::Append(TextStep& step) {
    bool created = false;
    if (step.fd.fd < 0) {
        step.fd = Fd(::openat(folder_.fd, step.name.c_str(),
                              O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (step.fd.fd < 0) {
            RaiseSystemError(errno, step.path);
        }
        created = true;
    }
    struct stat st {};
    if (::fstat(step.fd.fd, &st) != 0) {
        RaiseSystemError(errno, step.path);
    }
    std::string data;
    if (st.st_size > 0) {
        char tail[2] = {};
        const auto want = static_cast<std::size_t>(std::min<off_t>(st.st_size, 2));
        if (::pread(step.fd.fd, tail, want, st.st_size - static_cast<off_t>(want)) != static_cast<ssize_t>(want)) {
            RaiseSystemError(errno != 0 ? errno : EIO, step.path);
        }
        if (std::string_view(tail, want) != "\r\n") {
            data = "\r\n";
        }
    }
    data += step.lines;
    try {
        files_.WriteAll(step.fd.fd, data, step.path);
        if (::fsync(step.fd.fd) != 0) {
            RaiseSystemError(errno, step.path);
        }
    } catch (const RuntimeError&) {
        // No half record for the uninstaller to stumble over. Where it cannot be taken out, a person is
        // told; the next record still starts on a line of its own.
        int error = 0;
        if (created) {
            error = ::unlinkat(folder_.fd, step.name.c_str(), 0) == 0 ? 0 : errno;
        } else {
            error = files_.Truncate(step.fd.fd, static_cast<std::uint64_t>(st.st_size));
        }
        if (error != 0) {
            files_.diagnostics_ << "CLMUpdate: cannot take the unfinished record out of " << step.path << " ("
                                << std::strerror(error) << "); it ends the log\n";
        }
        throw;
    }
    if (const int closeError = step.fd.Close(); closeError != 0) {
        RaiseSystemError(closeError, step.path);
    }
}

void FolderUpdate::RemoveLeftovers(const std::string& name) {
    // Only while this update holds the folder, so no other update's entries are in use; a process id in
    // the name that is still running keeps its entry all the same, for folders that cannot be locked.
    const int fd = ::openat(folder_.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(fd >= 0 ? ::fdopendir(fd) : nullptr, ::closedir);
    if (!dir) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    const std::string prefix = TempPrefix(name);
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat st {};
        if (IsLeftover(entry->d_name, prefix) && ::fstatat(folder_.fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            ::unlinkat(folder_.fd, entry->d_name, 0);
        }
    }
}

std::string FolderUpdate::CreateTemp(const std::string& name, mode_t mode, Fd& fd, int& error) {
    // `mode` goes to open, so the umask applies as it would to any new file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = TempName(name);
        fd = Fd(::openat(folder_.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        error = fd.fd < 0 ? errno : 0;
        if (fd.fd >= 0) {
            ownEntries_.push_back(temp);
            return temp;
        }
        if (error != EEXIST) {
            break;
        }
    }
    return {};
}

std::string FolderUpdate::KeepOldEntry(FileStep& step, const struct stat& old) {
    // A second name for the old entry (the file, or the link itself): putting it back is one rename.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string kept = TempName(step.name);
        if (::linkat(folder_.fd, step.name.c_str(), folder_.fd, kept.c_str(), 0) == 0) {
            ownEntries_.push_back(kept);
            return kept;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    // No hard link here (a file system without them, or a file of another user): a copy instead.
    if (S_ISLNK(old.st_mode)) {
        std::string text(PATH_MAX, '\0');
        const ssize_t n = ::readlinkat(folder_.fd, step.name.c_str(), text.data(), text.size());
        if (n < 0) {
            RaiseSystemError(errno, step.target);
        }
        text.resize(static_cast<std::size_t>(n));
        std::string kept = TempName(step.name);
        if (::symlinkat(text.c_str(), folder_.fd, kept.c_str()) != 0) {
            RaiseSystemError(errno, step.target);
        }
        ownEntries_.push_back(kept);
        return kept;
    }
    Fd from(::openat(folder_.fd, step.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (from.fd < 0) {
        RaiseSystemError(errno, step.target);
    }
    Fd to;
    int error = 0;
    std::string kept = CreateTemp(step.name, 0600, to, error);
    if (to.fd < 0) {
        RaiseSystemError(error, step.target);
    }
    files_.CopyContent(from.fd, step.target, to.fd, step.target);
    if (::fchown(to.fd, old.st_uid, old.st_gid) != 0) {
        // As for the new file: only the superuser may give a file away.
    }
    if (::fchmod(to.fd, old.st_mode & 07777) != 0 || ::fsync(to.fd) != 0) {
        RaiseSystemError(errno, step.target);
    }
    if (const int closeError = to.Close(); closeError != 0) {
        RaiseSystemError(closeError, step.target);
    }
    return kept;
}

void FolderUpdate::KeepCopyOutside(FileStep& step) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    // Nameless, so that nothing is left behind whatever happens.
    Fd copy(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (copy.fd < 0) {
        std::string path = folder + "/.clmupdate-XXXXXX";
        copy = Fd(::mkostemp(path.data(), O_CLOEXEC));
        if (copy.fd >= 0) {
            ::unlink(path.c_str());
        }
    }
    try {
        if (copy.fd < 0) {
            RaiseSystemError(errno, step.target);
        }
        files_.CopyContent(step.out.fd, step.target, copy.fd, step.target);
    } catch (const RuntimeError& error) {
        files_.diagnostics_ << "CLMUpdate: cannot keep the old content of " << step.target << " in " << folder << " ("
                            << error.reason() << "); nothing is changed\n";
        throw;
    }
    step.keptCopy = std::move(copy);
}

int FolderUpdate::SyncFolder() {
    // Makes renames durable. Only an I/O error counts: some file systems cannot sync a folder.
    return ::fsync(folder_.fd) == 0 ? 0 : errno;
}

}  // namespace calmora::update
