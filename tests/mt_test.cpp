#include <gtest/gtest.h>

// screen keeps SDL to itself; the prefixed path finds the same headers on the system path.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <ostream>
#include <vector>

#include "pipeline.h"
#include "render_context.h"
#include "screen.h"
#include "window_host.h"

namespace {

constexpr int contextPixels = grid_mt::contextWidth * grid_mt::contextHeight;
constexpr int visiblePixels = grid_mt::visibleWidth * grid_mt::visibleHeight;

// ---- one context frame ---------------------------------------------------------------

struct ContextFrame : ::testing::Test {
    std::unique_ptr<RenderContext> context = std::make_unique<RenderContext>();
    GridCounters counters;
    void SetUp() override { ASSERT_TRUE(initContext(*context)); }
};

TEST_F(ContextFrame, StartsReadyRunningAndBlack) {
    EXPECT_TRUE(context->ready.load());
    EXPECT_TRUE(context->running.load());
    std::vector<std::uint32_t> pixels(visiblePixels, 0xDEAD);
    presentContext(*context, true, pixels.data());
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0; }))
        << "initial contents are black, and the empty overlay changes nothing";
}

TEST_F(ContextFrame, CascadeMarchesTheWholeContextLatticeAtStepEight) {
    context->time = 668;
    renderFrame(*context, false, &counters);
    EXPECT_EQ(counters.levelMarchCount[8], 82 * 62);
    EXPECT_EQ(counters.marchCount, counters.levelMarchCount[8] + counters.levelMarchCount[4] +
                                       counters.levelMarchCount[2] + counters.levelMarchCount[1]);
    // The last step-8 lattice pixels lie beyond the visible image.
    EXPECT_EQ(context->buffers.overlayBuffer[488 * grid_mt::contextWidth + 648], overlayStep8);
    // Level 1 stays inside the visible 640x480.
    for (int r = 0; r < grid_mt::contextHeight; ++r)
        for (int c = 0; c < grid_mt::contextWidth; ++c)
            if (r >= grid_mt::visibleHeight || c >= grid_mt::visibleWidth) {
                ASSERT_NE(context->buffers.overlayBuffer[r * grid_mt::contextWidth + c], overlayStep1) << r << "," << c;
            }
}

TEST_F(ContextFrame, AFrameAfterBruteForceIsAsIfTheMaskWereClear) {
    auto fresh = std::make_unique<RenderContext>();
    ASSERT_TRUE(initContext(*fresh));
    context->time = 690;
    renderFrame(*context, true, nullptr);
    context->time = 701.5;
    fresh->time = 701.5;
    renderFrame(*context, false, nullptr);
    renderFrame(*fresh, false, nullptr);
    EXPECT_TRUE(std::equal(context->buffers.shadeBuffer.get(), context->buffers.shadeBuffer.get() + contextPixels,
                           fresh->buffers.shadeBuffer.get()));
    EXPECT_TRUE(std::equal(context->buffers.overlayBuffer.get(),
                           context->buffers.overlayBuffer.get() + contextPixels, fresh->buffers.overlayBuffer.get()));
}

TEST_F(ContextFrame, TimeZeroLooksDownTheZAxis) {
    context->time = 0;
    renderFrame(*context, false, nullptr);
    EXPECT_EQ(context->view.basis.forward.z, 1.0f);
    EXPECT_EQ(context->view.basis.right.x, 1.0f);
    EXPECT_FLOAT_EQ(context->view.eye.z, -1.7f);
}

TEST_F(ContextFrame, SharesSurfaceGridsPalette) {
    std::uint32_t palette[256];
    buildPalette(palette);
    EXPECT_TRUE(std::equal(palette, palette + 256, context->palette));
}

// ---- the pipeline --------------------------------------------------------------------

// Stands in for the window and the clock: records every presented frame, stops after a
// number of presents (checked, like the program, only at the top of a cycle), and lets a
// test set the time the clock reports.
struct RecordingHost {
    struct Presented {
        const RenderContext* context;
        double time;  // the context's time when shown: the time its frame was rendered for
        bool black;
    };
    std::vector<Presented> presented;
    std::vector<int> sleeps;
    std::vector<float> bestFpsPerCycle;
    std::vector<double> timeStepPerCycle;
    int stopAfter = 10;
    bool brute = false;
    int heldWaits = 0;  // calls the picture stays held for, each one wait
    int waits = 0;
    double clockSeconds = 0;
    double secondsPerCycle = 0.5;
    FramePipeline* pipeline = nullptr;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(visiblePixels);

