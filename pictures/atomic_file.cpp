#include "atomic_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

std::string cannotWrite(const std::string& path, const char* reason) {
    return "cannot write '" + path + "': " + reason;
}

// How the picture reaches what a path names.
enum class Route {
    replace,         // a regular file or nothing: a temporary beside it, renamed over it when complete
    direct,          // a device, a FIFO or a socket: opened and written as it is
    standardStream,  // the file that standard output or error already is: written through it
};

struct Target {
    Route route = Route::replace;
    std::string file;     // what is replaced or opened: for replace, the end of the path's links
    bool exists = false;  // replace: there is a file, whose permission bits and owner the new one keeps
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    int stream = -1;      // standardStream: its descriptor
};

bool isFileOf(int fd, const struct stat& status) {
    struct stat open {};
    return fstat(fd, &open) == 0 && open.st_dev == status.st_dev && open.st_ino == status.st_ino;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string inDirectory(const std::string& directory, const std::string& name) {
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// Follows path's chain of symbolic links to its last name, which may not exist yet: that is
// the file to replace, so that the links stay links. 0, or why the chain cannot be followed.
int followLinks(std::string& path) {
    // As many links as the kernel itself follows in one lookup.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
        std::vector<char> target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 4095) + 1);
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        const std::string next(target.data(), static_cast<std::size_t>(length));
        // A relative target counts from the directory of the link that holds it.
        path = next.starts_with('/') ? next : inDirectory(directoryOf(path), next);
    }
    return ELOOP;
}

// The file systems the kernel makes up (/proc, /sys and their kind): what they show is no
// file of anyone's, and a name made there, or a rename over one, is refused whatever the
// rights. By name, for the line that says so.
const char* kernelFileSystem(const std::string& directory) {
    struct statfs system {};
    if (statfs(directory.c_str(), &system) != 0) return nullptr;
    static const struct {
        unsigned long magic;
        const char* name;
    } systems[] = {
        {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},         {CGROUP_SUPER_MAGIC, "cgroup"},
        {CGROUP2_SUPER_MAGIC, "cgroup2"}, {DEBUGFS_MAGIC, "debugfs"},     {TRACEFS_MAGIC, "tracefs"},
        {SECURITYFS_MAGIC, "securityfs"}, {PSTOREFS_MAGIC, "pstore"},     {BPF_FS_MAGIC, "bpf"},
        {EFIVARFS_MAGIC, "efivarfs"},     {SELINUX_MAGIC, "selinuxfs"},   {DEVPTS_SUPER_MAGIC, "devpts"},
        {BINFMTFS_MAGIC, "binfmt_misc"},  {NSFS_MAGIC, "nsfs"},
    };
    for (const auto& known : systems)
        if (static_cast<unsigned long>(system.f_type) == known.magic) return known.name;
    return nullptr;
}

// Why path, to be replaced as target says, could not be replaced as the shell's > would
// write it, or nothing: the user's own rights on the file and on its folder (root's
// included, which a read-only file does not stop), as the open and the rename would find
// them, and the names the file has besides this one.
std::string refusal(const std::string& path, const Target& target, const struct stat& status) {
    const std::string directory = directoryOf(target.file);
    if (const char* system = kernelFileSystem(directory))
        return cannotWrite(path, (std::string("it is in the kernel's ") + system +
                                  " file system, which cannot hold a written file").c_str());
    if (target.exists) {
        if (faccessat(AT_FDCWD, target.file.c_str(), W_OK, AT_EACCESS) != 0) {
            const int failure = errno;
            return cannotWrite(path, failure == EACCES ? "Permission denied (the file is read-only for this user)"
                                                       : std::strerror(failure));
        }
        // A rename would leave the other names with the old picture, and a write in place
        // could not be taken back if it failed half way: neither is what was asked.
        if (status.st_nlink > 1)
            return cannotWrite(path, ("the file has " + std::to_string(status.st_nlink) +
                                      " hard links, and replacing it would part them; write it to standard output "
                                      "and redirect that (> '" + path + "') to rewrite it in place")
                                         .c_str());
    }
    // The temporary is made there and renamed there.
    if (faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int failure = errno;
        return cannotWrite(path, failure == EACCES ? "Permission denied (its folder is read-only for this user)"
                                                   : std::strerror(failure));
    }
    return {};
}

