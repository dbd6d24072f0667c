// Frames split over threads: every renderer gives the one-thread frame, bit for bit, for
// any number of threads, and the threads exist before the first frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bands.h"
#include "brute_frame.h"
#include "gray_frame.h"
#include "grid_frame.h"
#include "render_context.h"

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
        // A refused start leaves the same state as one thread: a count of 1 and no arena.
        EXPECT_EQ(threads.count, 1) << count;
        EXPECT_EQ(threads.arena, nullptr) << count;
    }
    FrameThreads one;
    EXPECT_TRUE(startFrameThreads(one, 1));
    EXPECT_EQ(one.arena, nullptr) << "one thread is the caller's own";
}

TEST(FrameThreads, EveryThreadRunsBeforeTheFirstFrameAndNoFrameStartsOne) {
    FrameThreads threads;
    ASSERT_TRUE(startFrameThreads(threads, 8));
    EXPECT_EQ(threads.count, 8);
    // Taken before the renderer is set up, so a thread started by its initialisation would show up
    // in the last check as well as one started by a frame.
    const int started = threadsOfThisProcess();
    // A lower bound only, since the listing holds every thread of the process, whoever started it.
    EXPECT_GE(started, 8) << "seven threads besides this one";
    auto grid = std::make_unique<GridRenderer>();
    ASSERT_TRUE(initSurfaceGrid(*grid, PictureSize{1280, 720}, &threads));
    std::vector<std::uint32_t> pixels(1280 * 720);
    // Frame 602 is rendered brute and the others are not, so both ways of rendering are covered by
    // the thread count below.
    for (int frame = 600; frame < 604; ++frame) renderSurfaceGridFrame(*grid, frame, frame == 602, true, pixels.data());
    EXPECT_EQ(threadsOfThisProcess(), started);
}

TEST(FrameThreads, EveryBandRunsOnceWhateverTheThreads) {
    FrameThreads threads;
    ASSERT_TRUE(startFrameThreads(threads, 3));
    // 61 bands do not divide evenly among three threads. Plain ints are enough because each band
    // touches only its own element, and forEachBand has to return only after the last band for the
    // reads below to be valid.
    std::vector<int> runs(61, 0);
    forEachBand(&threads, static_cast<int>(runs.size()), [&](int band) { ++runs[band]; });
    for (std::size_t band = 0; band < runs.size(); ++band) EXPECT_EQ(runs[band], 1) << band;
}

// Stage s of band k starts only after stage s - 1 of every band within reach has finished,
// and every (band, stage) runs once: the order the frames' stages rely on, on any number of
// threads, with reaches of 1 and 2 and band counts that leave threads a band or none.
TEST(FrameThreads, EveryStageWaitsForTheBandsWithinItsReach) {
    // Eight threads on five bands leave some threads without a band, while 61 bands on three
    // threads give uneven shares. The two handouts are run on some of the same sizes.
    const struct {
        int threads, bands;
        BandHandout handout;
    } cases[] = {{2, 3, BandHandout::keepToThread},  {3, 61, BandHandout::keepToThread},
                 {8, 8, BandHandout::keepToThread},  {8, 5, BandHandout::keepToThread},
                 {15, 30, BandHandout::keepToThread}, {3, 61, BandHandout::anyThread},
                 {15, 30, BandHandout::anyThread}};
    // Indexed by stage. A stage waits over the larger of its own reach and that of the stage
    // before, so stage 3, with reach 1, still waits two bands either side because stage 2 has
    // reach 2.
    const int reach[] = {1, 1, 2, 1, 1, 2, 2, 1};
    constexpr int stages = static_cast<int>(std::size(reach));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.bands << " bands");
        FrameThreads threads;
        ASSERT_TRUE(startFrameThreads(threads, c.threads));
        // Repeated because a wrong order shows only under some timings; the frame number also
        // shifts which bands are slow.
        for (int frame = 0; frame < 20; ++frame) {
            // Stages finished so far by each band. The vectors are sized once and start at zero,
            // as atomics can be neither copied nor moved.
            std::vector<std::atomic<int>> done(static_cast<std::size_t>(c.bands));
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.bands * stages));
            // Violations are counted on the threads and asserted once after the call, back on the
            // test's own thread.
            std::atomic<int> early{0};
            forEachBandStage(&threads, c.bands, stages, reach, c.handout, [&](int band, int stage) {
                // One counter per pair, stage by stage: with 61 bands, stage 2 of band 5 is entry
                // 127.
                runs[static_cast<std::size_t>(stage * c.bands + band)].fetch_add(1);
                if (stage > 0) {
                    const int near = std::max(reach[stage], reach[stage - 1]);
                    // Stages count from 0, so a band that has finished stage s - 1 has a count of
                    // at least s. For stage 3 of band 10 the bands 8 to 12 must each show 3 or
                    // more; a neighbour further ahead is fine. The range is clipped at the first
                    // and last band and includes the band itself.
                    for (int other = std::max(0, band - near); other <= std::min(c.bands - 1, band + near); ++other)
                        if (done[static_cast<std::size_t>(other)].load() < stage) early.fetch_add(1);
                }
                // Some bands dearer than others, so that threads get ahead of each other.
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::microseconds((band * 7 + stage * 3 + frame) % 5 * 20);
                // Spins for 0 to 80 microseconds in steps of 20, keeping the thread busy as real
                // work would: band 1 at stage 0 of frame 0 takes 7 % 5 * 20 = 40.
                while (std::chrono::steady_clock::now() < until) {
                }
                // Raised last, after the wait, so a neighbour that starts while this stage is
                // still running sees the lower count and is caught.
                done[static_cast<std::size_t>(band)].fetch_add(1);
            });
            ASSERT_EQ(early.load(), 0) << "a stage started before a band within its reach finished the one before";
            for (std::size_t task = 0; task < runs.size(); ++task) ASSERT_EQ(runs[task].load(), 1) << task;
        }
    }
}