    bool stopRequested() {
        if (!presented.empty()) {
            bestFpsPerCycle.push_back(pipeline->bestFps);
            timeStepPerCycle.push_back(pipeline->timeStep);
        }
        return static_cast<int>(presented.size()) >= stopAfter;
    }
    void present(const RenderContext& context) {
        presentContext(context, false, pixels.data());
        const bool black = std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0; });
        presented.push_back({&context, context.time, black});
    }
    bool bruteHeld() { return brute; }
    bool pictureHeld() { return heldWaits > 0; }
    void waitForWindowEvent() {
        --heldWaits;
        ++waits;
    }
    void sleepMilliseconds(int milliseconds) { sleeps.push_back(milliseconds); }
    double secondsElapsed() { return clockSeconds += secondsPerCycle; }
};

struct Pipeline : ::testing::Test {
    RenderContext contexts[grid_mt::threadCount];
    std::thread workers[grid_mt::threadCount];
    FramePipeline pipeline;
    RecordingHost host;

    void SetUp() override {
        for (RenderContext& context : contexts) ASSERT_TRUE(initContext(context));
        host.pipeline = &pipeline;
        ASSERT_TRUE(startWorkers(contexts, workers));
    }
    void TearDown() override { stopWorkers(contexts, workers); }
};

TEST_F(Pipeline, PresentsInTurnAndHandsOutConsecutiveTimes) {
    host.stopAfter = 8;
    presentCycles(pipeline, contexts, host);
    ASSERT_EQ(host.presented.size(), 8u);
    for (std::size_t k = 0; k < host.presented.size(); ++k)
        EXPECT_EQ(host.presented[k].context, &contexts[k % 2]) << "strict turn";
    // The first cycle shows the initial black contents; each later frame is the time its
    // context was given one cycle earlier: 668, 669, 670, ...
    EXPECT_TRUE(host.presented[0].black);
    EXPECT_TRUE(host.presented[1].black);
    for (std::size_t k = 2; k < host.presented.size(); ++k) {
        EXPECT_EQ(host.presented[k].time, 666.0 + static_cast<double>(k)) << k;
        EXPECT_FALSE(host.presented[k].black) << k;
    }
    EXPECT_EQ(pipeline.presentedFrames, 8);
}

// While the panel shows the counts, each context handed back counts its next frame, on its
// worker, as a context rendered alone with counters counts that time; the frames before are
// not counted, and the pictures are the same either way.
struct CountingHost : RecordingHost {
    struct Counted {
        bool counted;
        GridCounters counters;
    };
    std::vector<Counted> counts;
    void present(const RenderContext& context) {
        RecordingHost::present(context);
        counts.push_back({context.counted, context.counters});
    }
};

TEST(PipelineCounts, FramesHandedBackWhileCountsAreWantedAreCountedByTheirWorker) {
    RenderContext contexts[grid_mt::threadCount];
    std::thread workers[grid_mt::threadCount];
    for (RenderContext& context : contexts) ASSERT_TRUE(initContext(context));
    FramePipeline pipeline;
    CountingHost host;
    host.pipeline = &pipeline;
    host.stopAfter = 6;
    ASSERT_TRUE(startWorkers(contexts, workers));
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(presentNext(pipeline, contexts, host));
    pipeline.countFrames = true;
    presentCycles(pipeline, contexts, host);
    stopWorkers(contexts, workers);
    ASSERT_EQ(host.counts.size(), 6u);
    // Presents 0 and 1 show the contexts' first contents, 2 and 3 the frames handed out with
    // them, before counts were wanted; 4 and 5 those handed out after.
    for (std::size_t k = 0; k < host.counts.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(host.counts[k].counted, k >= 4);
        if (k < 4) continue;
        auto alone = std::make_unique<RenderContext>();
        ASSERT_TRUE(initContext(*alone));
        alone->time = host.presented[k].time;
        GridCounters expected;
        renderFrame(*alone, false, &expected);
        EXPECT_GT(expected.marchCount, 0);
        EXPECT_EQ(host.counts[k].counters.marchCount, expected.marchCount);
        EXPECT_EQ(host.counts[k].counters.fieldTests, expected.fieldTests);
        for (int step : {1, 2, 4, 8})
            EXPECT_EQ(host.counts[k].counters.levelMarchCount[step], expected.levelMarchCount[step]) << step;
    }
}

// The page's single thread: no workers, each context rendered by the presenting thread as
// its turn comes, and the frames are the workers' frames, in the same turn and times.
struct PictureHost : RecordingHost {
    std::vector<std::vector<std::uint32_t>> pictures;
    void present(const RenderContext& context) {
        RecordingHost::present(context);
        pictures.push_back(pixels);
    }
};

