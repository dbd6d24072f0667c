// A batch of files replaced together: an interrupt during its renames, on the thread that
// writes or reaching another, and a rename that fails; files the shell would not overwrite,
// or that a replacement would part from their other names, refused; a replacement's mode,
// owner and group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "child_process.h"
#include "directory_state.h"

namespace fs = std::filesystem;

namespace {

struct ScratchDirectory {
    fs::path path;
    ScratchDirectory() {
        std::string pattern = (fs::path(::testing::TempDir()) / "atomic_file_test.XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ScratchDirectory() { fs::remove_all(path); }
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fileName(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%04d.png", k);
    return name;
}

constexpr int batchFiles = 400;

// Where the signal comes in the child's commit.
enum class When { beforeTheRenames, afterTheFirstRename, halfWay, beforeTheLastRename };

// The child's status when the signal did not end it within 10 s of the commit.
constexpr int signalNeverCame = 3;

int signalToSend = 0;
std::size_t signalAfter = 0;

void sendSignalAt(std::size_t renamed) {
    if (renamed == signalAfter) kill(getpid(), signalToSend);
}

// The child's other thread, doing nothing but being there for the signal to reach.
void idle(int fd) {
    char byte;
    while (read(fd, &byte, 1) != 0) {
    }
}

// In a child of its own: every file of the scratch directory staged anew, committed, and a
// signal sent to the process at `when`. Returns only in the parent, with the child's status.
int commitInterrupted(const fs::path& directory, int signal, When when, bool otherThread) {
    const pid_t child = fork();
    if (child != 0) {
        int status = 0;
        if (child < 0 || !awaitChild(child, 60, "the interrupted commit", status)) return -1;
        return status;
    }
    removeTemporariesOnSignals();
    int pipes[2];
    if (otherThread) {
        // A process-directed signal goes to a thread that does not hold it: while the
        // writer holds it during its renames, this one.
        if (pipe(pipes) != 0) _exit(120);
        std::thread(idle, pipes[0]).detach();
    }
    FileBatch batch;
    std::string error;
    for (int k = 0; k < batchFiles; ++k) {
        const std::string text = "new " + std::to_string(k);
        if (!stageFile(batch, (directory / fileName(k)).string(), text.data(), text.size(), error)) _exit(121);
    }
    signalToSend = signal;
    switch (when) {
        case When::beforeTheRenames: kill(getpid(), signal); break;
        case When::afterTheFirstRename: signalAfter = 1; break;
        case When::halfWay: signalAfter = batchFiles / 2; break;
        case When::beforeTheLastRename: signalAfter = batchFiles - 1; break;
    }
    atomic_file_test_seam::setBetweenRenames(sendSignalAt);
    commitFiles(batch, error);
    // A signal the other thread took reaches the writer through it, a moment after the
    // commit: the child goes on meanwhile, as the tool goes on to its summary.
    const auto deadline = deadlineIn(10);
    while (std::chrono::steady_clock::now() < deadline) usleep(1000);
    _exit(signalNeverCame);
}

// A signal during the renames of a batch waits for the last of them: the batch is replaced
// whole, then the process ends as the signal ends it. One before them removes every
// temporary and leaves every file as it was. So it is whichever thread the signal reaches.
TEST(FileBatch, AnInterruptFindsTheBatchReplacedWholeOrNotAtAll) {
    const struct {
        When when;
        const char* what;
        bool replaced;
    } moments[] = {
        {When::beforeTheRenames, "before the renames", false},
        {When::afterTheFirstRename, "after the first rename", true},
        {When::halfWay, "half way through the renames", true},
        {When::beforeTheLastRename, "before the last rename", true},
    };
    for (const auto& moment : moments) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            for (const bool otherThread : {false, true}) {
                SCOPED_TRACE(std::string(strsignal(signal)) + " " + moment.what +
                             (otherThread ? ", a second thread there" : ", one thread"));
                const ScratchDirectory scratch;
                for (int k = 0; k < batchFiles; ++k) std::ofstream(scratch.path / fileName(k)) << "old " << k;
                const int status = commitInterrupted(scratch.path, signal, moment.when, otherThread);
                ASSERT_TRUE(WIFSIGNALED(status))
                    << (WIFEXITED(status) && WEXITSTATUS(status) == signalNeverCame
                            ? std::string("the signal did not end the child within 10 s of the commit")
                            : "not ended by the signal: status " + std::to_string(status));
                EXPECT_EQ(WTERMSIG(status), signal);
                int replaced = 0, kept = 0, others = 0;
                for (const auto& entry : fs::directory_iterator(scratch.path)) {
                    const std::string name = entry.path().filename().string();
                    const std::string text = readFile(entry.path());
                    if (!name.starts_with("f_"))
                        ++others;
                    else if (text.starts_with("new "))
                        ++replaced;
                    else if (text.starts_with("old "))
                        ++kept;
                }
                EXPECT_EQ(others, 0) << "no temporary left";
                EXPECT_EQ(replaced, moment.replaced ? batchFiles : 0);
                EXPECT_EQ(kept, moment.replaced ? 0 : batchFiles);
            }
        }
    }
}

// A rename that fails (a directory made where a file was staged: root gets that too) is one
// line naming the path as it was given, a link not its target, with the files renamed before
// it; they stay new, the rest stay old, and no temporary is left.
TEST(FileBatch, ARenameThatFailsNamesThePathAsGivenAndLeavesTheRestAsTheyWere) {
    const ScratchDirectory scratch;
    const fs::path& d = scratch.path;
    fs::create_directory(d / "real");
    std::ofstream(d / "a.png") << "old a";
    std::ofstream(d / "real" / "b.png") << "old b";
    fs::create_symlink("real/b.png", d / "link.png");
    std::ofstream(d / "c.png") << "old c";
    const std::string a = (d / "a.png").string(), link = (d / "link.png").string(), c = (d / "c.png").string();
    {
        FileBatch batch;
        std::string error;
        for (const std::string& path : {a, link, c}) ASSERT_TRUE(stageFile(batch, path, "new", 3, error)) << error;
        // What the link leads to is a directory by the time the batch is committed.
        fs::remove(d / "real" / "b.png");
        fs::create_directories(d / "real" / "b.png" / "inside");
        EXPECT_FALSE(commitFiles(batch, error));
        EXPECT_EQ(error, "cannot write '" + link + "': " + std::strerror(EISDIR) + "; already written: '" + a + "'");
    }
    EXPECT_EQ(readFile(d / "a.png"), "new");
    EXPECT_EQ(readFile(d / "c.png"), "old c");
    EXPECT_TRUE(fs::is_symlink(d / "link.png"));
    EXPECT_TRUE(fs::is_directory(d / "real" / "b.png"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(d)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "c.png", "link.png", "real"})) << "no temporary left";
}

// What a child found when it checked path and then wrote "new" to it.
struct Attempt {
    bool checked = false, written = false;
    std::string checkError, writeError;
};

// In a child in directory, as the unprivileged user (when unprivileged, with groups) or as
// the test's own: checkWritable(path), then writeWholeFile(path, "new"). What it found, or a
// failed test.
Attempt attempt(const fs::path& directory, bool unprivileged, const std::vector<gid_t>& groups,
                const std::string& path) {
    Attempt found;
    int pipes[2];
    if (pipe(pipes) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return found;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipes[0]);
        if (chdir(directory.c_str()) != 0 || (unprivileged && !becomeUnprivileged(groups))) _exit(126);
        std::string checkError, writeError;
        const bool checked = checkWritable(path, checkError);
        const bool written = writeWholeFile(path, "new", 3, writeError);
        const std::string report =
            std::to_string(checked) + "\n" + checkError + "\n" + std::to_string(written) + "\n" + writeError + "\n";
        _exit(write(pipes[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 125);
    }
    close(pipes[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(pipes[0]);
    int status = 0;
    if (child < 0 || !awaitChild(child, 30, "the child that writes " + path, status)) return found;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: status " << status;
    std::istringstream lines(report);
    std::string checked, written;
    std::getline(lines, checked);
    std::getline(lines, found.checkError);
    std::getline(lines, written);
    std::getline(lines, found.writeError);
    found.checked = checked == "1";
    found.written = written == "1";
    return found;
}

// A scratch directory the unprivileged user may write in, as its own.
void giveToTheUnprivileged(const fs::path& directory) {
    if (geteuid() == 0) {
        ASSERT_EQ(chown(directory.c_str(), nobodyUser, nobodyGroup), 0) << std::strerror(errno);
    }
    ASSERT_EQ(chmod(directory.c_str(), 0755), 0);
}

void makeSocket(const fs::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    close(fd);
}

// A file the user could not overwrite from the shell, by their own rights (root's
// included: root may overwrite a read-only file, as > does), is refused by the check and by
// the write alike, in one line, and left as it was; so is one that a replacement would part
// from its other names, a socket, and a name in a file system of the kernel's.
TEST(WholeFile, WhatTheShellWouldNotOverwriteIsRefusedAndLeftAsItWas) {
    if (!canBecomeUnprivileged()) GTEST_SKIP() << "a child cannot become the unprivileged user " << nobodyUser;
    const std::string hardLinks =
        " hard links, and replacing it would part them; write it to standard output and redirect that (> '";
    const struct {
        const char* what;
        bool unprivileged;
        void (*setup)(const fs::path& directory);
        std::string path;
        std::string reason;  // empty: written, as the shell would
    } cases[] = {
        {"a read-only file, unprivileged", true,
         [](const fs::path& d) {
             std::ofstream(d / "f.png") << "old";
             chmod((d / "f.png").c_str(), 0444);
         },
         "f.png", "Permission denied (the file is read-only for this user)"},
        {"a read-only file, as the test's user (root overwrites it, as > does)", false,
         [](const fs::path& d) {
             std::ofstream(d / "f.png") << "old";
             chmod((d / "f.png").c_str(), 0444);
         },
         "f.png", geteuid() == 0 ? "" : "Permission denied (the file is read-only for this user)"},
        {"a read-only file through a link", true,
         [](const fs::path& d) {
             std::ofstream(d / "f.png") << "old";
             chmod((d / "f.png").c_str(), 0400);
             fs::create_symlink("f.png", d / "link.png");
         },
         "link.png", "Permission denied (the file is read-only for this user)"},
        {"a new file in a read-only folder", true,
         [](const fs::path& d) { fs::create_directory(d / "locked"), chmod((d / "locked").c_str(), 0555); },
         "locked/new.png", "Permission denied (its folder is read-only for this user)"},
        {"a writable file in a read-only folder, where its replacement would be made", true,
         [](const fs::path& d) {
             fs::create_directory(d / "locked");
             std::ofstream(d / "locked" / "f.png") << "old";
             chmod((d / "locked" / "f.png").c_str(), 0666);
             chmod((d / "locked").c_str(), 0555);
         },
         "locked/f.png", "Permission denied (its folder is read-only for this user)"},
        {"a file with a second hard link", false,
         [](const fs::path& d) {
             std::ofstream(d / "f.png") << "old";
             fs::create_hard_link(d / "f.png", d / "other.png");
         },
         "f.png", "the file has 2" + hardLinks + "f.png') to rewrite it in place"},
        {"a file of three names through a symbolic link, unprivileged", true,
         [](const fs::path& d) {
             std::ofstream(d / "f.png") << "old";
             chmod((d / "f.png").c_str(), 0666);
             fs::create_hard_link(d / "f.png", d / "second.png");
             fs::create_hard_link(d / "f.png", d / "third.png");
             fs::create_symlink("f.png", d / "link.png");
         },
         "link.png", "the file has 3" + hardLinks + "link.png') to rewrite it in place"},
        {"a socket", false, [](const fs::path& d) { makeSocket(d / "socket.png"); }, "socket.png",
         "it is a socket, which cannot be opened to write a file to"},
        {"/proc/version", false, [](const fs::path&) {}, "/proc/version",
         "it is in the kernel's proc file system, which cannot hold a written file"},
        {"/proc/version, unprivileged", true, [](const fs::path&) {}, "/proc/version",
         "it is in the kernel's proc file system, which cannot hold a written file"},
        {"a new name in /proc", false, [](const fs::path&) {}, "/proc/surface_test.png",
         "it is in the kernel's proc file system, which cannot hold a written file"},
        {"a new name in /sys", false, [](const fs::path&) {}, "/sys/surface_test.png",
         "it is in the kernel's sysfs file system, which cannot hold a written file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        giveToTheUnprivileged(scratch.path);
        c.setup(scratch.path);
        const auto before = stateOf(scratch.path);
        const Attempt found = attempt(scratch.path, c.unprivileged, {}, c.path);
        if (c.reason.empty()) {
            EXPECT_TRUE(found.checked) << found.checkError;
            EXPECT_TRUE(found.written) << found.writeError;
            EXPECT_EQ(readFile(scratch.path / c.path), "new");
            continue;
        }
        const std::string line = "cannot write '" + c.path + "': " + c.reason;
        EXPECT_FALSE(found.checked);
        EXPECT_EQ(found.checkError, line);
        EXPECT_FALSE(found.written);
        EXPECT_EQ(found.writeError, line);
        EXPECT_EQ(stateOf(scratch.path), before) << "every name as it was, nothing beside it";
        // So that the scratch directory can go, whoever runs the test.
        for (const auto& entry : fs::recursive_directory_iterator(scratch.path))
            if (entry.is_directory()) chmod(entry.path().c_str(), 0755);
    }
}

// A replaced file keeps its mode, and its owner and group where the user may set them: root
// any, a user the group of its own file when a member of it. What a user may not set is
// theirs, as a file they make is.
TEST(WholeFile, AReplacementKeepsItsModeAndTheOwnerAndGroupTheUserMaySet) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner and group needs root";
    constexpr uid_t someone = 1234;
    constexpr gid_t theirs = 5678, shared = 4242;
    if (!canBecomeUnprivileged({shared})) GTEST_SKIP() << "a child cannot become the unprivileged user " << nobodyUser;
    const struct {
        const char* what;
        bool unprivileged;  // with the supplementary group `shared`
        uid_t owner;
        gid_t group;
        mode_t mode;
        uid_t ownerAfter;
        gid_t groupAfter;
    } cases[] = {
        {"root, another user's file", false, someone, theirs, 0640, someone, theirs},
        {"root, another user's read-only file", false, someone, theirs, 0444, someone, theirs},
        {"a user's own file in a group of theirs", true, nobodyUser, shared, 0604, nobodyUser, shared},
        {"a user's own file in a group not theirs", true, nobodyUser, theirs, 0646, nobodyUser, nobodyGroup},
        {"another user's file the group may write, a group of theirs", true, someone, shared, 0664, nobodyUser,
         shared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        giveToTheUnprivileged(scratch.path);
        const fs::path file = scratch.path / "f.png";
        std::ofstream(file) << "old";
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        const Attempt found = attempt(scratch.path, c.unprivileged, {shared}, "f.png");
        EXPECT_TRUE(found.checked) << found.checkError;
        EXPECT_TRUE(found.written) << found.writeError;
        struct stat status {};
        ASSERT_EQ(lstat(file.c_str(), &status), 0);
        EXPECT_EQ(readFile(file), "new");
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        EXPECT_EQ(status.st_uid, c.ownerAfter);
        EXPECT_EQ(status.st_gid, c.groupAfter);
        EXPECT_EQ(status.st_nlink, 1u);
        EXPECT_EQ(stateOf(scratch.path).size(), 1u) << "no temporary left";
    }
}

}  // namespace