bool resolveTarget(const std::string& path, Target& target, std::string& error) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            error = cannotWrite(path, std::strerror(EISDIR));
            return false;
        }
        // Reopened, a regular file would be written from its start, a socket not at all.
        for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
            if (isFileOf(stream, status)) {
                target.route = Route::standardStream;
                target.stream = stream;
                return true;
            }
        }
        if (S_ISSOCK(status.st_mode)) {
            error = cannotWrite(path, "it is a socket, which cannot be opened to write a file to");
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            target.route = Route::direct;
            target.file = path;
            return true;
        }
        target.exists = true;
        target.mode = status.st_mode & 0777;
        target.owner = status.st_uid;
        target.group = status.st_gid;
    } else if (errno != ENOENT) {
        error = cannotWrite(path, std::strerror(errno));
        return false;
    }
    target.route = Route::replace;
    target.file = path;
    if (const int failure = followLinks(target.file); failure != 0) {
        error = cannotWrite(path, std::strerror(failure));
        return false;
    }
    error = refusal(path, target, status);
    return error.empty();
}

void addPending(PendingTemporary* temporary);
void removePending(PendingTemporary* temporary);

// Creates a temporary beside the file to replace and returns its descriptor, or -1 with
// *failure set. Its name is short and of its own: in the same directory the final rename
// stays on one file system and is atomic, and a target name of any valid length still fits.
// With pending, the name is known to the signal handler from before the file exists to its
// end, so that no interrupt falls between the two.
int createTemporary(const Target& target, std::string& temporary, int& failure, PendingTemporary* pending = nullptr) {
    // A new file gets what the umask leaves of 0666, as any file a command creates; a
    // replacement starts private and takes the old file's owner, group and bits before
    // anything is written.
    const mode_t mode = target.exists ? 0600 : 0666;
    const std::string directory = directoryOf(target.file);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".surface_capture.%08x", static_cast<unsigned>(random()));
        temporary = inDirectory(directory, name);
        if (pending) {
            pending->name = temporary;
            addPending(pending);
        }
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        failure = errno;
        if (fd < 0 && pending) removePending(pending);
        if (fd < 0 && failure == EEXIST) continue;
        if (fd < 0) return -1;
        // The owner first: a change of owner clears the set-ID bits that fchmod then sets.
        // Only root may give the file to another user, and only a member of the group its
        // group; the rest keep what they may.
        if (target.exists && fchown(fd, target.owner, target.group) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), target.group) != 0) {
            // Neither: the replacement is the user's own, in their group, as a file they make is.
        }
        if (target.exists && fchmod(fd, target.mode) != 0) {
            failure = errno;
            close(fd);
            unlink(temporary.c_str());
            if (pending) removePending(pending);
            return -1;
        }
        failure = 0;
        return fd;
    }
    failure = EEXIST;
    return -1;
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes and closes fd; 0, or the first failure. close reports what a full disk or a
// network file system held back from write.
int writeAndClose(int fd, const unsigned char* data, std::size_t size) {
    int failure = writeAll(fd, data, size) ? 0 : errno;
    if (close(fd) != 0 && failure == 0) failure = errno;
    return failure;
}

// The temporaries not yet renamed, newest first, for the signal handler. Changed only by the
// thread that writes the files, each change one store that leaves the list whole, so the
// handler, run on that thread between any two, always walks a whole list.
std::atomic<PendingTemporary*> pendingTemporaries{nullptr};