TEST(PipelineOnCaller, RendersEachContextInTurnAsTheWorkersWould) {
    RenderContext contexts[grid_mt::threadCount];
    for (RenderContext& context : contexts) {
        ASSERT_TRUE(initContext(context));
        context.onCaller = true;
    }
    FramePipeline pipeline;
    PictureHost host;
    host.pipeline = &pipeline;
    host.stopAfter = 6;
    presentCycles(pipeline, contexts, host);
    ASSERT_EQ(host.presented.size(), 6u);
    EXPECT_TRUE(host.presented[0].black);
    EXPECT_TRUE(host.presented[1].black);
    for (std::size_t k = 2; k < host.presented.size(); ++k) {
        EXPECT_EQ(host.presented[k].context, &contexts[k % 2]) << k;
        EXPECT_EQ(host.presented[k].time, 666.0 + static_cast<double>(k)) << k;
    }
    // The last frame against a context of its own rendering that time.
    auto alone = std::make_unique<RenderContext>();
    ASSERT_TRUE(initContext(*alone));
    alone->time = host.presented.back().time;
    renderFrame(*alone, false);
    std::vector<std::uint32_t> expected(visiblePixels);
    presentContext(*alone, false, expected.data());
    EXPECT_TRUE(host.pictures.back() == expected);
}

TEST_F(Pipeline, PacesFromTheBestRateAndSleepsLongerWhileBruteForcing) {
    host.stopAfter = 4;
    host.brute = true;
    presentCycles(pipeline, contexts, host);
    const std::vector<int> expected = {32, 400, 32, 400, 32, 400, 32, 400};
    EXPECT_EQ(host.sleeps, expected);
}

TEST_F(Pipeline, EstimateWaitsFourSecondsThenFollowsTheRate) {
    // Two frames per cycle and a sixteenth of a second per cycle: 32 fps, which counts
    // only from the fourth second on.
    host.stopAfter = 2 * 100;
    host.secondsPerCycle = 1.0 / 16;
    presentCycles(pipeline, contexts, host);
    ASSERT_EQ(host.bestFpsPerCycle.size(), 100u);
    for (std::size_t k = 0; k < host.bestFpsPerCycle.size(); ++k) {
        const double elapsed = static_cast<double>(k + 1) / 16;
        EXPECT_EQ(host.bestFpsPerCycle[k], elapsed < 4.0 ? 25.0f : 32.0f) << k;
        EXPECT_DOUBLE_EQ(host.timeStepPerCycle[k], static_cast<double>(25.0f / host.bestFpsPerCycle[k])) << k;
    }
    EXPECT_EQ(host.sleeps.back(), 25) << "800 / 32 ms";
    // Presented frames then lie one time step apart.
    const std::size_t last = host.presented.size() - 1;
    EXPECT_DOUBLE_EQ(host.presented[last].time - host.presented[last - 1].time, 25.0 / 32.0);
}

TEST_F(Pipeline, BestRateHoldsWhenTheClockSlows) {
    host.stopAfter = 2 * 100;
    host.secondsPerCycle = 0.05;
    presentCycles(pipeline, contexts, host);
    const float fast = pipeline.bestFps;
    host.stopAfter += 2 * 20;
    host.secondsPerCycle = 2.0;
    presentCycles(pipeline, contexts, host);
    EXPECT_EQ(pipeline.bestFps, fast);
}

TEST_F(Pipeline, AStopRequestedMidCycleFinishesTheCycle) {
    host.stopAfter = 3;  // reached after the first context of the second cycle
    presentCycles(pipeline, contexts, host);
    EXPECT_EQ(host.presented.size(), 4u);
}

// ---- the program's own host ------------------------------------------------------------

