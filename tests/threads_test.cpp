// Frames split over threads: every renderer gives the one-thread frame, bit for bit, for
// any number of threads, and the threads exist before the first frame.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bands.h"
#include "catalogue.h"
#include "grid_frame.h"

namespace {

// ---- bands --------------------------------------------------------------------------

TEST(RowBands, BordersOnMultiplesOfEightAndHeightsWithinEight) {
    // Rows, bands asked for, the multiple the borders fall on, and the bands expected. The count
    // is the number asked, held between 1 and rows / multiple: 480 rows hold 60 multiples of 8, so
    // asking for 61 gives 60, and asking for 0 gives 1.
    const struct {
        int rows, asked, multiple, count;
    } cases[] = {
        {480, 1, 8, 1},     {480, 8, 8, 8},     {480, 7, 8, 7},      {480, 60, 8, 60},  {480, 61, 8, 60},
        {480, 0, 8, 1},     {200, 12, 8, 12},   {200, 32, 8, 25},    {1080, 60, 8, 60}, {1096, 32, 8, 32},
        {48, 100, 8, 6},    {480, 240, 1, 240}, {120, 240, 1, 120},  {121, 7, 1, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows in " << c.asked << " bands on multiples of "
                                          << c.multiple);
        const RowBands bands = splitRows(c.rows, c.asked, c.multiple);
        // Fatal within this test, because the loop below walks c.count's bands and its results
        // mean nothing if the count is off.
        ASSERT_EQ(bands.count, c.count);
        EXPECT_EQ(bandBegin(bands, 0), 0);
        EXPECT_EQ(bandBegin(bands, bands.count), c.rows);
        int smallest = c.rows, largest = 0;
        for (int k = 0; k < bands.count; ++k) {
            // A band ends where the next begins, so bands can neither overlap nor leave a gap.
            // That is why bandBegin must also accept k equal to the count, where it gives the
            // number of rows.
            const int first = bandBegin(bands, k), end = bandBegin(bands, k + 1);
            EXPECT_EQ(first % c.multiple, 0) << k;
            EXPECT_GT(end, first) << "band " << k << " is empty";
            smallest = std::min(smallest, end - first);
            largest = std::max(largest, end - first);
        }
        // Whole multiples are dealt out, so two bands differ by one multiple at most. 480 rows in
        // 7 bands are 60 multiples, 8 or 9 to a band, which makes bands of 64 or 72 rows.
        EXPECT_LE(largest - smallest, c.multiple);
    }
}

// Bands cut by the cost measured in the bands before: borders on multiples of 8, every band
// at least one multiple high, and the rows where the cost was go to more, thinner bands.
TEST(RowBands, BalancedBordersFollowTheCostMeasured) {
    // The 64-row and 480-row cases with 8 and 60 bands have exactly one multiple per band, so no
    // border can move whatever the cost. The case of zeros has no cost to share out, and the one
    // of 90 has it all in the last band.
    const struct {
        int rows, count;
        std::vector<float> cost;  // of splitRows(rows, count)'s bands
    } cases[] = {
        {480, 4, {1, 1, 1, 1}},      {480, 4, {0, 0, 0, 0}},         {480, 4, {100, 1, 1, 1}},
        {480, 6, {0, 0, 0, 0, 0, 90}}, {1080, 30, std::vector<float>(30, 2.0f)}, {64, 8, {5, 0, 0, 0, 0, 0, 0, 5}},
        {480, 60, std::vector<float>(60, 1.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows in " << c.count << " bands");
        const RowBands measured = splitRows(c.rows, c.count);
        ASSERT_EQ(measured.count, c.count);
        // One entry more than there are bands, for the end of the last one. The fill of -1 is no
        // valid border, so an entry left unwritten and read back fails the checks below.
        std::vector<int> borders(static_cast<std::size_t>(c.count) + 1, -1);
        const RowBands balanced = balanceRows(measured, c.cost.data(), borders.data());
        ASSERT_EQ(balanced.count, c.count);
        EXPECT_EQ(bandBegin(balanced, 0), 0);
        EXPECT_EQ(bandBegin(balanced, c.count), c.rows);
        double total = 0;
        // Summed only to recognise the case where nothing was measured; the size of the total is
        // not checked.
        for (float f : c.cost) total += f;
        for (int k = 0; k < c.count; ++k) {
            const int first = bandBegin(balanced, k), end = bandBegin(balanced, k + 1);
            EXPECT_EQ(first % 8, 0) << k;
            EXPECT_GE(end - first, 8) << "band " << k << " is thinner than a multiple";
            if (total == 0) {
                EXPECT_EQ(first, bandBegin(measured, k)) << "nothing measured: split evenly";
            }
        }
    }
    // All the cost in the first band's rows: most bands go there.
    const RowBands measured = splitRows(480, 4);
    const float cost[] = {100, 1, 1, 1};
    int borders[5];
    const RowBands balanced = balanceRows(measured, cost, borders);
    // The even split gives the first band rows 0 to 119, with 100 of the total cost of 103. A fair
    // share is 25.75, so with the cost spread evenly over those rows two shares end near row 62,
    // well before row 120.
    EXPECT_LT(bandBegin(balanced, 2), bandBegin(measured, 1)) << "two bands share the costly first quarter";
}

TEST(RowBands, OneThreadRendersOneBandAndMoreThreadsSeveralEach) {
    // A null pointer stands for rendering on the caller's thread alone and must split like a
    // started count of one.
    EXPECT_EQ(splitRows(480, nullptr).count, 1);
    FrameThreads one;
    ASSERT_TRUE(startFrameThreads(one, 1));
    EXPECT_EQ(splitRows(480, &one).count, 1);
    FrameThreads three;
    ASSERT_TRUE(startFrameThreads(three, 3));
    // 1080 rows hold 135 multiples of 8, so the height does not hold the count down here and the
    // result shows the number chosen per thread.
    EXPECT_GT(splitRows(1080, &three).count, 3);
}

// ---- the threads --------------------------------------------------------------------

int threadsOfThisProcess() {
    int count = 0;
    // Linux lists one directory per live thread here, the calling one included, so the number of
    // entries is the number of threads.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

TEST(FrameThreads, OutsideOneToTheLimitIsRefused) {
    for (int count : {0, -1, maxFrameThreads + 1}) {
        FrameThreads threads;
        EXPECT_FALSE(startFrameThreads(threads, count)) << count;
        EXPECT_EQ(threads.count, 1) << count;
        EXPECT_EQ(threads.pool, nullptr) << count;
    }
    FrameThreads one;
    EXPECT_TRUE(startFrameThreads(one, 1));
    EXPECT_EQ(one.pool, nullptr) << "one thread is the caller's own";
}

// Ends the test program with a message naming what it waited for once `seconds` pass
// before it is destroyed, so that a hung pool fails its test instead of hanging CTest.
class Deadline {
public:
    Deadline(double seconds, std::string what) : what_(std::move(what)) {
        watch_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!ended_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; })) {
                std::fprintf(stderr, "deadline of %g s passed: %s\n", seconds, what_.c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
    }
    ~Deadline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        watch_.join();
    }

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watch_;
};

// What the frame threads' hook saw, and how it holds them: the hook is a plain function,
// so what it reads and counts lives here.
namespace seam {
std::atomic<int> joined{0};
std::atomic<int> holdThread{-1};  // the thread held, at `holdPoint`, for `holdMicroseconds`
std::atomic<int> holdPoint{-1};
std::atomic<int> holdMicroseconds{0};
std::atomic<int> lastPoint[maxFrameThreads];  // each thread's last point passed

void hook(frame_threads_test_seam::Point point, int thread) {
    lastPoint[thread].store(static_cast<int>(point));
    if (point == frame_threads_test_seam::Point::joined) joined.fetch_add(1);
    if (thread == holdThread.load() && static_cast<int>(point) == holdPoint.load())
        std::this_thread::sleep_for(std::chrono::microseconds(holdMicroseconds.load()));
}

// Installs the hook for one test and takes it away again.
struct Installed {
    Installed() {
        joined = 0;
        for (auto& point : lastPoint) point = -1;
        holdThread = -1;
        frame_threads_test_seam::setHook(hook);
    }
    ~Installed() { frame_threads_test_seam::setHook(nullptr); }
};
}  // namespace seam

TEST(FrameThreads, EveryThreadRunsBeforeTheFirstFrameAndNoFrameStartsOne) {
    const seam::Installed installed;
    FrameThreads threads;
    ASSERT_TRUE(startFrameThreads(threads, 8));
    EXPECT_EQ(threads.count, 8);
    EXPECT_GE(seam::joined.load(), 7) << "every thread besides the caller's took part in a job before the start returned";
    const int started = threadsOfThisProcess();
    EXPECT_GE(started, 8) << "seven threads besides this one";
    auto grid = std::make_unique<GridRenderer>();
    ASSERT_TRUE(initSurfaceGrid(*grid, PictureSize{1280, 720}, &threads));
    std::vector<std::uint32_t> pixels(1280 * 720);
    for (int frame = 600; frame < 604; ++frame) renderSurfaceGridFrame(*grid, frame, frame == 602, true, pixels.data());
    EXPECT_EQ(threadsOfThisProcess(), started);
}

// Starting a thread under a sanitizer costs ten to a hundred times what it does without.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int startCycles = 1000;
#else
constexpr int startCycles = 10000;
#endif

// Threads started, used once and destroyed over and over, 1 to 32 of them: every start
// returns, every run ends and every destruction joins its threads.
TEST(FrameThreads, StartRunAndDestroyTenThousandTimes) {
    // Measured: 25 s on a quiet machine, 151 s beside two sanitizer builds; CTest ends the
    // test at 300 s.
    const Deadline deadline(285, std::to_string(startCycles) +
                                     " starts, runs and destructions of 1 to 32 frame threads");
    long long bandsRun = 0, bandsAsked = 0;
    for (int cycle = 0; cycle < startCycles; ++cycle) {
        const int count = 1 + cycle % 32;
        FrameThreads threads;
        ASSERT_TRUE(startFrameThreads(threads, count)) << count << " threads, cycle " << cycle;
        std::atomic<int> runs{0};
        const int bands = 1 + cycle % 7;
        forEachBand(&threads, bands, [&](int) { runs.fetch_add(1, std::memory_order_relaxed); });
        bandsRun += runs.load();
        bandsAsked += bands;
    }
    EXPECT_EQ(bandsRun, bandsAsked);
}

// A thread held where the order of events matters (by the scheduler of a busy machine, say)
// neither loses the run nor keeps the threads from ending right after it.
TEST(FrameThreads, AThreadHeldAtAnyPointDelaysNeitherTheRunNorTheEnd) {
    const seam::Installed installed;
    const frame_threads_test_seam::Point points[] = {frame_threads_test_seam::Point::sawJob,
                                                     frame_threads_test_seam::Point::joined,
                                                     frame_threads_test_seam::Point::beforeSleep};
    const Deadline deadline(120, "runs and destructions with a frame thread held at a point of the protocol");
    for (const auto point : points)
        for (int cycle = 0; cycle < 40; ++cycle) {
            SCOPED_TRACE(::testing::Message() << "held at point " << static_cast<int>(point) << ", cycle " << cycle);
            FrameThreads threads;
            ASSERT_TRUE(startFrameThreads(threads, 4));
            seam::holdPoint = static_cast<int>(point);
            seam::holdMicroseconds = 2000 + cycle % 4 * 1000;
            seam::holdThread = 1 + cycle % 3;
            // A run may end with the held thread still in its seat: the next one starts
            // right after.
            for (int again = 0; again < 2; ++again) {
                std::vector<std::atomic<int>> runs(9);
                forEachBand(&threads, 9, [&](int band) { runs[static_cast<std::size_t>(band)].fetch_add(1); });
                for (const auto& run : runs) ASSERT_EQ(run.load(), 1) << "run " << again;
            }
            // Some cycles wait past the time the threads stay awake, so the held thread is
            // on its way to sleep or asleep as they are told to stop.
            if (cycle % 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Destroyed here, right after the run, the held thread perhaps still held.
        }
    seam::holdThread = -1;
}

// Threads that slept for want of work wake for the next run and take part in it: each band
// waits (up to a deadline) until a second thread ran one.
TEST(FrameThreads, SleepingThreadsWakeForTheNextRun) {
    const seam::Installed installed;
    FrameThreads threads;
    ASSERT_TRUE(startFrameThreads(threads, 4));
    const auto main = std::this_thread::get_id();
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run);
        const auto allAsleep = [] {
            for (int thread = 1; thread < 4; ++thread)
                if (seam::lastPoint[thread].load() != static_cast<int>(frame_threads_test_seam::Point::beforeSleep))
                    return false;
            return true;
        };
        const auto sleptBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!allAsleep() && std::chrono::steady_clock::now() < sleptBy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(allAsleep()) << "the three threads did not go to sleep within 20 s of the last run";
        // Past the last look before sleeping, into the sleep itself; one that slept for a while
        // in the run has since woken, found it over and gone to sleep till the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::atomic<bool> helped{false};
        std::atomic<bool> timedOut{false};
        // One deadline for the run's bands together.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        forEachBand(&threads, 8, [&](int) {
            if (std::this_thread::get_id() != main) {
                helped = true;
                return;
            }
            while (!helped.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (!helped.load()) timedOut = true;
        });
        ASSERT_FALSE(timedOut.load()) << "no sleeping thread woke to take a band within 20 s";
    }
}