void addPending(PendingTemporary* temporary) {
    PendingTemporary* head = pendingTemporaries.load();
    temporary->next.store(head);
    if (head) head->previous = temporary;
    pendingTemporaries.store(temporary);
}

void removePending(PendingTemporary* temporary) {
    PendingTemporary* next = temporary->next.load();
    if (temporary->previous)
        temporary->previous->next.store(next);
    else
        pendingTemporaries.store(next);
    if (next) next->previous = temporary->previous;
}

// The thread that writes the files, and so the one whose list the handler may walk.
pthread_t filesThread;

void (*betweenRenames)(std::size_t) = nullptr;

void removeTemporariesAndEnd(int signal) {
    // The interrupted code may be about to read errno (a failed check or write of its own):
    // the handler returns it as it found it.
    const int interrupted = errno;
    // On any other thread (a frame thread, say) the file writer may be half way through a
    // change of the list, or holding the signals around its renames: it takes the signal
    // itself, now or once it lets the signals through.
    if (!pthread_equal(pthread_self(), filesThread)) {
        pthread_kill(filesThread, signal);
        errno = interrupted;
        return;
    }
    for (PendingTemporary* t = pendingTemporaries.load(); t; t = t->next.load()) unlink(t->name.c_str());
    // Reset only now: a second signal while the handler ran (timeout(1) sends two) would
    // otherwise have ended the process half way. Blocked until the handler returns, this one
    // ends it as the signal would have.
    std::signal(signal, SIG_DFL);
    raise(signal);
    errno = interrupted;
}

// The complete file as a temporary beside it, or the failure.
int stageReplacement(FileBatch& batch, const std::string& path, const Target& target, const unsigned char* data,
                     std::size_t size) {
    auto temporary = std::make_unique<PendingTemporary>();
    temporary->file = target.file;
    temporary->named = path;
    batch.staged.reserve(batch.staged.size() + 1);
    std::string name;
    int failure = 0;
    const int fd = createTemporary(target, name, failure, temporary.get());
    if (fd < 0) return failure;
    batch.staged.push_back(std::move(temporary));
    failure = writeAndClose(fd, data, size);
    if (failure != 0) {
        removePending(batch.staged.back().get());
        unlink(batch.staged.back()->name.c_str());
        batch.staged.pop_back();
    }
    return failure;
}

// "; already written: 'a', 'b'" for what cannot be taken back, or nothing.
std::string alreadyWritten(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "; already written: '" : ", '") + name + "'";
    return text;
}

// A FIFO's open waits here for a reader, as a shell's redirection would.
int writeDirectly(const Target& target, const unsigned char* data, std::size_t size) {
    const int fd = open(target.file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    return writeAndClose(fd, data, size);
}

}  // namespace

bool checkWritable(const std::vector<std::string>& paths, std::string& error) {
    // A sequence of many files in one folder: one trial temporary tells for all of them.
    std::set<std::string> triedFolders;
    for (const std::string& path : paths) {
        Target target;
        if (!resolveTarget(path, target, error)) return false;
        int failure = 0;
        switch (target.route) {
            case Route::standardStream: {
                const int flags = fcntl(target.stream, F_GETFL);
                if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) failure = EBADF;
                break;
            }
            case Route::direct:
                // Opening would be an act of its own: a FIFO's reader would see its input end,
                // and one without a reader would wait before the render had even begun.
                if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) failure = errno;
                break;
            case Route::replace: {
                if (!triedFolders.insert(directoryOf(target.file)).second) break;
                // Known to the signal handler as any temporary: an interrupt between its
                // creation and its removal must not leave it behind.
                PendingTemporary pending;
                std::string temporary;
                const int fd = createTemporary(target, temporary, failure, &pending);
                if (fd >= 0) {
                    close(fd);
                    unlink(temporary.c_str());
                    removePending(&pending);
                }
                break;
            }
        }
        if (failure != 0) {
            // The folder is there and may be written, yet no name can be made in it: a file
            // system of the kernel's that kernelFileSystem does not know says so this way.
            error = cannotWrite(path, target.route == Route::replace && failure == ENOENT
                                          ? "its folder is on a file system that cannot hold a new file (No such "
                                            "file or directory)"
                                          : std::strerror(failure));
            return false;
        }
    }
    return true;
}