void pushKey(Uint32 type, SDL_Keycode sym) {
    SDL_Event event{};
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// The program's host on a window of SDL's dummy driver, with Q's key events queued before
// a chosen present as the window system delivers them, and without the pacing sleeps.
struct KeyedWindowHost : WindowHost {
    int presents = 0;
    int pressAt = -1;    // Q goes down before this present's screenUpdate...
    bool tap = true;     // ...and up again within the same update, or stays down
    int closeAt = 8;     // the window closes before this present, so a missed Q cannot run on

    void present(const RenderContext& context) {
        if (presents == pressAt) {
            pushKey(SDL_KEYDOWN, SDLK_q);
            if (tap) pushKey(SDL_KEYUP, SDLK_q);
        }
        if (presents == closeAt) screenClose();
        WindowHost::present(context);
        ++presents;
    }
    void sleepMilliseconds(int) {}
};

struct QuitCase {
    const char* name;
    int pressAt;
    bool tap;
    int presented;  // before the pipeline stops: its cycles are two presents long
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class WindowHostQuit : public ::testing::TestWithParam<QuitCase> {};

// One window per process, so one case per test.
TEST_P(WindowHostQuit, QSeenAtAnyUpdateEndsTheProgramAfterTheCycle) {
    const QuitCase& c = GetParam();
    std::uint32_t* pixels = screenOpen("quit", grid_mt::visibleWidth, grid_mt::visibleHeight);
    ASSERT_NE(pixels, nullptr) << screenOpenError();
    RenderContext contexts[grid_mt::threadCount];
    for (RenderContext& context : contexts) ASSERT_TRUE(initContext(context));
    std::thread workers[grid_mt::threadCount];
    ASSERT_TRUE(startWorkers(contexts, workers));
    KeyedWindowHost host{{pixels}};
    host.pressAt = c.pressAt;
    host.tap = c.tap;
    FramePipeline pipeline;
    presentCycles(pipeline, contexts, host);
    stopWorkers(contexts, workers);
    screenClose();
    EXPECT_EQ(host.presents, c.presented);
    EXPECT_EQ(pipeline.presentedFrames, c.presented);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, WindowHostQuit,
    ::testing::Values(QuitCase{"NoQ", -1, true, 10},  // closed in the 5th cycle, which is finished
                      QuitCase{"TapAtTheFirstPresent", 0, true, 2}, QuitCase{"TapMidCycle", 1, true, 2},
                      QuitCase{"TapInTheSecondCycle", 2, true, 4}, QuitCase{"TapAtItsEnd", 3, true, 4},
                      QuitCase{"HeldMidCycle", 3, false, 4}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

// The scheduling state of the process's threads named `name` ('R' running, 'S' asleep...).
std::vector<char> threadStates(const std::string& name) {
    std::vector<char> states;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        std::getline(comm, taskName);
        if (taskName != name) continue;
        std::ifstream stat(task.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size()) states.push_back(line[close + 2]);
    }
    return states;
}

// Whether every worker sleeps, looked at every 10 ms for up to 10 s and then five times more:
// a worker that polls is seen running or runnable nearly always.
::testing::AssertionResult workersAsleep() {
    std::vector<char> seen[grid_mt::threadCount];
    auto asleep = [&] {
        bool all = true;
        for (int i = 0; i < grid_mt::threadCount; ++i) {
            seen[i] = threadStates("render " + std::to_string(i));
            all = all && seen[i] == std::vector<char>{'S'};
        }
        return all;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!asleep()) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "the workers did not sleep within 10 s: render 0 "
                                                 << std::string(seen[0].begin(), seen[0].end()) << ", render 1 "
                                                 << std::string(seen[1].begin(), seen[1].end());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int look = 0; look < 5; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!asleep()) return ::testing::AssertionFailure() << "a worker woke while the picture was held";
    }
    return ::testing::AssertionSuccess();
}

// Paused with the held frame shown: each call only waits, the workers sleep with their
// frames done, and once a key asks for a frame the turn and the times go on where they were.
TEST_F(Pipeline, AHeldPictureSleepsWorkersAndPresentsNothingUntilAKeyAsks) {
    pipeline.paused = true;
    pipeline.heldTime = 700;
    host.stopAfter = 1000;
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(presentNext(pipeline, contexts, host));
    host.heldWaits = 5;
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(presentNext(pipeline, contexts, host));
    EXPECT_EQ(host.waits, 5);
    EXPECT_EQ(host.presented.size(), 3u) << "nothing presented while held";
    EXPECT_TRUE(workersAsleep());
    for (const RenderContext& context : contexts) EXPECT_TRUE(context.held.load());

    for (int k = 0; k < 3; ++k) ASSERT_TRUE(presentNext(pipeline, contexts, host));
    for (const RenderContext& context : contexts) EXPECT_FALSE(context.held.load());
    ASSERT_EQ(host.presented.size(), 6u);
    for (std::size_t k = 0; k < host.presented.size(); ++k) {
        EXPECT_EQ(host.presented[k].context, &contexts[k % 2]) << "strict turn, " << k;
        if (k >= 2) {
            EXPECT_EQ(host.presented[k].time, 700.0) << k;
        }
    }
}

// However the program ends, stopping wakes workers asleep on a held picture.
TEST_F(Pipeline, StoppingWakesWorkersAsleepOnAHeldPicture) {
    holdWorkers(contexts, true);
    ASSERT_TRUE(workersAsleep());
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stopWorkers(contexts, workers);
        stopped.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopped.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stopped.load()) << "stopWorkers did not return within 10 s of held workers";
    if (!stopped.load()) holdWorkers(contexts, false);  // lets the workers end, so the test can
    stopper.join();
    for (std::thread& worker : workers) EXPECT_FALSE(worker.joinable());
}

TEST_F(Pipeline, StoppingWaitsForEveryWorker) {
    host.stopAfter = 6;
    presentCycles(pipeline, contexts, host);
    stopWorkers(contexts, workers);
    for (std::thread& worker : workers) EXPECT_FALSE(worker.joinable());
    for (RenderContext& context : contexts) EXPECT_FALSE(context.running.load());
}

}  // namespace
