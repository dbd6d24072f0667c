// A batch of files replaced together: an interrupt during its renames, on the thread that
// writes or reaching another, and a rename that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "child_process.h"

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
    _exit(0);  // the signal never ended it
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
                ASSERT_TRUE(WIFSIGNALED(status)) << "not ended by the signal: status " << status;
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

}  // namespace