// CPUs 0..: the first one this process may run on, and the set to restore.
struct OneCpu {
    cpu_set_t before;
    bool pinned = false;
    explicit OneCpu(bool pin) {
        if (!pin || sched_getaffinity(0, sizeof(before), &before) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &before)) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pinned = sched_setaffinity(0, sizeof(one), &one) == 0;
                break;
            }
    }
    ~OneCpu() {
        if (pinned) sched_setaffinity(0, sizeof(before), &before);
    }
};

// No more than the CPUs the process may use run at once, so threads beyond them cut the
// frame into no more bands (each costs a little of its own): on one CPU, 8 threads cut it as
// one thread's share of a split frame, and as many stages' bands.
TEST(RowBands, ThreadsBeyondTheCpusCutNoMoreBands) {
    const OneCpu pinned(true);
    ASSERT_TRUE(pinned.pinned);
    ASSERT_EQ(usableCpuCount(), 1);
    FrameThreads eight;
    ASSERT_TRUE(startFrameThreads(eight, 8));
    EXPECT_EQ(eight.count, 8);
    EXPECT_EQ(eight.bandThreads, 1);
    EXPECT_EQ(splitRows(1080, &eight).count, 16);
    EXPECT_EQ(splitStageRows(1080, &eight, 135, 2).count, 2);
}

