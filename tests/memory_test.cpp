// What the capture tool and the sweep need in memory: the estimate they check before they
// start, the refusal of a run that does not fit, and a peak that does not grow with --frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "command_line.h"
#include "frame_rendering.h"
#include "reports.h"
#include "memory_check.h"
#include "sweep.h"

namespace fs = std::filesystem;

namespace {

// A sanitizer's shadow memory and quarantine change every peak, and its slower frames
// would make the runs at large sizes take minutes.
constexpr bool sanitized = sanitizedBuild;

CaptureOptions parsedCapture(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "surface_capture");
    const CommandLine line = parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
    EXPECT_EQ(line.outcome, OptionsOutcome::run) << line.text;
    return line.options;
}

SweepOptions parsedSweep(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "surface_sweep");
    const SweepLine line = parseSweepLine(static_cast<int>(arguments.size()), arguments.data());
    EXPECT_EQ(line.outcome, OptionsOutcome::run) << line.text;
    return line.options;
}

struct ScratchDirectory {
    fs::path path;
    ScratchDirectory() {
        std::string pattern = (fs::path(::testing::TempDir()) / "memory_test.XXXXXX").string();
        path = mkdtemp(pattern.data());
        fs::create_directory(path / "work");
    }
    ~ScratchDirectory() { fs::remove_all(path); }
    fs::path work() const { return path / "work"; }
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ChildRun {
    int status = -1;
    std::string out, err;
    long peakKilobytes = 0;  // the child's own peak resident memory
};

// Runs a built tool in scratch.work(), told that `available` bytes of memory are there when
// not empty, and takes its peak memory as it ends; one that runs too long is ended, and the
// test fails naming it.
ChildRun runChild(const ScratchDirectory& scratch, const char* binary, const std::vector<std::string>& arguments,
                  const std::string& available = "") {
    const std::string out = (scratch.path / "stdout").string(), err = (scratch.path / "stderr").string();
    const pid_t child = startChild(binary, arguments, scratch.work().string(), out, err,
                                   {{"SURFACE_MEMORY_AVAILABLE_BYTES", available}});
    ChildRun run;
    int status = 0;
    rusage usage{};
    std::string typed = fs::path(binary).filename().string();
    for (const std::string& argument : arguments) typed += " " + argument;
    // Four times the longest run here, 18 s (MemoryPeak's 40 frames, on a busy machine).
    if (child < 0 || !awaitChild(child, 120, typed, status, &usage)) return run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.peakKilobytes = usage.ru_maxrss;
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// ---- the estimate -----------------------------------------------------------------------

TEST(MemoryEstimate, GrowsWithThePictureAndCompareButNotWithTheFrames) {
    const char* const sizes[] = {"320x240", "640x480", "1280x720", "2048x1024", "4096x2048", "8192x4096"};
    const char* const programs[] = {"surface_brute", "surface_grid", "surface_grid_mt", "surface_grid_gray"};
    for (const char* program : programs) {
        for (const char* threads : {"1", "2", "15"}) {
            double previousSize = 0;
            for (const char* size : sizes) {
                SCOPED_TRACE(std::string(program) + " --size " + size + " --threads " + threads);
                const auto capture = [&](const char* frames, bool compare, bool csv) {
                    std::vector<const char*> arguments = {program, "--size",   size,  "--threads",
                                                          threads, "--frames", frames};
                    if (compare) arguments.push_back("--compare");
                    if (csv) arguments.insert(arguments.end(), {"--csv", "c.csv"});
                    return captureMemoryBytes(parsedCapture(arguments));
                };
                const double one = capture("1", false, false);
                const double pixels = [&] {
                    const PictureSize s = captureSize(parsedCapture({program, "--size", size}));
                    return static_cast<double>(s.width) * s.height;
                }();
                // At least a renderer's buffers and the picture, whatever the plan.
                EXPECT_GE(one, pixels * (17 + 4));
                EXPECT_GT(one, previousSize) << "a larger picture needs more";
                previousSize = one;
                EXPECT_GE(capture("5", false, false), one);
                // Frames in flight are bounded, so that from some count on more frames cost nothing.
                EXPECT_EQ(capture("400", false, false), capture("40", false, false));
                // Only the CSV's rows grow with the frames.
                EXPECT_GT(capture("400", false, true), capture("40", false, true));
                if (std::string(program) == "surface_brute") continue;
                EXPECT_GT(capture("1", true, false), one) << "compare adds brute force's renderer";
                EXPECT_EQ(capture("400", true, false), capture("40", true, false));
            }
        }
    }
}

TEST(MemoryEstimate, ASweepGrowsWithThePictureAndTheSettingsButNotWithTheFrames) {
    const char* const sizes[] = {"320x240", "640x480", "1280x720", "2048x1024", "4096x2048", "8192x4096"};
    for (const char* program : {"surface_grid", "surface_grid_mt", "surface_grid_gray"}) {
        double previousSize = 0;
        for (const char* size : sizes) {
            SCOPED_TRACE(std::string(program) + " --size " + size);
            const auto sweep = [&](const char* frames, std::vector<const char*> settings) {
                std::vector<const char*> arguments = {program, "--size",   size,   "--threads",
                                                      "2",     "--frames", frames, "--thresholds"};
                arguments.insert(arguments.end(), settings.begin(), settings.end());
                return sweepMemoryBytes(parsedSweep(arguments));
            };
            const double one = sweep("5", {"10,20,40"});
            EXPECT_GT(one, previousSize);
            previousSize = one;
            EXPECT_EQ(sweep("40", {"10,20,40"}), one);
            EXPECT_EQ(sweep("400", {"10,20,40"}), one);
            EXPECT_GT(sweep("5", {"10,20,40", "0,0,0", "255,255,255"}), one);
        }
    }
}

TEST(MemoryEstimate, SizesReadAsGigabytesAndMegabytes) {
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {2.1 * 1024 * 1024 * 1024, "2.1 GB"},
        {1024.0 * 1024 * 1024, "1.0 GB"},
        {350.0 * 1024 * 1024, "350 MB"},
        {1.5 * 1024 * 1024, "1.5 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(memoryText(c.bytes), c.text);
}

// ---- the tools, run as a user runs them ----------------------------------------------

// A run is refused exactly when its estimate is more than there is: with one byte less than
// it needs, one line naming the size and both amounts, status 1 and no file; with what it
// needs, the run.
TEST(MemoryCheck, ARunThatDoesNotFitIsOneLineAndStatusOneAndNoFile) {
    const std::vector<std::string> capture = {"surface_grid", "--size", "1280x720", "--threads",   "2",
                                              "--compare",    "--out",  "p.png",    "--error-map", "e.png",
                                              "--csv",        "c.csv"};
    const std::vector<std::string> sweep = {"surface_grid_gray", "--frames", "2", "--threads", "2", "--csv", "s.csv"};
    std::vector<const char*> captureArguments, sweepArguments;
    for (const std::string& a : capture) captureArguments.push_back(a.c_str());
    for (const std::string& a : sweep) sweepArguments.push_back(a.c_str());
    const struct {
        const char* binary;
        const char* name;
        const std::vector<std::string>& arguments;
        double needed;
        std::string picture;
        std::size_t files;
    } cases[] = {
        {SURFACE_CAPTURE_BINARY, "surface_capture", capture, captureMemoryBytes(parsedCapture(captureArguments)),
         "--size 1280x720", 3},
        {SURFACE_SWEEP_BINARY, "surface_sweep", sweep, sweepMemoryBytes(parsedSweep(sweepArguments)),
         "surface_grid_gray's 640x480 picture", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto needed = static_cast<long long>(c.needed);
        {
            ScratchDirectory scratch;
            const std::string available = std::to_string(needed - 1);
            const ChildRun run = runChild(scratch, c.binary, c.arguments, available);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string(c.name) + ": " + c.picture + " needs about " + memoryText(c.needed) +
                                   " of memory, more than the " + memoryText(static_cast<double>(needed - 1)) +
                                   " available\n");
            EXPECT_EQ(lineCount(run.err), 1u);
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(fs::is_empty(scratch.work())) << "nothing is written";
        }
        ScratchDirectory scratch;
        const ChildRun run = runChild(scratch, c.binary, c.arguments, std::to_string(needed + 1));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(
            static_cast<std::size_t>(std::distance(fs::directory_iterator(scratch.work()), fs::directory_iterator())),
            c.files);
    }
}

// Neither tool keeps a frame's pictures or shades once it is measured: peak memory over 40
// frames is within 1.3 times that over 5, and the estimate the tools check is no less than
// the peak. 2048x1024 is the smallest picture of two million pixels, split over the threads
// like 8192x4096 (one renderer each for the cascade and brute force), so its plan is the one
// of the largest picture, at a sixteenth of the memory and time: what a frame kept would add
// (a byte or more a pixel, 35 frames) is as large against the renderers' 40-odd bytes a pixel
// as at 8192x4096, where a run of 40 frames takes a quarter of a minute.
TEST(MemoryPeak, DoesNotGrowWithTheFrames) {
    if (sanitized)
        GTEST_SKIP() << "a sanitizer's shadow memory and quarantine hide what the tools themselves hold, and its "
                        "frames would take minutes";
    const std::vector<std::string> common = {"--size", "2048x1024", "--threads", "2"};
    const struct {
        const char* binary;
        std::vector<std::string> arguments;
    } cases[] = {
        {SURFACE_SWEEP_BINARY, {"surface_grid", "--thresholds", "10,20,40"}},
        {SURFACE_CAPTURE_BINARY, {"surface_grid", "--compare", "--out", "p.png"}},
        {SURFACE_CAPTURE_BINARY, {"surface_grid_gray", "--compare", "--out", "p.png"}},
    };
    for (const auto& c : cases) {
        long peak[2] = {};
        double estimate[2] = {};
        const char* const frames[2] = {"5", "40"};
        for (int k = 0; k < 2; ++k) {
            std::vector<std::string> arguments = c.arguments;
            arguments.insert(arguments.end(), common.begin(), common.end());
            arguments.insert(arguments.end(), {"--frames", frames[k]});
            std::vector<const char*> typed;
            for (const std::string& a : arguments) typed.push_back(a.c_str());
            estimate[k] = c.binary == std::string(SURFACE_SWEEP_BINARY) ? sweepMemoryBytes(parsedSweep(typed))
                                                                        : captureMemoryBytes(parsedCapture(typed));
            SCOPED_TRACE(fs::path(c.binary).filename().string() + " " + arguments.front() + " --frames " + frames[k]);
            ScratchDirectory scratch;
            const ChildRun run = runChild(scratch, c.binary, arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            peak[k] = run.peakKilobytes;
            EXPECT_GE(estimate[k], peak[k] * 1024.0) << "the estimate is rather more than less";
            EXPECT_LE(estimate[k], peak[k] * 1024.0 * 2) << "but not far off";
        }
        EXPECT_LE(static_cast<double>(peak[1]), 1.3 * static_cast<double>(peak[0]))
            << fs::path(c.binary).filename().string() << " " << c.arguments.front() << ": " << peak[0]
            << " kB at 5 frames, " << peak[1] << " kB at 40";
    }
}