bool checkWritable(const std::string& path, std::string& error) {
    return checkWritable(std::vector<std::string>{path}, error);
}

bool writesToStandardOutput(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode) && isFileOf(STDOUT_FILENO, status);
}

bool writeWholeFile(const std::string& path, const void* bytes, std::size_t size, std::string& error) {
    FileBatch batch;
    return stageFile(batch, path, bytes, size, error) && commitFiles(batch, error);
}

std::string linkEnd(const std::string& path) {
    std::string end = path;
    return followLinks(end) == 0 ? end : path;
}

FileBatch::~FileBatch() {
    for (const std::unique_ptr<PendingTemporary>& temporary : staged) {
        removePending(temporary.get());
        unlink(temporary->name.c_str());
    }
}

bool stageFile(FileBatch& batch, const std::string& path, const void* bytes, std::size_t size, std::string& error) {
    Target target;
    if (!resolveTarget(path, target, error)) {
        error += alreadyWritten(batch.writtenAtOnce);
        return false;
    }
    const auto* data = static_cast<const unsigned char*>(bytes);
    int failure = 0;
    switch (target.route) {
        case Route::standardStream: failure = writeAll(target.stream, data, size) ? 0 : errno; break;
        case Route::direct: failure = writeDirectly(target, data, size); break;
        case Route::replace: failure = stageReplacement(batch, path, target, data, size); break;
    }
    if (failure != 0) {
        error = cannotWrite(path, std::strerror(failure)) + alreadyWritten(batch.writtenAtOnce);
        return false;
    }
    if (target.route != Route::replace) batch.writtenAtOnce.push_back(path);
    return true;
}

std::string writeFailure(const FileBatch& batch, const std::string& path, const char* reason) {
    return cannotWrite(path, reason) + alreadyWritten(batch.writtenAtOnce);
}

// The signals the handler of removeTemporariesOnSignals takes.
sigset_t interruptSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    return signals;
}

bool commitFiles(FileBatch& batch, std::string& error) {
    std::vector<std::string>& written = batch.writtenAtOnce;
    // Held, an interrupt waits for the last rename: otherwise it would find some files
    // replaced and remove the temporaries of the rest.
    const sigset_t held = interruptSignals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &held, &before);
    bool committed = true;
    std::size_t renamed = 0;
    for (; renamed < batch.staged.size(); ++renamed) {
        PendingTemporary& temporary = *batch.staged[renamed];
        if (rename(temporary.name.c_str(), temporary.file.c_str()) != 0) {
            error = cannotWrite(temporary.named, std::strerror(errno)) + alreadyWritten(written);
            committed = false;
            break;
        }
        written.push_back(temporary.named);
        if (betweenRenames && renamed + 1 < batch.staged.size()) betweenRenames(renamed + 1);
    }
    // What is renamed is no temporary any more; the rest go with the batch.
    for (std::size_t done = 0; done < renamed; ++done) removePending(batch.staged[done].get());
    batch.staged.erase(batch.staged.begin(), batch.staged.begin() + static_cast<std::ptrdiff_t>(renamed));
    // A signal that came meanwhile is taken now, with the batch whole.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return committed;
}

void removeTemporariesOnSignals() {
    filesThread = pthread_self();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        // One that is ignored (nohup's SIGHUP) stays so.
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
        action = {};
        action.sa_handler = removeTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
    }
}

namespace atomic_file_test_seam {

void setBetweenRenames(void (*call)(std::size_t renamed)) { betweenRenames = call; }

}  // namespace atomic_file_test_seam