// A thread that holds a band's stage and stays off its core (here: it waits inside it)
// keeps none of its other ready bands: the others take them, and the run ends once the held
// stage does. With every thread on one CPU the threads beyond it sleep and the caller does
// the work; should one take a band all the same, the same holds.
TEST(FrameThreads, TheBandsOfAThreadHeldOffItsCoreAreTakenByOthers) {
    const struct {
        int threads;
        bool oneCpu;
        BandHandout handout;
    } cases[] = {{2, false, BandHandout::keepToThread},
                 {4, false, BandHandout::keepToThread},
                 {8, false, BandHandout::anyThread},
                 {16, true, BandHandout::keepToThread},
                 {16, true, BandHandout::anyThread}};
    const Deadline deadline(240, "runs with a frame thread held inside a band's stage");
    const int reach[] = {0, 0, 0};
    constexpr int stages = static_cast<int>(std::size(reach));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads" << (c.oneCpu ? " on one CPU" : ""));
        const OneCpu pinned(c.oneCpu);
        FrameThreads threads;
        ASSERT_TRUE(startFrameThreads(threads, c.threads));
        const auto main = std::this_thread::get_id();
        const int bands = c.threads * 4, tasks = bands * stages;
        // How long the caller waits for a thread to hold a band before it goes on.
        const auto waitForHeld = c.oneCpu ? std::chrono::milliseconds(100) : std::chrono::milliseconds(20000);
        int framesHeld = 0;
        for (int frame = 0; frame < 4; ++frame) {
            std::atomic<int> done{0};
            std::atomic<int> held{-1};
            std::atomic<bool> heldTooLong{false};
            forEachBandStage(&threads, bands, stages, reach, c.handout, [&](int band, int stage) {
                const auto now = std::chrono::steady_clock::now();
                int none = -1;
                if (std::this_thread::get_id() != main && held.compare_exchange_strong(none, band)) {
                    // Held: every other band's stages, and this band's before this one, get done.
                    const auto until = now + std::chrono::seconds(20);
                    while (done.load() < tasks - (stages - stage) && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    if (done.load() < tasks - (stages - stage)) heldTooLong = true;
                } else if (std::this_thread::get_id() == main && held.load() < 0 && done.load() == 0) {
                    // The caller's first band waits for a thread to be held first, so that one is.
                    while (held.load() < 0 && std::chrono::steady_clock::now() < now + waitForHeld)
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                done.fetch_add(1);
            });
            if (held.load() >= 0) ++framesHeld;
            ASSERT_FALSE(heldTooLong.load())
                << "the ready bands of a thread held in a band's stage were still not taken after 20 s";
            ASSERT_EQ(done.load(), tasks);
        }
        if (!c.oneCpu) {
            EXPECT_EQ(framesHeld, 4) << "in some frames no frame thread took a band within 20 s";
        }
    }
}

// Frame threads keep SIGINT, SIGTERM and SIGHUP blocked: the programs' handlers expect them on
// the main thread, which writes the outputs they clean up.
TEST(FrameThreads, TheThreadsLeaveTheHandledSignalsToTheProgramsThreads) {
    FrameThreads threads;
    ASSERT_TRUE(startFrameThreads(threads, 4));
    const auto main = std::this_thread::get_id();
    std::atomic<int> checked{0}, unblocked{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int run = 0; run < 20 && checked.load() == 0; ++run)
        forEachBand(&threads, 64, [&](int) {
            // The caller's bands wait for a frame thread to take one, on a busy machine too.
            if (std::this_thread::get_id() == main) {
                while (checked.load() == 0 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                return;
            }
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            checked.fetch_add(1);
            for (int signal : {SIGINT, SIGTERM, SIGHUP})
                if (!sigismember(&mask, signal)) unblocked.fetch_add(1);
        });
    ASSERT_GT(checked.load(), 0) << "no band ran on a frame thread in 20 s";
    EXPECT_EQ(unblocked.load(), 0);
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_FALSE(sigismember(&mine, SIGINT)) << "the caller's own mask is as it was";
}

TEST(FrameThreads, NoBandsOrNoStagesRunNothing) {
    const Deadline deadline(60, "runs of no bands or no stages");
    FrameThreads threads;
    ASSERT_TRUE(startFrameThreads(threads, 3));
    std::atomic<int> runs{0};
    const int reach[] = {1, 1};
    for (const FrameThreads* on : {static_cast<const FrameThreads*>(nullptr), static_cast<const FrameThreads*>(&threads)}) {
        forEachBand(on, 0, [&](int) { runs.fetch_add(1); });
        forEachBand(on, -2, [&](int) { runs.fetch_add(1); });
        forEachBandStage(on, 0, 2, reach, BandHandout::keepToThread, [&](int, int) { runs.fetch_add(1); });
        forEachBandStage(on, 5, 0, reach, BandHandout::keepToThread, [&](int, int) { runs.fetch_add(1); });
    }
    EXPECT_EQ(runs.load(), 0);
    forEachBand(&threads, 5, [&](int) { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 5) << "and the threads still run bands after";
}

// Bands from `throwing` on throw, on `threads` threads.
// The death tests' children end themselves (SIGALRM, no message) should they hang instead.
constexpr unsigned childSeconds = 60;

void runThrowingBands(int count, int bands, int throwing, bool stages) {
    alarm(childSeconds);
    FrameThreads threads;
    if (!startFrameThreadsOrReport(threads, count, "threads_test")) std::_Exit(3);
    const auto work = [&](int band) {
        if (band >= throwing) throw std::runtime_error("out of frame buffers");
    };
    const int reach[] = {1, 1, 1};
    if (stages)
        forEachBandStage(&threads, bands, 3, reach, BandHandout::keepToThread, [&](int band, int) { work(band); });
    else
        forEachBand(&threads, bands, work);
    std::_Exit(0);
}

// A failure inside a band's work ends the program with one line naming it, whichever thread
// ran the band; a run started inside a run is refused.
TEST(FrameThreadsDeathTest, AThrowingBandEndsTheProgramWithOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        int threads, bands, throwing;  // throwing: every band at or past it throws
        bool stages;
    } cases[] = {{4, 16, 0, false}, {4, 16, 15, false}, {8, 24, 12, true}, {2, 3, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.bands << " bands");
        EXPECT_EXIT(runThrowingBands(c.threads, c.bands, c.throwing, c.stages), ::testing::ExitedWithCode(1),
                    "^threads_test: a frame's work failed on its threads: out of frame buffers "
                    "\\(band [0-9]+, stage [0-9]+\\)\n$");
    }
}

// A band's work that starts another run on the threads it runs on.
void runInsideARun(bool fromStages) {
    alarm(childSeconds);
    FrameThreads threads;
    if (!startFrameThreadsOrReport(threads, 4, "threads_test")) std::_Exit(3);
    const int reach[] = {1, 1};
    const auto inner = [&] { forEachBand(&threads, 8, [](int) {}); };
    if (fromStages)
        forEachBandStage(&threads, 8, 2, reach, BandHandout::keepToThread, [&](int, int) { inner(); });
    else
        forEachBand(&threads, 8, [&](int) { inner(); });
    std::_Exit(0);
}

TEST(FrameThreadsDeathTest, ARunInsideARunIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool fromStages : {false, true}) {
        SCOPED_TRACE(fromStages ? "inside a run of stages" : "inside a run of bands");
        EXPECT_DEATH(runInsideARun(fromStages),
                     "threads_test: a run of bands was started inside another run on the same threads");
    }
}

// ---- whole frames -------------------------------------------------------------------

// Everything a frame leaves behind that anyone could read.
struct RenderedFrame {
    std::vector<std::uint32_t> pixels;
    std::vector<float> depth;
    std::vector<std::int32_t> shade;
    std::vector<std::uint32_t> overlay;
    std::vector<std::uint8_t> mask;
    GridCounters counters;
    // Kept apart from the counters because the brute renderer reports this number alone.
    int fieldTests = 0;
};

template <class T> std::vector<T> copied(const T* data, std::size_t size) {
    return data ? std::vector<T>(data, data + size) : std::vector<T>();
}

struct FrameCase {
    Program program;
    PictureSize size;
    bool brute;
    bool overlay;
    int frames;  // rendered in turn from the program's first; the last is compared
};

// The frames of one case as the program renders them, counting as it does (the multithreaded
// program's workers not at all) but for the last frame, on `threads` (null: one thread).
RenderedFrame renderCase(const FrameCase& c, const FrameThreads* threads) {
    const ProgramInfo& info = programInfo(c.program);
    RenderedFrame record;
    record.pixels.assign(static_cast<std::size_t>(c.size.width) * static_cast<std::size_t>(c.size.height), 0u);
    const std::unique_ptr<ProgramFrames> frames = info.frames();
    EXPECT_TRUE(frames->init({c.size, threads, MarchPath::vector, FrameCounting::asTheProgram}));
    FrameCounts counts;
    for (int k = 0; k < c.frames; ++k) {
        FrameCounts* counted = k + 1 == c.frames ? &counts : nullptr;
        frames->render(info.firstFrame + k, c.brute, c.overlay, record.pixels.data(), counted);
    }
    record.counters.marchCount = counts.rays;
    for (int step : {1, 2, 4, 8}) record.counters.levelMarchCount[step] = counts.levelRays[step];
    record.fieldTests = static_cast<int>(counts.fieldEvaluations);
    const FrameBuffers buffers = frames->buffers();
    const auto size = static_cast<std::size_t>(buffers.width) * static_cast<std::size_t>(buffers.height);
    record.depth = copied(buffers.depth, size);
    record.shade = copied(buffers.shade, size);
    record.overlay = copied(buffers.overlay, size);
    record.mask = copied(buffers.refineMask, size);
    return record;
}

void expectSameFrame(const RenderedFrame& one, const RenderedFrame& many) {
    EXPECT_TRUE(one.pixels == many.pixels) << "pixels";
    ASSERT_EQ(one.depth.size(), many.depth.size());
    EXPECT_EQ(std::memcmp(one.depth.data(), many.depth.data(), one.depth.size() * sizeof(float)), 0) << "depths";
    EXPECT_TRUE(one.shade == many.shade) << "shades";
    EXPECT_TRUE(one.overlay == many.overlay) << "overlay";
    EXPECT_TRUE(one.mask == many.mask) << "refinement mask";
    EXPECT_EQ(one.counters.marchCount, many.counters.marchCount);
    for (int step : {1, 2, 4, 8})
        EXPECT_EQ(one.counters.levelMarchCount[step], many.counters.levelMarchCount[step]) << "rays at step " << step;
    EXPECT_EQ(one.fieldTests, many.fieldTests) << "field tests";
}

// 640x480 is 60 rows of 8, which 2, 3 and 8 threads' bands do not all divide evenly;
// 328x200 is 25 rows of 8, so 8 threads' bands are 8 rows each, one step-8 lattice row;
// 1288x728 is 91.
const FrameCase frameCases[] = {
    {Program::grid, {640, 480}, false, false, 2},  {Program::grid, {328, 200}, false, true, 2},
    {Program::grid, {1288, 728}, false, true, 1},  {Program::grid, {328, 200}, true, true, 1},
    {Program::gridGray, {640, 480}, false, true, 4},   {Program::gridGray, {328, 200}, false, false, 3},
    {Program::gridGray, {328, 200}, true, false, 2},   {Program::gridMt, {640, 480}, false, true, 2},
    {Program::gridMt, {328, 200}, true, false, 1}, {Program::gridMt, {1288, 728}, false, false, 1},
    {Program::brute, {160, 120}, false, false, 2}, {Program::brute, {328, 200}, false, false, 1},
    {Program::brute, {640, 480}, false, false, 1},
};

struct ThreadCount : ::testing::TestWithParam<int> {};

TEST_P(ThreadCount, EveryRendererGivesTheOneThreadFrame) {
    FrameThreads threads;
    ASSERT_TRUE(startFrameThreads(threads, GetParam()));
    for (const FrameCase& c : frameCases) {
        SCOPED_TRACE(::testing::Message() << programInfo(c.program).name << " " << c.size.width << "x" << c.size.height
                                          << (c.brute ? " brute" : "") << (c.overlay ? " overlay" : "") << ", "
                                          << c.frames << " frames");
        const RenderedFrame one = renderCase(c, nullptr);
        const RenderedFrame many = renderCase(c, &threads);
        expectSameFrame(one, many);
        EXPECT_GT(one.fieldTests, 0);
    }
}

// The thread count becomes the end of the test's name, in place of the default index, so a failure
// with eight threads ends in /8. Names must be unique, so no count may be listed twice.
INSTANTIATE_TEST_SUITE_P(Threads, ThreadCount, ::testing::Values(1, 2, 3, 8),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
