#pragma once
// Processes a test starts, each waited for with a deadline that, once passed, kills the
// process and fails the test naming what it waited for; and children that run as an
// unprivileged user.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A sanitizer's shadow memory and quarantine change every peak, and its frames run several
// times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitizedBuild = true;
#else
inline constexpr bool sanitizedBuild = false;
#endif
#else
inline constexpr bool sanitizedBuild = false;
#endif

// How much longer than in an optimised build anything a test waits for may take.
inline constexpr double deadlineScale = sanitizedBuild ? 8.0 : 1.0;

// Seconds into a deadline, scaled for the build.
inline std::chrono::steady_clock::time_point deadlineIn(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds * deadlineScale));
}

// Starts `binary` with `arguments` in `directory`, standard output to `outPath` and standard
// error to `errorPath` (files made anew, or a terminal), with each of `environment` set (or
// unset, where its value is empty); its process id, or -1 and a failed test.
inline pid_t startChild(const char* binary, const std::vector<std::string>& arguments, const std::string& directory,
                        const std::string& outPath, const std::string& errorPath,
                        const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
        if (outFd < 0 || errFd < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0 ||
            chdir(directory.c_str()) != 0)
            _exit(127);
        for (const auto& [name, value] : environment)
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        execv(binary, argv.data());
        _exit(127);
    }
    if (child < 0) ADD_FAILURE() << "cannot start " << binary << ": " << std::strerror(errno);
    return child;
}

// Waits for child to end, at most `seconds` (scaled). True when it ended, with its status
// (and usage) as wait4 gives them; otherwise it is killed and reaped, and the test fails
// saying that `what` did not end in time.
inline bool awaitChild(pid_t child, double seconds, const std::string& what, int& status, rusage* usage = nullptr) {
    const auto deadline = deadlineIn(seconds);
    for (;;) {
        const pid_t ended = wait4(child, &status, WNOHANG, usage);
        if (ended == child) return true;
        if (ended < 0 && errno != EINTR) {
            ADD_FAILURE() << "cannot wait for " << what << ": " << std::strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            while (wait4(child, &status, 0, usage) < 0 && errno == EINTR) {
            }
            ADD_FAILURE() << what << " did not end within " << seconds * deadlineScale << " s; killed";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The unprivileged user a test that runs as root becomes in a child, to see what such a
// user is allowed: nobody, whose ids every Linux system reserves.
inline constexpr uid_t nobodyUser = 65534;
inline constexpr gid_t nobodyGroup = 65534;

// In a child just forked: the unprivileged user from now on, with groups as its supplementary
// groups (only root may choose them: an unprivileged test is already its own user, with its
// own groups). False when it cannot be.
inline bool becomeUnprivileged(const std::vector<gid_t>& groups = {}) {
    if (geteuid() != 0) return groups.empty();
    return setgroups(groups.size(), groups.data()) == 0 && setgid(nobodyGroup) == 0 && setuid(nobodyUser) == 0 &&
           geteuid() == nobodyUser;
}

// Whether a child can become the unprivileged user (with groups); a test that needs one
// skips, saying why, when it cannot.
inline bool canBecomeUnprivileged(const std::vector<gid_t>& groups = {}) {
    const pid_t child = fork();
    if (child == 0) _exit(becomeUnprivileged(groups) ? 0 : 1);
    int status = 0;
    return child > 0 && awaitChild(child, 30, "the child that drops its privileges", status) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