// ---- whole frames -------------------------------------------------------------------

enum class Renderer { grid, gray, mtContext, brute };

const char* nameOf(Renderer renderer) {
    switch (renderer) {
        case Renderer::grid: return "surface_grid";
        case Renderer::gray: return "surface_grid_gray";
        case Renderer::mtContext: return "surface_grid_mt context";
        case Renderer::brute: return "surface_brute";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// Everything a frame leaves behind that anyone could read.
struct FrameRecord {
    std::vector<std::uint32_t> pixels;
    std::vector<float> depth;
    std::vector<std::int32_t> shade;
    std::vector<std::uint32_t> overlay;
    std::vector<std::uint8_t> mask;
    GridCounters counters;
    // Kept apart from the counters because the brute renderer reports this number alone.
    int fieldTests = 0;
};

// A real copy is needed, since the renderer that owns the buffer is destroyed before the record is
// compared.
template <class T> std::vector<T> copied(const T* data, std::size_t size) { return std::vector<T>(data, data + size); }

void recordGrid(FrameRecord& record, const GridBuffers& buffers, const GridSettings& settings) {
    // One entry per pixel, widened before multiplying. The buffers are bare pointers here, so the
    // size has to come from the settings of the same renderer.
    const auto size = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    record.depth = copied(buffers.depthBuffer.get(), size);
    record.shade = copied(buffers.shadeBuffer.get(), size);
    record.overlay = copied(buffers.overlayBuffer.get(), size);
    record.mask = copied(buffers.refineMask.get(), size);
}

struct FrameCase {
    Renderer renderer;
    PictureSize size;
    bool brute;
    bool overlay;
    int frames;  // rendered in turn from the program's first; the last is compared
};

// The frames of one case as the program renders them, on `threads` (null: one thread).
FrameRecord renderCase(const FrameCase& c, const FrameThreads* threads) {
    FrameRecord record;
    record.pixels.assign(static_cast<std::size_t>(c.size.width) * static_cast<std::size_t>(c.size.height), 0u);
    // Stays valid through the function because the vector is not resized after this.
    std::uint32_t* pixels = record.pixels.data();
    switch (c.renderer) {
        case Renderer::grid:
        case Renderer::gray: {
            auto renderer = std::make_unique<GridRenderer>();
            const bool gray = c.renderer == Renderer::gray;
            EXPECT_TRUE(gray ? initSurfaceGridGray(*renderer, c.size, threads)
                             : initSurfaceGrid(*renderer, c.size, threads));
            // One renderer serves all the frames in turn, so whatever it carries from one frame to
            // the next takes part in the comparison.
            for (int k = 0; k < c.frames; ++k) {
                if (gray)
                    renderSurfaceGridGrayFrame(*renderer, surfaceGridGrayFirstFrame + k, c.brute, c.overlay, pixels);
                else
                    renderSurfaceGridFrame(*renderer, surfaceGridFirstFrame + k, c.brute, c.overlay, pixels);
            }
            record.counters = renderer->counters;
            record.fieldTests = record.counters.fieldTests;
            recordGrid(record, renderer->buffers, renderer->settings);
            break;
        }
        case Renderer::mtContext: {
            auto context = std::make_unique<RenderContext>();
            EXPECT_TRUE(initContext(*context, c.size, threads));
            // Uncounted as the workers render, but for the last frame.
            for (int k = 0; k < c.frames; ++k) {
                // The time depends on k alone, so the one-thread and the many-thread runs render
                // the same moments.
                context->time = 668 + k;
                const bool last = k + 1 == c.frames;
                renderFrame(*context, c.brute, last ? &record.counters : nullptr);
            }
            // Presented once after the loop, so the pixels come from the last frame only.
            presentContext(*context, c.overlay, pixels);
            record.fieldTests = record.counters.fieldTests;
            recordGrid(record, context->buffers, context->settings);
            break;
        }
        // Shade, overlay and mask stay empty and the counters keep their defaults, so for this
        // renderer only pixels, depths and field tests tell two records apart.
        case Renderer::brute: {
            BruteRenderer brute;
            EXPECT_TRUE(initBruteRenderer(brute, c.size, threads));
            for (int k = 0; k < c.frames; ++k)
                renderBruteFrame(brute, stillView(), static_cast<float>(k), pixels, &record.fieldTests);
            record.depth = copied(brute.depthBuffer.get(), record.pixels.size());
            break;
        }
    }
    return record;
}

void expectSameFrame(const FrameRecord& one, const FrameRecord& many) {
    EXPECT_TRUE(one.pixels == many.pixels) << "pixels";
    // Must stop here on a mismatch, or memcmp would read past the end of the shorter vector. It
    // leaves only this function; the caller goes on to the next case.
    ASSERT_EQ(one.depth.size(), many.depth.size());
    // Compared as bytes, because == on floats takes 0.0 and -0.0 as equal and a NaN as different
    // from itself.
    EXPECT_EQ(std::memcmp(one.depth.data(), many.depth.data(), one.depth.size() * sizeof(float)), 0) << "depths";
    EXPECT_TRUE(one.shade == many.shade) << "shades";
    EXPECT_TRUE(one.overlay == many.overlay) << "overlay";
    EXPECT_TRUE(one.mask == many.mask) << "refinement mask";
    EXPECT_EQ(one.counters.marchCount, many.counters.marchCount);
    // The counts are indexed by the step itself, so only entries 1, 2, 4 and 8 are compared.
    for (int step : {1, 2, 4, 8})
        EXPECT_EQ(one.counters.levelMarchCount[step], many.counters.levelMarchCount[step]) << "rays at step " << step;
    EXPECT_EQ(one.fieldTests, many.fieldTests) << "field tests";
}

// 640x480 is 60 rows of 8, which 2, 3 and 8 threads' bands do not all divide evenly;
// 328x200 is 25 rows of 8, so 8 threads' bands are 8 rows each, one step-8 lattice row;
// 1288x728 is 91.
const FrameCase frameCases[] = {
    {Renderer::grid, {640, 480}, false, false, 2},  {Renderer::grid, {328, 200}, false, true, 2},
    {Renderer::grid, {1288, 728}, false, true, 1},  {Renderer::grid, {328, 200}, true, true, 1},
    {Renderer::gray, {640, 480}, false, true, 4},   {Renderer::gray, {328, 200}, false, false, 3},
    {Renderer::gray, {328, 200}, true, false, 2},   {Renderer::mtContext, {640, 480}, false, true, 2},
    {Renderer::mtContext, {328, 200}, true, false, 1}, {Renderer::mtContext, {1288, 728}, false, false, 1},
    {Renderer::brute, {160, 120}, false, false, 2}, {Renderer::brute, {328, 200}, false, false, 1},
    {Renderer::brute, {640, 480}, false, false, 1},
};

struct ThreadCount : ::testing::TestWithParam<int> {};

TEST_P(ThreadCount, EveryRendererGivesTheOneThreadFrame) {
    // Started once and shared by all the cases, so the same threads serve renderers of different
    // kinds and sizes one after another.
    FrameThreads threads;
    ASSERT_TRUE(startFrameThreads(threads, GetParam()));
    for (const FrameCase& c : frameCases) {
        SCOPED_TRACE(::testing::Message() << nameOf(c.renderer) << " " << c.size.width << "x" << c.size.height
                                          << (c.brute ? " brute" : "") << (c.overlay ? " overlay" : "") << ", "
                                          << c.frames << " frames");
        const FrameRecord one = renderCase(c, nullptr);
        // With a parameter of 1 this compares a started single thread with the null pointer, which
        // must give the same frame too.
        const FrameRecord many = renderCase(c, &threads);
        expectSameFrame(one, many);
        // Two runs that rendered nothing would also be equal, so some work has to have been
        // counted.
        EXPECT_GT(one.fieldTests, 0);
    }
}

// The thread count becomes the end of the test's name, in place of the default index, so a failure
// with eight threads ends in /8. Names must be unique, so no count may be listed twice.
INSTANTIATE_TEST_SUITE_P(Threads, ThreadCount, ::testing::Values(1, 2, 3, 8),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
