/*
 * Checks the capture and sweep tools at three levels: library calls are compared with reference
 * loops built here, parsers and formatters are fed tables of inputs, and the built binaries are
 * run through a shell with their exit status, streams and files inspected. Expected values come by
 * a second route: runProgram plays a program frame by frame, measure recomputes the error figures
 * from their definitions, and decodePng reads back what was written. Tests of the binaries share
 * one shape: a ScratchDirectory is made, runTool works inside it and keeps the streams beside the
 * working directory, and the listing afterwards must match exactly. Measured times differ between
 * runs, so they are cut out of comparisons or only bounded.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brute_frame.h"
#include "capture.h"
#include "error_map.h"
#include "gray_frame.h"
#include "grid_frame.h"
#include "pipeline.h"
#include "png_file.h"
#include "render_context.h"
#include "screen.h"
#include "shade_error.h"
#include "sweep.h"

namespace fs = std::filesystem;

namespace {

// ---- what each program itself shows -------------------------------------------------

// The picture and the counts of the last `counted` frames when a program runs up to
// frame `last` the way its main loop does.
struct ProgramRun {
    // Holds the last frame alone, since each render writes over the one before; the counts below
    // are sums over several frames.
    std::vector<std::uint32_t> pixels;
    long long rays = 0;
    // Indexed by the step itself, so entries 1, 2, 4 and 8 are the ones the tests read; nine
    // entries make step 8 a valid index.
    long long levelRays[9] = {};
    long long fieldEvaluations = 0;
};

// Adds one frame's counters to the run's totals. It has to be called once after each counted
// render, because the sums are right only while the counters hold the figures of the frame just
// rendered and not a running total.
void countFrame(ProgramRun& run, const GridCounters& counters) {
    run.rays += counters.marchCount;
    for (int step = 0; step < 9; ++step) run.levelRays[step] += counters.levelMarchCount[step];
    run.fieldEvaluations += counters.fieldTests;
}

// surface_brute's loop: one renderer and one window buffer for the whole run.
ProgramRun runBrute(int last, int counted) {
    ProgramRun run;
    run.pixels.assign(bruteWidth * bruteHeight, 0u);
    // Two renderers take the same frames: brute draws the window without a counter, as the
    // program's own loop does, and scratch draws the counted frames again with one. Counting
    // therefore cannot influence the picture under test, whatever state a renderer keeps.
    BruteRenderer brute, scratch;
    EXPECT_TRUE(initBruteRenderer(brute));
    EXPECT_TRUE(initBruteRenderer(scratch));
    std::vector<std::uint32_t> scratchPixels(run.pixels.size());
    for (int n = 0; n <= last; ++n) {
        renderBruteFrame(brute, stillView(), static_cast<float>(n), run.pixels.data());
        // Selects the last `counted` frames. A capture of 3 frames from 6 arrives here as last 8
        // and counted 3, so n > 5 picks 6, 7 and 8, while frames 0 to 5 are drawn into the window
        // but left out of the totals.
        if (n > last - counted) {
            int fieldTests = 0;
            renderBruteFrame(scratch, stillView(), static_cast<float>(n), scratchPixels.data(), &fieldTests);
            // Brute force has no levels, so each counted frame adds one ray for each pixel
            // whatever the field looks like; only the field tests have to be measured.
            run.rays += bruteWidth * bruteHeight;
            run.fieldEvaluations += fieldTests;
        }
    }
    return run;
}

// surface_grid's and surface_grid_gray's loops: one renderer from the program's first frame.
template <class Init, class Render>
ProgramRun runGridProgram(Init init, Render render, int first, int last, int counted, bool brute, bool overlay) {
    ProgramRun run;
    run.pixels.assign(640 * 480, 0u);
    GridRenderer renderer;
    // The size is fixed to match the 640 * 480 buffer above; the render call below writes through
    // a bare pointer, so the two have to be changed together.
    EXPECT_TRUE(init(renderer, PictureSize{640, 480}, nullptr));
    // Rendering starts at the program's first frame even when only the last ones count, so that
    // state carried from frame to frame is the same as in a real run. For surface_grid_gray with
    // frame 3 and 2 frames, frames 0 to 4 are rendered and only 3 and 4 are counted.
    for (int n = first; n <= last; ++n) {
        render(renderer, n, brute, overlay, run.pixels.data());
        if (n > last - counted) countFrame(run, renderer.counters);
    }
    return run;
}

// Picks the reference loop for a program. surface_grid_mt has no loop here because its frames pass
// through worker threads and a pipeline; its case leaves the switch and reaches the failure below,
// so a table that lists it by mistake fails instead of comparing with an empty picture unnoticed.
ProgramRun runProgram(Program program, int last, int counted, bool brute, bool overlay) {
    switch (program) {
        case Program::brute: return runBrute(last, counted);
        case Program::grid:
            return runGridProgram(initSurfaceGrid, renderSurfaceGridFrame, surfaceGridFirstFrame, last, counted, brute,
                                  overlay);
        case Program::gridGray:
            return runGridProgram(initSurfaceGridGray, renderSurfaceGridGrayFrame, surfaceGridGrayFirstFrame, last,
                                  counted, brute, overlay);
        case Program::gridMt: break;
    }
    ADD_FAILURE() << "surface_grid_mt runs through its pipeline";
    return {};
}

// Builds the options a test varies and leaves every other field at its default, size, threads,
// path and output among them. Tests that need more, such as a comparison or thresholds, change the
// returned copy.
CaptureOptions options(Program program, double frame, int frames, bool brute, bool overlay) {
    CaptureOptions o;
    o.program = program;
    o.frame = frame;
    o.frames = frames;
    o.brute = brute;
    o.overlay = overlay;
    return o;
}

// Guards against two equally empty pictures: a shaded surface has many colours, and with B
// and Space held every pixel shows the colour of step 1.
void expectRendered(const std::vector<std::uint32_t>& pixels, bool everyPixelAtStepOne) {
    // Distinct colours are counted rather than pixels: one flat picture collapses to a single
    // entry and fails the lower bound, however large it is.
    const std::set<std::uint32_t> colours(pixels.begin(), pixels.end());
    if (everyPixelAtStepOne) {
        EXPECT_EQ(colours, std::set<std::uint32_t>{overlayStep1});
    } else {
        EXPECT_GT(colours.size(), 20u);
    }
}

// ---- the capture equals the program's window ----------------------------------------

struct FrameCase {
    Program program;
    // The first frame captured. With `frames` it fixes the picture that is compared, the one of
    // frame + frames - 1; the counts cover the whole range.
    int frame;
    int frames;
    bool brute;
    bool overlay;
};

// Renders each case twice, once by renderCapture and once by the reference loop, and asks for
// identical pixels and identical counts. The table crosses brute force with the overlay and
// includes runs of several frames, where the picture is the last frame's but the counts are sums.
TEST(CaptureEqualsTheProgram, SingleThreadedPrograms) {
    const FrameCase cases[] = {
        {Program::brute, 0, 1, false, false},     {Program::brute, 6, 3, false, false},
        {Program::grid, 600, 1, false, false},    {Program::grid, 602, 2, false, true},
        {Program::grid, 601, 1, true, false},     {Program::grid, 601, 2, true, true},
        {Program::gridGray, 0, 1, false, false},  {Program::gridGray, 3, 2, false, true},
        {Program::gridGray, 2, 1, true, false},   {Program::gridGray, 1, 2, true, true},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(std::string(programInfo(c.program).name) + " --frame " + std::to_string(c.frame) + " --frames " +
                     std::to_string(c.frames) + (c.brute ? " --brute" : "") + (c.overlay ? " --overlay" : ""));
        Capture capture;
        ASSERT_TRUE(renderCapture(options(c.program, c.frame, c.frames, c.brute, c.overlay), capture));
        // The reference loop takes the last frame, not a length: frame 602 with 2 frames gives
        // 603, and counting the last 2 covers 602 and 603, the frames the capture counted.
        const ProgramRun program = runProgram(c.program, c.frame + c.frames - 1, c.frames, c.brute, c.overlay);

        EXPECT_EQ(capture.width, programInfo(c.program).width);
        EXPECT_EQ(capture.height, programInfo(c.program).height);
        // Sizes are asserted before contents so that a capture of the wrong size stops here,
        // before expectRendered judges its colours.
        ASSERT_EQ(capture.pixels.size(), program.pixels.size());
        EXPECT_TRUE(capture.pixels == program.pixels) << "the picture differs from the program's window";
        // One flat colour is expected only when brute force and overlay are both on in a grid
        // program; the other cases have to show a shaded picture.
        expectRendered(capture.pixels, c.brute && c.overlay && c.program != Program::brute);

        EXPECT_GT(capture.rays, 0);
        EXPECT_EQ(capture.rays, program.rays);
        EXPECT_EQ(capture.fieldEvaluations, program.fieldEvaluations);
        // Tells whether the level counts mean anything. surface_brute has no levels, so the flag
        // has to be false there, and the summary line words its ray count by it.
        EXPECT_EQ(capture.raysByLevel, c.program != Program::brute);
        if (c.program == Program::grid) {
            for (int step : {1, 2, 4, 8}) EXPECT_EQ(capture.levelRays[step], program.levelRays[step]) << step;
        }
        if (c.program == Program::gridGray) {
            // The program does not count its levels; the tool does, and they make up its rays.
            // Its step-8 level marches the whole 80x60 lattice, or every pixel by brute force.
            EXPECT_EQ(capture.levelRays[1] + capture.levelRays[2] + capture.levelRays[4] + capture.levelRays[8],
                      capture.rays);
            // The lattice has 640 / 8 by 480 / 8 points, which is 4800 rays a frame and 9600 for
            // the case of two frames. Under brute force step 8 adds nothing, yet the sum above
            // must still reach the full ray count through the other levels.
            EXPECT_EQ(capture.levelRays[8], c.brute ? 0 : 80 * 60 * c.frames);
        }
        EXPECT_GE(capture.secondsPerFrame, 0.0);
    }
}

// Frames that do not depend on the ones before render several at once, one thread each,
// in windows that the frames do not always fill (7 frames on 4 threads: 4, then 3); the
// grey program's follow one another, split. Either way the last picture is the program's
// and every count is the sum of the program's own, frame by frame.
TEST(CaptureEqualsTheProgram, FramesOnThreadsCountExactly) {
    // Seven frames do not divide evenly by 2 or 4 and are fewer than 8, so each thread count meets
    // a window that is only partly filled. A frame dropped or counted twice at that edge would
    // change the totals.
    const FrameCase cases[] = {
        {Program::brute, 3, 7, false, false},
        {Program::grid, 640, 7, false, true},
        {Program::grid, 601, 5, true, false},
        {Program::gridGray, 2, 5, false, false},
    };
    for (int count : {2, 4, 8}) {
        // One set of threads serves the four programs' cases in turn, so the test also covers
        // reuse of the threads between captures of different programs and lengths.
        FrameThreads threads;
        ASSERT_TRUE(startFrameThreads(threads, count));
        for (const FrameCase& c : cases) {
            SCOPED_TRACE(std::string(programInfo(c.program).name) + " --frame " + std::to_string(c.frame) +
                         " --frames " + std::to_string(c.frames) + (c.brute ? " --brute" : "") +
                         (c.overlay ? " --overlay" : "") + " --threads " + std::to_string(count));
            Capture capture;
            ASSERT_TRUE(renderCapture(options(c.program, c.frame, c.frames, c.brute, c.overlay), capture, nullptr,
                                      &threads));
            // The reference stays on one thread and goes frame by frame, so equal totals mean that
            // adding up the threads' shares lost nothing and doubled nothing.
            const ProgramRun program = runProgram(c.program, c.frame + c.frames - 1, c.frames, c.brute, c.overlay);
            EXPECT_TRUE(capture.pixels == program.pixels) << "the picture differs from the program's window";
            EXPECT_EQ(capture.rays, program.rays);
            EXPECT_EQ(capture.fieldEvaluations, program.fieldEvaluations);
            if (c.program == Program::grid) {
                for (int step : {1, 2, 4, 8}) EXPECT_EQ(capture.levelRays[step], program.levelRays[step]) << step;
            }
            EXPECT_GT(capture.secondsPerFrame, 0.0);
        }
    }
}

// Records what surface_grid_mt's pipeline puts in the window, frame by frame.
struct WindowRecorder {
    // Stands in for the window that presentCycles drives: each member answers one question the
    // pipeline asks, without a screen, a keyboard or a clock. Sleeping does nothing, so the test
    // runs as fast as the frames render.
    bool overlay = false;
    std::size_t stopAfter = 4;
    std::vector<double> times;
    std::vector<std::vector<std::uint32_t>> pictures;

    // Ends the run once four pictures are recorded. The test relies on the exact number, because
    // the first ones show contexts that have not been rendered yet.
    bool stopRequested() { return pictures.size() >= stopAfter; }
    // Copies the picture out at once into a buffer of its own, since the pipeline goes on to reuse
    // its contexts for later frames. times and pictures grow together, so index k in one belongs
    // to index k in the other.
    void present(const RenderContext& context) {
        std::vector<std::uint32_t> pixels(grid_mt::visibleWidth * grid_mt::visibleHeight);
        presentContext(context, overlay, pixels.data());
        times.push_back(context.time);
        pictures.push_back(std::move(pixels));
    }
    // Reads the same key state that HoldKey sets, so the window and the worker threads agree on
    // whether brute force is on.
    bool bruteHeld() { return keyHeld('B'); }
    void sleepMilliseconds(int) {}
    // Never four seconds: the pacing keeps its first estimate and frames stay one apart.
    double secondsElapsed() { return 0.0; }
};

// B held for the duration, as the workers read it.
struct HoldKey {
    // Ties a held key to a scope, so that a test which leaves early through an ASSERT does not
    // leave the key down for the tests after it. The destructor releases the key whatever it was
    // before, so two of these for one key should not be nested.
    int key;
    HoldKey(int key, bool held) : key(key) { screen_test_seam::setKeyHeld(key, held); }
    ~HoldKey() { screen_test_seam::setKeyHeld(key, false); }
};

// Runs the real workers and pipeline, records what reaches the window, and asks renderCapture for
// the same moment. The recorded time decides which capture to make, so the test does not assume
// which frame the pipeline presents in which cycle.
TEST(CaptureEqualsTheProgram, MultithreadedProgramThroughItsPipeline) {
    const struct {
        bool brute, overlay;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    const double first = programInfo(Program::gridMt).firstFrame;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.brute ? "--brute " : "") + (c.overlay ? "--overlay" : ""));
        WindowRecorder window;
        window.overlay = c.overlay;
        {
            // Declared first in this block so that it is destroyed last: B stays held until the
            // workers have been stopped and the contexts are gone. Released earlier, a worker
            // could render part of a frame by the cascade.
            const HoldKey brute('B', c.brute);
            RenderContext contexts[grid_mt::threadCount];
            for (RenderContext& context : contexts) ASSERT_TRUE(initContext(context));
            std::thread workers[grid_mt::threadCount];
            ASSERT_TRUE(startWorkers(contexts, workers));
            FramePipeline pipeline;
            presentCycles(pipeline, contexts, window);
            // Has to run before the block ends, because destroying a std::thread that is still
            // joinable terminates the process, and the workers use the contexts that are destroyed
            // with it.
            stopWorkers(contexts, workers);
        }
        // The first cycle shows the contexts as opened; rendered frames follow.
        ASSERT_EQ(window.pictures.size(), 4u);
        // Pictures 0 and 1 are passed over, which leaves two rendered frames to compare in each of
        // the four cases.
        for (std::size_t k = 2; k < window.pictures.size(); ++k) {
            SCOPED_TRACE(window.times[k]);
            // Turns the recorded time into a capture length. With a first frame of 668, a picture
            // taken at time 669 gives 2 frames, 668 and 669, and the capture keeps the last.
            const int frames = static_cast<int>(window.times[k] - first) + 1;
            Capture capture;
            ASSERT_TRUE(renderCapture(options(Program::gridMt, first, frames, c.brute, c.overlay), capture));
            EXPECT_TRUE(capture.pixels == window.pictures[k]) << "--frames " << frames;
            expectRendered(capture.pixels, c.brute && c.overlay);
        }
    }
}

// Checks starting times between whole frames, which the pipeline test above never reaches because
// it begins at the program's first frame.
TEST(CaptureEqualsTheProgram, MultithreadedProgramAtFractionalTimes) {
    Capture capture;
    ASSERT_TRUE(renderCapture(options(Program::gridMt, 668.5, 2, false, true), capture));
    RenderContext context;
    ASSERT_TRUE(initContext(context));
    // A capture of 2 frames from 668.5 ends at 669.5. The context is set straight to that time
    // without rendering 668.5 first, so equality also shows that a frame of this program follows
    // from its time alone.
    context.time = 669.5;
    renderFrame(context, false);
    std::vector<std::uint32_t> window(grid_mt::visibleWidth * grid_mt::visibleHeight);
    presentContext(context, true, window.data());
    EXPECT_TRUE(capture.pixels == window);

    // Counted as surface_grid counts, summed over both frames.
    GridCounters counters;
    // The same counters object is passed for both frames and read after each, so every render must
    // leave the figures of that frame only; the totals are built up here.
    long long rays = 0, evaluations = 0, levelRays = 0;
    for (double time : {668.5, 669.5}) {
        context.time = time;
        renderFrame(context, false, &counters);
        rays += counters.marchCount;
        evaluations += counters.fieldTests;
        levelRays += counters.levelMarchCount[2];
    }
    EXPECT_EQ(capture.rays, rays);
    EXPECT_EQ(capture.fieldEvaluations, evaluations);
    EXPECT_EQ(capture.levelRays[2], levelRays);
}

// ---- frames long after the start -------------------------------------------------------

// Frames N and N + 1 as a program that started at N shows them.
std::vector<std::uint32_t> framesFrom(Program program, double first, std::vector<std::uint32_t>& next) {
    // Returns frame N and hands frame N + 1 back through next. surface_grid_gray is started
    // directly at N on one renderer, because a capture would first replay every frame from 0,
    // which at 100000000 is out of the question for a test.
    if (program == Program::gridGray) {
        // It keeps shades from frame to frame, so both come from one renderer.
        GridRenderer gray;
        EXPECT_TRUE(initSurfaceGridGray(gray));
        std::vector<std::uint32_t> pixels(640 * 480);
        // Gives the second buffer its size; the render call writes through a bare pointer and does
        // not grow it.
        next = pixels;
        renderSurfaceGridGrayFrame(gray, static_cast<long long>(first), false, false, pixels.data());
        renderSurfaceGridGrayFrame(gray, static_cast<long long>(first) + 1, false, false, next.data());
        return pixels;
    }
    // The other programs' frames do not depend on the ones before, so two separate captures show
    // the same pair that a running program would.
    Capture a, b;
    EXPECT_TRUE(renderCapture(options(program, first, 1, false, false), a));
    EXPECT_TRUE(renderCapture(options(program, first + 1, 1, false, false), b));
    next = b.pixels;
    return a.pixels;
}

// Counts positions whose colours differ. Both pictures must have the same size, since the first
// one's length bounds the index into the second.
std::size_t changedPixels(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
    return changed;
}

// At frame 2^24 a float time no longer tells a frame from the next; 10^8 is some three
// days of surface_grid. Every program must still move by a frame's worth there.
TEST(LateFrames, StillMoveFromEachFrameToTheNext) {
    const struct {
        Program program;
        double frame;
    } cases[] = {
        {Program::grid, 16777216},  {Program::grid, 1e8},     {Program::brute, 1e8},
        {Program::gridGray, 1e8},   {Program::gridMt, 1e8},
    };
    for (const auto& c : cases) {
        const ProgramInfo& info = programInfo(c.program);
        SCOPED_TRACE(std::string(info.name) + " frame " + std::to_string(c.frame));
        std::vector<std::uint32_t> early, late;
        // framesFrom returns the first picture and fills `early` with the second. changedPixels
        // takes `early` by reference and reads it only after its arguments have been evaluated, so
        // it compares frame N with frame N + 1 and not with an empty vector.
        const std::size_t earlyChange = changedPixels(framesFrom(c.program, info.firstFrame, early), early);
        const std::size_t lateChange = changedPixels(framesFrom(c.program, c.frame, late), late);
        // As many pixels change as in the first frames, give or take the view: 0 in a float.
        EXPECT_GE(2 * lateChange, earlyChange) << lateChange << " of " << late.size() << " pixels changed, against "
                                               << earlyChange << " after the first frame";
    }
}

// surface_brute's field tests, which the tool reports, are those its marches make.
TEST(BruteFrameFieldTests, AreTheTestsOfEveryPixelsMarch) {
    // The view is fixed and only the time varies, so the two passes differ in the phase of the
    // field alone.
    const CameraView view = stillView();
    for (float time : {0.0f, 37.0f}) {
        SCOPED_TRACE(time);
        BruteRenderer brute;
        ASSERT_TRUE(initBruteRenderer(brute));
        // The scalar march is chosen because the depths below are compared for exact equality with
        // a march made here one ray at a time; the vector path may differ from it in the last
        // bits.
        brute.march = MarchPath::scalar;
        // Points into a buffer the renderer owns, so it is valid only while brute lives, and it
        // shows the latest frame rendered.
        const float* depth = brute.depthBuffer.get();
        std::vector<std::uint32_t> pixels(bruteWidth * bruteHeight);
        int fieldTests = -1;
        renderBruteFrame(brute, view, time, pixels.data(), &fieldTests);

        int evaluations = 0;
        // Carries a pointer to the counter, so copies of the field passed into the march all add
        // to the same number, and the total runs on across every pixel of the frame.
        const CountedField field{fieldPhase(time), &evaluations};
        for (int r = 0; r < bruteHeight; ++r)
            for (int c = 0; c < bruteWidth; ++c) {
                // Maps a pixel to the image plane, with column bruteWidth / 2 at zero and 60
                // pixels to one unit. At a width of 160, column 0 gives (0 - 80) / 60, about
                // -1.33. Rows are counted downwards, so the next line subtracts the row and the
                // top of the picture gets the positive value.
                const float u = static_cast<float>(c - bruteWidth / 2) * (1.0f / 60.0f);
                const float v = static_cast<float>(bruteHeight / 2 - r) * (1.0f / 60.0f);
                EXPECT_EQ(depth[r * bruteWidth + c], marchRayHalveOnHit(primaryRay(view.basis, u, v), view.eye, field));
            }
        EXPECT_EQ(fieldTests, evaluations);

        int vectorTests = -1;
        brute.march = MarchPath::vector;
        renderBruteFrame(brute, view, time, pixels.data(), &vectorTests);
        // Only a floor is set for the vector path, since its count need not equal the scalar one.
        // At 160 by 120 pixels the floor is 11 * 19200, or 211200 tests; a counter that missed
        // some of the lanes would fall below it.
        EXPECT_GT(vectorTests, 11 * bruteWidth * bruteHeight) << "every march tests the field at least 11 times";
    }
}

// ---- the command line, parsed --------------------------------------------------------

CommandLine parse(std::vector<const char*> arguments) {
    // Puts the tool's name where argv[0] belongs, so tables list only what a user types. The array
    // has no terminating null pointer, so the parser has to go by the count it is given.
    arguments.insert(arguments.begin(), "surface_capture");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// Every line here must be accepted, with each value landing in its own option. The table mixes the
// order of program and options, both ways of joining a value to its option, and the default output
// name, which follows the program.
TEST(ParseCommandLine, ValidLines) {
    // Several entries sit on the edge of what is refused elsewhere. Starting at 9007199254740991,
    // 2 frames end exactly on 9007199254740992 and pass, and one more would not. surface_grid_gray
    // replays 1000000 frames without being told it may, but needs --allow-long-replay for 1000001,
    // while surface_grid takes a later frame freely because it replays nothing.
    const struct {
        std::vector<const char*> arguments;
        Program program;
        double frame;
        int frames;
        bool brute, overlay;
        const char* out;
    } cases[] = {
        {{"surface_brute"}, Program::brute, 0, 1, false, false, "surface_brute.png"},
        {{"surface_grid"}, Program::grid, 600, 1, false, false, "surface_grid.png"},
        {{"surface_grid_mt"}, Program::gridMt, 668, 1, false, false, "surface_grid_mt.png"},
        {{"surface_grid_gray"}, Program::gridGray, 0, 1, false, false, "surface_grid_gray.png"},
        {{"surface_grid_mt", "--frame", "668.5", "--frames", "3", "--brute", "--overlay", "--out", "a.png"},
         Program::gridMt, 668.5, 3, true, true, "a.png"},
        {{"--overlay", "--frame=612", "surface_grid", "--out=b c.png", "--frames=2"}, Program::grid, 612, 2, false, true,
         "b c.png"},
        {{"surface_grid_gray", "--frame", "9"}, Program::gridGray, 9, 1, false, false, "surface_grid_gray.png"},
        {{"surface_grid_gray", "--frame", "1000000"}, Program::gridGray, 1000000, 1, false, false,
         "surface_grid_gray.png"},
        {{"surface_grid_gray", "--frame", "1000001", "--allow-long-replay"}, Program::gridGray, 1000001, 1, false,
         false, "surface_grid_gray.png"},
        {{"surface_grid", "--frame", "1000600"}, Program::grid, 1000600, 1, false, false, "surface_grid.png"},
        {{"surface_grid_mt", "--frame", "1e3"}, Program::gridMt, 1000, 1, false, false, "surface_grid_mt.png"},
        {{"surface_brute", "--frame", "2147483646", "--frames", "2"}, Program::brute, 2147483646, 2, false, false,
         "surface_brute.png"},
        {{"surface_brute", "--out", "dir.d/Shot.PNG"}, Program::brute, 0, 1, false, false, "dir.d/Shot.PNG"},
        {{"surface_brute", "--out", "picture"}, Program::brute, 0, 1, false, false, "picture"},
        {{"surface_grid", "--frame", "9007199254740991", "--frames", "2"}, Program::grid, 9007199254740991.0, 2, false,
         false, "surface_grid.png"},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const char* argument : c.arguments) text += std::string(argument) + " ";
        SCOPED_TRACE(text);
        const CommandLine line = parse(c.arguments);
        // Carries the parser's message in the failure, because a line refused by mistake leaves
        // options that are not worth comparing.
        ASSERT_EQ(line.outcome, OptionsOutcome::run) << line.text;
        EXPECT_EQ(line.options.program, c.program);
        EXPECT_EQ(line.options.frame, c.frame);
        EXPECT_EQ(line.options.frames, c.frames);
        EXPECT_EQ(line.options.brute, c.brute);
        EXPECT_EQ(line.options.overlay, c.overlay);
        EXPECT_EQ(line.options.out, c.out);
    }
}

// Without --size the picture takes the program's own size, 640x480 for the grid program and
// 160x120 for surface_brute, and without --threads the tool's default applies. 256 threads is the
// largest number accepted.
TEST(ParseCommandLine, SizeAndThreads) {
    const struct {
        std::vector<const char*> arguments;
        PictureSize size;
        int threads;
    } cases[] = {
        {{"surface_grid"}, {640, 480}, defaultCaptureThreads()},
        {{"surface_brute"}, {160, 120}, defaultCaptureThreads()},
        {{"surface_grid", "--size", "1920x1080", "--threads", "3"}, {1920, 1080}, 3},
        {{"surface_grid_mt", "--size=64x48", "--threads=1"}, {64, 48}, 1},
        {{"--threads", "256", "surface_grid_gray", "--size", "7680x4320"}, {7680, 4320}, 256},
        {{"surface_brute", "--size", "1280x720"}, {1280, 720}, defaultCaptureThreads()},
    };
    // The default depends on the machine, so nothing is asserted beyond its being a usable count.
    EXPECT_GE(defaultCaptureThreads(), 1);
    for (const auto& c : cases) {
        std::string text;
        for (const char* argument : c.arguments) text += std::string(argument) + " ";
        SCOPED_TRACE(text);
        const CommandLine line = parse(c.arguments);
        ASSERT_EQ(line.outcome, OptionsOutcome::run) << line.text;
        EXPECT_EQ(line.options.size.width, c.size.width);
        EXPECT_EQ(line.options.size.height, c.size.height);
        EXPECT_EQ(line.options.threads, c.threads);
    }
}

// Help must win over other mistakes on the line: here it stands beside a frame that comes before
// surface_grid's first one and beside a program that does not exist.
TEST(ParseCommandLine, HelpWinsWherePlaced) {
    EXPECT_EQ(parse({"--help"}).outcome, OptionsOutcome::help);
    EXPECT_EQ(parse({"surface_grid", "--frame", "3", "-h"}).outcome, OptionsOutcome::help);
    EXPECT_EQ(parse({"nonsense", "--help"}).outcome, OptionsOutcome::help);
    EXPECT_NE(usageText().find("Usage: surface_capture [OPTIONS] PROGRAM\n"), std::string::npos);
}

// ---- the summary line ----------------------------------------------------------------

TEST(CaptureSummary, NamesFramesRaysEvaluationsTimeAndFile) {
    Capture byLevel;
    byLevel.rays = 15586;
    byLevel.raysByLevel = true;
    byLevel.levelRays[8] = 4800;
    byLevel.levelRays[4] = 2022;
    byLevel.levelRays[2] = 3092;
    byLevel.levelRays[1] = 5672;
    byLevel.fieldEvaluations = 195614;
    byLevel.secondsPerFrame = 0.006214;
    // Copied after the figures are filled in, so the two differ only in the flag. The level counts
    // are still there, and the expected lines show that they are not printed once the flag is off.
    Capture unlevelled = byLevel;
    unlevelled.raysByLevel = false;

    CaptureOptions grid = options(Program::grid, 600, 1, false, false);
    grid.out = "surface_grid.png";
    // Three frames from 668.5 end at 670.5, so both ends of the range have to be printed with
    // their fraction.
    CaptureOptions mt = options(Program::gridMt, 668.5, 3, false, false);
    mt.out = "dir/mt.png";
    CaptureOptions gray = options(Program::gridGray, 5, 2, false, false);
    gray.out = "g.png";
    CaptureOptions brute = options(Program::brute, 0, 1, false, false);
    brute.out = "b.png";
    CaptureOptions large = grid;
    large.size = {1920, 1080};
    large.threads = 8;
    // States surface_brute's own size explicitly. The expected line is the same as without it: a
    // size is named only where it differs from the program's.
    CaptureOptions ownSize = brute;
    ownSize.size = {160, 120};
    const struct {
        // References, so that every row can share the few objects above; those have to outlive the
        // table, which they do as locals of the same test.
        const CaptureOptions& options;
        const Capture& capture;
        const char* line;
    } cases[] = {
        {grid, byLevel,
         "surface_grid: 1 frame (600), 15586 rays (8: 4800, 4: 2022, 2: 3092, 1: 5672), 195614 field evaluations, "
         "6.21 ms/frame -> surface_grid.png"},
        {mt, byLevel,
         "surface_grid_mt: 3 frames (668.5 to 670.5), 15586 rays (8: 4800, 4: 2022, 2: 3092, 1: 5672), 195614 field "
         "evaluations, 6.21 ms/frame -> dir/mt.png"},
        {gray, unlevelled,
         "surface_grid_gray: 2 frames (5 to 6, after replaying 0 to 4), 15586 rays (not counted per level), 195614 "
         "field evaluations, 6.21 ms/frame -> g.png"},
        {brute, unlevelled,
         "surface_brute: 1 frame (0), 15586 rays (every pixel, no levels), 195614 field evaluations, 6.21 ms/frame "
         "-> b.png"},
        {large, byLevel,
         "surface_grid at 1920x1080: 1 frame (600), 15586 rays (8: 4800, 4: 2022, 2: 3092, 1: 5672), 195614 field "
         "evaluations, 6.21 ms/frame -> surface_grid.png"},
        {ownSize, unlevelled,
         "surface_brute: 1 frame (0), 15586 rays (every pixel, no levels), 195614 field evaluations, 6.21 ms/frame "
         "-> b.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(captureSummary(c.options, c.capture), c.line);
}

// ---- PNG files -----------------------------------------------------------------------

// A directory of its own for each test, removed with it.
struct ScratchDirectory {
    // Layout: `path` holds the captured stdout and stderr, and `path`/work is where the tool runs.
    // Keeping the streams one level up lets a test compare the working directory's listing
    // exactly, without its own files appearing in it.
    fs::path path;
    // The name joins suite, test and process id, so tests running side by side do not meet. Within
    // one test the name is the same each time, so only one of these may be alive at once; the
    // loops make theirs inside the body, which removes one before the next is made.
    ScratchDirectory() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::path(::testing::TempDir()) /
               (std::string("capture_test.") + test->test_suite_name() + "." + test->name() + "." +
                std::to_string(getpid()));
        // Clears what a process with the same id may have left behind after ending without its
        // destructors; a stale file would otherwise show up in the exact listings.
        fs::remove_all(path);
        fs::create_directories(path / "work");
    }
    ~ScratchDirectory() { fs::remove_all(path); }
    fs::path work() const { return path / "work"; }
};

// Lists one level only and includes directories as well as files. Being a set, the result does not
// depend on the order in which the file system returns its entries.
std::set<std::string> filesIn(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

// Each name with its kind (link, device, FIFO, file), links not followed.
std::map<std::string, fs::file_type> entriesIn(const fs::path& directory) {
    std::map<std::string, fs::file_type> entries;
    for (const auto& entry : fs::directory_iterator(directory))
        entries[entry.path().filename().string()] = entry.symlink_status().type();
    return entries;
}

struct DecodedPng {
    spng_ihdr header{};
    std::vector<unsigned char> rgb;  // 8-bit R, G, B per pixel
};

// Decodes from memory to 8-bit RGB. Each step runs only if the one before succeeded, so a failure
// anywhere makes ok false and the buffer is sized only from a length the library has reported.
bool decodePng(const std::string& bytes, DecodedPng& decoded) {
    spng_ctx* context = spng_ctx_new(0);
    std::size_t size = 0;
    bool ok = context && !bytes.empty() && spng_set_png_buffer(context, bytes.data(), bytes.size()) == 0 &&
              spng_get_ihdr(context, &decoded.header) == 0 &&
              spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0;
    if (ok) {
        decoded.rgb.resize(size);
        ok = spng_decode_image(context, decoded.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    }
    // Reached on success and failure alike, because errors only clear ok and never return early;
    // that keeps the context from leaking on damaged input.
    spng_ctx_free(context);
    return ok;
}

// A file that cannot be opened reads as an empty string, and callers use that: decodePng refuses
// empty input, and a stream that was sent elsewhere compares equal to nothing. On a FIFO the call
// waits until the writers have closed it.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool decodePng(const fs::path& path, DecodedPng& decoded) { return decodePng(readFile(path), decoded); }

// Channels that differ in every pixel and from each other, so a swap or shift shows.
std::uint32_t testColour(int x, int y) {
    // At x = 1, y = 2 red is 37 + 5 = 42, green is 102 + 9 = 111, and blue is 11 + 46 + 200 = 257,
    // which the mask brings to 1, so the colour is 0x2A6F01. Red follows the column and green the
    // row, so swapped axes show as well.
    const auto r = static_cast<std::uint32_t>(x * 37 + 5) & 0xFF;
    const auto g = static_cast<std::uint32_t>(y * 51 + 9) & 0xFF;
    const auto b = static_cast<std::uint32_t>(x * 11 + y * 23 + 200) & 0xFF;
    return r << 16 | g << 8 | b;
}

// Writes known colours, decodes the file with the PNG library and compares channel by channel. A
// width of 7 and a single pixel would show a row length that is padded or rounded.
TEST(PngFile, ReadsBackWithItsSizeAndEveryChannel) {
    const ScratchDirectory scratch;
    const struct {
        int width, height;
    } sizes[] = {{7, 5}, {1, 1}, {160, 120}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<std::uint32_t> pixels;
        // The top byte is set on purpose: the writer must drop it, and the expected colour below
        // is made without it, so its red is simply the value shifted down by 16.
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) pixels.push_back(testColour(x, y) | 0xAB000000u);
        const fs::path file = scratch.work() / "picture.png";
        std::string error;
        ASSERT_TRUE(writePng(file.string(), pixels.data(), size.width, size.height, error)) << error;

        DecodedPng png;
        ASSERT_TRUE(decodePng(file, png));
        EXPECT_EQ(png.header.width, static_cast<std::uint32_t>(size.width));
        EXPECT_EQ(png.header.height, static_cast<std::uint32_t>(size.height));
        EXPECT_EQ(png.header.bit_depth, 8);
        EXPECT_EQ(png.header.color_type, SPNG_COLOR_TYPE_TRUECOLOR) << "RGB, no alpha from the unused top byte";
        ASSERT_EQ(png.rgb.size(), pixels.size() * 3);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                // Three bytes for each pixel, rows from the top. The index is computed from x and
                // y again rather than counted up, so the comparison does not depend on how the
                // loops are written.
                const std::size_t i = 3 * static_cast<std::size_t>(y * size.width + x);
                const std::uint32_t expected = testColour(x, y);
                ASSERT_EQ(png.rgb[i], expected >> 16) << x << "," << y;
                ASSERT_EQ(png.rgb[i + 1], (expected >> 8) & 0xFF) << x << "," << y;
                ASSERT_EQ(png.rgb[i + 2], expected & 0xFF) << x << "," << y;
            }
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"picture.png"}) << "rewritten in place, nothing else";
    }
}

// Each failure is tried twice, through checkWritable, which the tool can ask before rendering, and
// through writePng itself. The first must give the exact reason; for the second only the beginning
// of the message is fixed.
TEST(PngFile, FailuresLeaveEverythingAsItWas) {
    const ScratchDirectory scratch;
    const fs::path directory = scratch.work() / "a directory";
    fs::create_directory(directory);
    const std::uint32_t pixel = 0x123456;
    const struct {
        fs::path path;
        const char* reason;
    } cases[] = {
        {scratch.work() / "missing" / "x.png", "No such file or directory"},
        {directory, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        std::string error;
        EXPECT_FALSE(checkWritable(c.path.string(), error));
        EXPECT_EQ(error, "cannot write '" + c.path.string() + "': " + c.reason);
        // Emptied so that the check after writePng cannot be met by the message checkWritable
        // left.
        error.clear();
        EXPECT_FALSE(writePng(c.path.string(), &pixel, 1, 1, error));
        // rfind with position 0 can match only at the very start, so it asks whether the message
        // begins with this text.
        EXPECT_EQ(error.rfind("cannot write '" + c.path.string() + "': ", 0), 0u) << error;
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"a directory"});
        EXPECT_TRUE(fs::is_empty(directory));
    }
    std::string error;
    // Covers the successful probe: it has to find out whether a file could be created there
    // without leaving one behind.
    EXPECT_TRUE(checkWritable((scratch.work() / "new.png").string(), error)) << error;
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"a directory"}) << "the probe leaves nothing";
}

// ---- the tool, run as a user runs it --------------------------------------------------

std::string shellQuoted(const std::string& text) {
    // Inside single quotes the shell takes every character literally except the quote itself, so
    // that one closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'. Control characters and spaces in the test arguments therefore reach the tool
    // unchanged.
    std::string quoted = "'";
    for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

struct ToolRun {
    // Stays -1 when the command did not end by exiting, so no expected exit status can match it by
    // accident.
    int status = -1;
    std::string out, err;
};

// Runs a built tool (the capture tool unless named) in `scratch.work()`, its output kept
// beside that directory unless `stdoutRedirection` (">/dev/full", ">&-") sends standard
// output elsewhere. A tool that waits for ever (on a FIFO nobody reads) is ended after a
// minute.
ToolRun runTool(const ScratchDirectory& scratch, const std::vector<std::string>& arguments,
                const std::string& stdoutRedirection = "", const char* binary = SURFACE_CAPTURE_BINARY) {
    // Appended piece by piece: GCC 12 warns falsely on "literal" + std::string temporaries.
    std::string command = "cd ";
    command += shellQuoted(scratch.work().string());
    // The && keeps the tool from running in some other directory when the change fails. timeout
    // gives status 124 when it has to end the tool, a value none of the expected statuses uses, so
    // a hang shows as a wrong status.
    command += " && timeout 60 ";
    command += shellQuoted(binary);
    for (const std::string& argument : arguments) command.append(" ").append(shellQuoted(argument));
    if (stdoutRedirection.empty())
        command.append(" >").append(shellQuoted((scratch.path / "stdout").string()));
    else
        command.append(" ").append(stdoutRedirection);
    command.append(" 2>").append(shellQuoted((scratch.path / "stderr").string()));
    const int status = std::system(command.c_str());
    ToolRun run;
    // system returns a wait status rather than an exit code, so it has to be unpacked, and only
    // when the shell exited normally.
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    // With standard output redirected no such file is made, and in a fresh scratch directory
    // run.out is then empty; tests of failed writes compare it with the empty string.
    run.out = readFile(scratch.path / "stdout");
    run.err = readFile(scratch.path / "stderr");
    return run;
}

// The vector marches are the default and --scalar switches away from them; it can be combined with
// --brute, which chooses what is marched and not how.
TEST(ParseCommandLine, ScalarPicksTheReferenceMarches) {
    EXPECT_EQ(parse({"surface_grid"}).options.path, MarchPath::vector);
    const CommandLine line = parse({"surface_grid_mt", "--scalar", "--brute"});
    ASSERT_EQ(line.outcome, OptionsOutcome::run);
    EXPECT_EQ(line.options.path, MarchPath::scalar);
    EXPECT_TRUE(line.options.brute);
}

// Renders one frame of every program by both paths. The options object is changed between the two
// captures, so everything but the path is the same.
TEST(RenderCapture, ScalarAndVectorPathsShowTheSameFrame) {
    for (Program program : {Program::brute, Program::grid, Program::gridMt, Program::gridGray}) {
        SCOPED_TRACE(programInfo(program).name);
        CaptureOptions o = options(program, programInfo(program).firstFrame + 3, 1, false, false);
        Capture vector, scalar;
        ASSERT_TRUE(renderCapture(o, vector));
        o.path = MarchPath::scalar;
        ASSERT_TRUE(renderCapture(o, scalar));
        ASSERT_EQ(vector.pixels.size(), scalar.pixels.size());
        std::size_t same = 0;
        for (std::size_t i = 0; i < vector.pixels.size(); ++i) same += vector.pixels[i] == scalar.pixels[i];
        // The paths differ only in the last bits of a sine, which moves a rare depth by
        // less than the march's last step.
        EXPECT_GE(same, vector.pixels.size() * 999 / 1000);
        EXPECT_NEAR(static_cast<double>(scalar.rays), static_cast<double>(vector.rays), vector.rays * 0.001);
        // By now o asks for the scalar path, so this checks that the summary says so.
        EXPECT_NE(captureSummary(o, scalar).find("(scalar)"), std::string::npos);
    }
}

// Shared by the tables for both tools, so the wording is kept in one place and the tools are held
// to the same text.
std::string thresholdsMessage(const std::string& typed) {
    return "--thresholds wants A,B,C: three whole numbers from -1 to 255, not '" + typed + "'";
}

std::string patternMessage(const std::string& out) {
    return "--out '" + out +
           "' is neither a file name without % nor a sequence with exactly one %d, %0Nd, %f or %0Nf (N from 1 to 10) in "
           "its file "
           "name";
}

// Runs each wrong line through the real binary and asks for one exact line on standard error,
// nothing on standard output and an untouched directory. Status 2 stands for a line that cannot be
// accepted as typed, status 1 for a file that cannot be written.
TEST(CommandLineTool, BadUseIsOneLineAndAnExitStatusAndNoFile) {
    // Some values look arbitrary but sit on an edge. 4294967297 is 2^32 + 1, which would become 1
    // if cut to 32 bits. 8192x8192 respects the limit on each side but has 67108864 pixels, twice
    // the limit on the area. 9007199254740993 cannot be held in a double, so the message has to
    // repeat what was typed.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "PROGRAM is required"},
        // An unknown option is what went wrong first, whatever else is missing.
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--thread", "4"}, 2, "unknown option '--thread'; did you mean '--threads'?"},
        {{"surface_grid", "--thread", "4"}, 2, "unknown option '--thread'; did you mean '--threads'?"},
        {{"surface_grid", "--comprae"}, 2, "unknown option '--comprae'; did you mean '--compare'?"},
        {{"surface_grid", "--errormap", "e.png"}, 2, "unknown option '--errormap'; did you mean '--error-map'?"},
        {{"surface_paint"}, 2,
         "unknown program 'surface_paint'; the programs are surface_brute, surface_grid, surface_grid_mt and "
         "surface_grid_gray"},
        {{"surface_grid", "--fast"}, 2, "unknown option '--fast'"},
        {{"surface_grid", "-f"}, 2, "unknown option '-f'"},
        {{"surface_grid", "surface_brute"}, 2, "unexpected argument 'surface_brute'"},
        {{"surface_grid", "--frame"}, 2, "--frame needs a value"},
        {{"surface_grid", "--frames", "--brute"}, 2, "--frames needs a value, not the option '--brute'"},
        {{"surface_grid", "--out"}, 2, "--out needs a value"},
        {{"surface_grid", "--out="}, 2, "--out needs a value"},
        {{"surface_grid", "--out", ""}, 2, "--out wants a file name"},
        {{"surface_grid", "--brute=yes"}, 2, "--brute takes no value"},
        {{"surface_grid", "--scalar=1"}, 2, "--scalar takes no value"},
        {{"surface_grid", "--frame", "12x"}, 2, "--frame of surface_grid wants a whole number in decimal digits, as 700, not '12x'"},
        {{"surface_grid_mt", "--frame", "nan"}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not 'nan'"},
        {{"surface_grid_mt", "--frame", "0x2a0"}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not '0x2a0'"},
        {{"surface_grid", "--frame", ""}, 2, "--frame of surface_grid wants a whole number in decimal digits, as 700, not ''"},
        {{"surface_grid", "--frame", "600.5"}, 2,
         "--frame of surface_grid wants a whole number in decimal digits, as 700, not '600.5'"},
        {{"surface_grid", "--frame", "1e3"}, 2,
         "--frame of surface_grid wants a whole number in decimal digits, as 700, not '1e3'"},
        {{"surface_brute", "--frame", "+5"}, 2,
         "--frame of surface_brute wants a whole number in decimal digits, as 100, not '+5'"},
        // A replay of 2^53 frames would outlast the machine.
        {{"surface_grid_gray", "--frame", "9007199254740992"}, 2,
         "--frame 9007199254740992 of surface_grid_gray replays 9007199254740992 frames first, more than the 1000000 "
         "(about an hour) a run replays unless given --allow-long-replay"},
        {{"surface_grid_gray", "--frame", "1000001", "--compare"}, 2,
         "--frame 1000001 of surface_grid_gray replays 1000001 frames first, more than the 1000000 (about an hour) a "
         "run replays unless given --allow-long-replay"},
        {{"surface_grid_gray", "--allow-long-replay=1"}, 2, "--allow-long-replay takes no value"},
        {{"surface_brute", "--frame", "-3"}, 2, "--frame must not be negative, got -3"},
        {{"surface_grid_mt", "--frame=-0.5"}, 2, "--frame must not be negative, got -0.5"},
        {{"surface_grid", "--frame", "10"}, 2, "surface_grid's first frame is 600; --frame 10 comes before it"},
        {{"surface_grid_mt", "--frame", "667.5"}, 2,
         "surface_grid_mt's first frame is 668; --frame 667.5 comes before it"},
        {{"surface_grid", "--frames", "0"}, 2, "--frames wants a whole number from 1 to 2147483647, not '0'"},
        {{"surface_grid", "--frames", "-2"}, 2, "--frames wants a whole number from 1 to 2147483647, not '-2'"},
        {{"surface_grid", "--frames", "1.5"}, 2, "--frames wants a whole number from 1 to 2147483647, not '1.5'"},
        {{"surface_grid", "--frames", "4294967297"}, 2,
         "--frames wants a whole number from 1 to 2147483647, not '4294967297'"},
        {{"surface_grid", "--out", "out.jpg"}, 2, "--out writes PNG files only, and 'out.jpg' ends in .jpg"},
        {{"surface_grid", "--out", "a.png.Gif"}, 2, "--out writes PNG files only, and 'a.png.Gif' ends in .Gif"},
        {{"surface_brute", "--frame", "9007199254740992", "--frames", "2"}, 2,
         "--frame 9007199254740992 with --frames 2 goes past frame 9007199254740992"},
        {{"surface_grid", "--frame", "9007199254740993"}, 2,
         "--frame 9007199254740993 with --frames 1 goes past frame 9007199254740992"},
        {{"surface_grid_mt", "--frame", "9007199254740991.5", "--frames", "2"}, 2,
         "--frame 9007199254740991.5 with --frames 2 goes past frame 9007199254740992"},
        {{"surface_grid", "--threads", "0"}, 2, "--threads wants a whole number from 1 to 256, not '0'"},
        {{"surface_grid", "--threads", "x"}, 2, "--threads wants a whole number from 1 to 256, not 'x'"},
        {{"surface_grid", "--threads", "257"}, 2, "--threads wants a whole number from 1 to 256, not '257'"},
        {{"surface_grid", "--threads", "+4"}, 2, "--threads wants a whole number from 1 to 256, not '+4'"},
        {{"surface_grid", "--threads"}, 2, "--threads needs a value"},
        {{"surface_grid", "--threads", "--brute"}, 2, "--threads needs a value, not the option '--brute'"},
        {{"surface_grid", "--size", "7x5"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '7x5'"},
        {{"surface_brute", "--size", "100000x100000"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '100000x100000'"},
        {{"surface_grid_mt", "--size=8192x8192"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '8192x8192'"},
        {{"surface_grid_gray", "--size", "1920*1080"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '1920*1080'"},
        {{"surface_grid", "--size"}, 2, "--size needs a value"},
        {{"surface_brute", "--out", "missing/x.png"}, 1, "cannot write 'missing/x.png': No such file or directory"},
        {{"surface_brute", "--out", "."}, 1, "cannot write '.': Is a directory"},
        // Measuring the cascade.
        {{"surface_grid", "--thresholds", "25,65"}, 2, thresholdsMessage("25,65")},
        {{"surface_grid", "--thresholds=25,65,120,4"}, 2, thresholdsMessage("25,65,120,4")},
        {{"surface_grid_mt", "--thresholds", "25,-2,90"}, 2, thresholdsMessage("25,-2,90")},
        {{"surface_grid_gray", "--thresholds", "30,60,256"}, 2, thresholdsMessage("30,60,256")},
        {{"surface_grid", "--thresholds", "a,b,c"}, 2, thresholdsMessage("a,b,c")},
        {{"surface_grid", "--thresholds", "1,,3"}, 2, thresholdsMessage("1,,3")},
        {{"surface_grid", "--thresholds", "2.5,3,4"}, 2, thresholdsMessage("2.5,3,4")},
        {{"surface_grid", "--thresholds", " 1,2,3"}, 2, thresholdsMessage(" 1,2,3")},
        {{"surface_grid", "--thresholds"}, 2, "--thresholds needs a value"},
        {{"surface_brute", "--thresholds", "1,2,3"}, 2,
         "--thresholds sets a grid program's cascade, and surface_brute has none"},
        {{"surface_grid", "--brute", "--thresholds", "1,2,3"}, 2,
         "--thresholds sets the cascade, which --brute replaces by brute force"},
        {{"surface_brute", "--compare"}, 2,
         "--compare measures a grid program's cascade against brute force, and surface_brute has none"},
        {{"surface_grid_gray", "--compare", "--brute"}, 2,
         "--compare measures the cascade against brute force, which --brute renders instead"},
        {{"surface_grid", "--compare=1"}, 2, "--compare takes no value"},
        {{"surface_grid", "--error-map", "e.png"}, 2, "--error-map shows the error --compare measures; add --compare"},
        {{"surface_grid", "--compare", "--error-map-kind", "ssim"}, 2,
         "--error-map-kind chooses what --error-map shows; add --error-map"},
        {{"surface_grid", "--compare", "--error-map", "e.png", "--error-map-kind", "mae"}, 2,
         "--error-map-kind wants shade or ssim, not 'mae'"},
        {{"surface_grid", "--compare", "--error-map", "e.png", "--error-map-kind"}, 2, "--error-map-kind needs a value"},
        {{"surface_grid", "--compare", "--error-map"}, 2, "--error-map needs a value"},
        {{"surface_grid", "--compare", "--error-map", ""}, 2, "--error-map wants a file name"},
        {{"surface_grid", "--compare", "--error-map", "e.tiff"}, 2,
         "--error-map writes PNG files only, and 'e.tiff' ends in .tiff"},
        {{"surface_grid", "--compare", "--error-map", "./surface_grid.png"}, 2,
         "--error-map and --out both name 'surface_grid.png'"},
        {{"surface_grid", "--csv", ""}, 2, "--csv wants a file name"},
        {{"surface_grid", "--csv", "--frames", "3"}, 2, "--csv needs a value, not the option '--frames'"},
        {{"surface_grid", "--out", "a.png", "--csv", "a.png"}, 2, "--csv and --out both name 'a.png'"},
        {{"surface_grid_mt", "--compare", "--error-map", "e.png", "--csv", "e.png"}, 2,
         "--csv and --error-map both name 'e.png'"},
        {{"surface_grid", "--out", "f_%d_%d.png"}, 2, patternMessage("f_%d_%d.png")},
        {{"surface_grid", "--out", "f_%5d.png"}, 2, patternMessage("f_%5d.png")},
        {{"surface_grid", "--out", "f_%s.png"}, 2, patternMessage("f_%s.png")},
        {{"surface_grid", "--out", "f_%.png"}, 2, patternMessage("f_%.png")},
        {{"surface_grid", "--out", "f_100%"}, 2, patternMessage("f_100%")},
        {{"surface_grid", "--out", "f_%%d.png"}, 2, patternMessage("f_%%d.png")},
        {{"surface_grid", "--out", "f_%011d.png"}, 2, patternMessage("f_%011d.png")},
        {{"surface_grid", "--out", "f_%00d.png"}, 2, patternMessage("f_%00d.png")},
        {{"surface_grid", "--out", "f_%0d.png"}, 2, patternMessage("f_%0d.png")},
        {{"surface_grid", "--out", "%d/f.png", "--frames", "2"}, 2, patternMessage("%d/f.png")},
        {{"surface_grid", "--out", "f_%04d.jpg"}, 2, "--out writes PNG files only, and 'f_%04d.jpg' ends in .jpg"},
        {{"surface_grid", "--out", "missing/f_%04d.png", "--frames", "2"}, 1,
         "cannot write 'missing/f_0000.png': No such file or directory"},
        {{"surface_grid", "--compare", "--error-map", "missing/e.png"}, 1,
         "cannot write 'missing/e.png': No such file or directory"},
        {{"surface_grid", "--csv", "missing/r.csv"}, 1, "cannot write 'missing/r.csv': No such file or directory"},
        {{"surface_grid", "--csv", "."}, 1, "cannot write '.': Is a directory"},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const std::string& argument : c.arguments) text += argument + " ";
        SCOPED_TRACE(text);
        // A new directory for each case, so that a file left by one cannot be blamed on the next.
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments);
        EXPECT_EQ(run.status, c.status);
        // Equality with the whole text, the closing newline included, also rules out a second line
        // such as a usage hint.
        EXPECT_EQ(run.err, "surface_capture: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(scratch.work())) << "no file, partial or whole";
    }
}

// The expected text comes from the same library functions the tool is built on, so the test is
// about the way out: standard output, status 0, and no rendering although a program is named on
// the line.
TEST(CommandLineTool, HelpAndVersionPrintTheirTextAndNothingElse) {
    const struct {
        const char* argument;
        std::string text;
    } cases[] = {{"--help", usageText()}, {"--version", versionText("surface_capture")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, {"surface_grid", c.argument});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.text);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::is_empty(scratch.work()));
    }
}

// Ties the binary to the library: the same options are rendered here, and the file's pixels and
// the printed counts must equal them. That lets the exact checks of renderCapture stand for the
// tool as well.
TEST(CommandLineTool, WritesTheCapturedPictureAndOneLine) {
    const struct {
        std::vector<std::string> arguments;
        CaptureOptions options;
        const char* file;
    } cases[] = {
        {{"surface_brute", "--frames", "2"}, options(Program::brute, 0, 2, false, false), "surface_brute.png"},
        {{"surface_grid", "--frame", "601", "--overlay", "--out", "pic.png"}, options(Program::grid, 601, 1, false, true),
         "pic.png"},
        {{"surface_grid_gray", "--frame=2", "--brute"}, options(Program::gridGray, 2, 1, true, false),
         "surface_grid_gray.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{c.file});

        Capture expected;
        ASSERT_TRUE(renderCapture(c.options, expected));
        // The table's options carry no output name, since the tool works out the name itself; it
        // is added to a copy because the summary prints it.
        CaptureOptions named = c.options;
        named.out = c.file;
        // Everything but the time, which differs from run to run.
        const std::string summary = captureSummary(named, expected);
        // The time comes after the last comma, so the comparison ends just behind it and covers
        // program, frames, rays and evaluations. The rest of the line is checked on its own below,
        // from the unit onwards.
        const std::size_t timeAt = summary.rfind(", ") + 2;
        EXPECT_EQ(run.out.substr(0, timeAt), summary.substr(0, timeAt));
        EXPECT_TRUE(run.out.ends_with(std::string(" ms/frame -> ") + c.file + "\n")) << run.out;

        DecodedPng png;
        ASSERT_TRUE(decodePng(scratch.work() / c.file, png));
        EXPECT_EQ(static_cast<int>(png.header.width), expected.width);
        EXPECT_EQ(static_cast<int>(png.header.height), expected.height);
        ASSERT_EQ(png.rgb.size(), expected.pixels.size() * 3);
        // Mismatches are counted and checked once, so a wrong picture gives one failure with a
        // number instead of one for each pixel.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
            const std::uint32_t p = expected.pixels[i];
            if (png.rgb[3 * i] != (p >> 16 & 0xFF) || png.rgb[3 * i + 1] != (p >> 8 & 0xFF) ||
                png.rgb[3 * i + 2] != (p & 0xFF))
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// The picture and the counts do not depend on the threads; only the time may.
TEST(CommandLineTool, TheSamePictureForEveryThreadCount) {
    // Sizes such as 1288x728 and 328x200 are multiples of 8 but split unevenly over 3 or 8
    // threads, and the sequences have fewer or more frames than threads. The last line keeps every
    // default.
    const std::vector<std::vector<std::string>> lines = {
        {"surface_grid", "--frame", "650", "--size", "1288x728", "--overlay"},
        {"surface_grid", "--brute", "--size", "328x200"},
        {"surface_grid_gray", "--frame", "6", "--size", "1288x728"},
        {"surface_grid_mt", "--frame", "700.5", "--frames", "2", "--size", "1288x728"},
        {"surface_brute", "--frame", "20", "--size", "648x488"},
        {"surface_brute", "--frame", "3", "--frames", "7", "--size", "328x248"},
        {"surface_grid"},
    };
    for (const std::vector<std::string>& line : lines) {
        std::string text;
        for (const std::string& argument : line) text += argument + " ";
        SCOPED_TRACE(text);
        std::string firstPicture, firstCounts;
        for (const char* threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(std::string("--threads ") + threads);
            const ScratchDirectory scratch;
            std::vector<std::string> arguments = line;
            arguments.insert(arguments.end(), {"--threads", threads, "--out", "p.png"});
            const ToolRun run = runTool(scratch, arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string picture = readFile(scratch.work() / "p.png");
            // Cuts the printed line before its last comma, which leaves out the time and the file
            // name and keeps the counts.
            const std::string counts = run.out.substr(0, run.out.rfind(", "));
            ASSERT_FALSE(picture.empty());
            // An empty string marks the first pass, the one on a single thread, whose results
            // become the reference. The check above that the picture is not empty is needed for
            // this: otherwise a run that wrote nothing would be taken for the first one again.
            if (firstPicture.empty()) {
                firstPicture = picture;
                firstCounts = counts;
                continue;
            }
            EXPECT_TRUE(picture == firstPicture) << "the PNG differs from the one of --threads 1";
            EXPECT_EQ(counts, firstCounts);
        }
    }
}

// ---- progress of a long capture ----------------------------------------------------------

TEST(CaptureProgress, LineGivesTheShareDoneAndTheTimeLeft) {
    // Two rows sit on either side of a minute. 29.6 * 2 is 59.2 and prints as 59 s; 29.8 * 2 is
    // 59.6, which rounds to 60 and has to become 1 min 00 s, so rounding comes before the choice
    // of units. From an hour on the seconds are dropped: 2 * 9999 is 19998 s, or 5 h 33 min.
    const struct {
        long long done, total;
        double elapsed;
        const char* line;
    } cases[] = {
        {4200, 10000, 12.6, "42% of 10000 frames, about 17 s left"},
        {1, 100, 0.5, "1% of 100 frames, about 50 s left"},
        {999, 1000, 999, "99% of 1000 frames, about 1 s left"},
        {1000, 1000, 5, "100% of 1000 frames, about 0 s left"},
        {1, 3, 29.6, "33% of 3 frames, about 59 s left"},
        {1, 3, 29.8, "33% of 3 frames, about 1 min 00 s left"},
        {100, 100000, 3, "0% of 100000 frames, about 49 min 57 s left"},
        {10, 100000, 2, "0% of 100000 frames, about 5 h 33 min left"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(progressLine(c.done, c.total, c.elapsed).text, c.line);
    }
}

// Flushing and rewinding are needed between writing to a stream and reading from it. Reading on to
// the end leaves the position there, so later progress output is appended and a second call
// returns everything from the start.
std::string readBack(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

// Feeds made-up times to the progress display and compares every byte written, so no real waiting
// is involved. A temporary file takes the terminal's place.
TEST(CaptureProgress, QuietForASecondThenOneLineRewrittenInPlaceThenCleared) {
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    CaptureProgress progress;
    progress.terminal = terminal;
    showProgress(progress, 1, 10000, 0.4);
    showProgress(progress, 2, 10000, 0.99);
    EXPECT_EQ(readBack(terminal), "") << "nothing within the first second";
    showProgress(progress, 3, 10000, 1.0);
    showProgress(progress, 4, 10000, 1.1);  // too soon after the last
    // Comes 0.3 seconds after the last line shown and is drawn, while the call at 1.1 comes after
    // 0.1 and is not. The share done plays no part in that decision.
    showProgress(progress, 9000, 10000, 1.3);
    clearProgress(progress);
    // The second call has nothing left to clear and must write nothing; the expected text holds
    // only one blanked line.
    clearProgress(progress);

    const std::string first = progressLine(3, 10000, 1.0).text;
    const std::string last = progressLine(9000, 10000, 1.3).text;
    // Makes sure the test covers the padding: 3 of 10000 frames in one second leaves about 55
    // minutes, a longer text than the 0 s at 9000 frames. With lines of equal length a missing pad
    // would go unnoticed.
    ASSERT_GT(first.size(), last.size());
    // Each line starts by returning the cursor. The shorter second line is filled with spaces up
    // to the first one's length to wipe its tail; clearing then only has to blank the second
    // line's own text and return once more.
    EXPECT_EQ(readBack(terminal), "\r" + first + "\r" + last + std::string(first.size() - last.size(), ' ') + "\r" +
                                      std::string(last.size(), ' ') + "\r");
    std::fclose(terminal);
}

// Runs the tool with its standard error on a pseudo-terminal of its own, as in a user's
// console; what reached the terminal comes back as err.
ToolRun runToolOnTerminal(const ScratchDirectory& scratch, const std::vector<std::string>& arguments,
                          const char* binary = SURFACE_CAPTURE_BINARY) {
    ToolRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The other end of the terminal can be opened only after both calls have succeeded, in this
    // order.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    // Copied into a string at once, because ptsname returns a buffer that a later call may
    // overwrite.
    const std::string terminal = ptsname(master);
    // Held open so the terminal lives until the reader has drained it.
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    // Reads while the tool runs, since a terminal's buffer is small and a tool writing into a full
    // one would wait for ever. The thread appends to run.err, which nothing else touches until it
    // has been joined.
    std::thread reader([&] {
        char buffer[512];
        // Once no one holds the other end open, read returns zero or an error; the loop takes both
        // as the end.
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(n));
    });
    std::string command = "cd ";
    command += shellQuoted(scratch.work().string());
    command += " && ";
    command += shellQuoted(binary);
    for (const std::string& argument : arguments) command.append(" ").append(shellQuoted(argument));
    command.append(" >").append(shellQuoted((scratch.path / "stdout").string()));
    command.append(" 2>").append(shellQuoted(terminal));
    const int status = std::system(command.c_str());
    // Has to come before the join: while this descriptor is open the terminal still has a possible
    // writer, and the reader would never see its end. The master is closed only after the reader
    // is done with it.
    close(slave);  // the last writer gone, the reader sees the end
    reader.join();
    close(master);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = readFile(scratch.path / "stdout");
    return run;
}

// Well past the quiet second (about 3 s here): the grey program replays every frame before
// the one asked for on one thread, and the scalar marches slow down least in a sanitizer build.
const std::vector<std::string> longCapture = {"surface_grid_gray", "--scalar", "--frame", "200",
                                              "--threads", "1", "--out", "long.png"};

TEST(CommandLineTool, ALongCaptureShowsProgressOnATerminalAndClearsIt) {
    const ScratchDirectory scratch;
    const ToolRun run = runToolOnTerminal(scratch, longCapture);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("surface_grid_gray: 1 frame (200, after replaying 0 to 199)")) << run.out;
    // A leading carriage return shows that something was drawn and that the splitting below, which
    // starts behind it, is in step.
    ASSERT_TRUE(run.err.starts_with("\r")) << run.err;
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << "rewritten in place, never scrolled";
    // "\rLINE\rLINE...\r" then the blanked line and a return to its start.
    std::vector<std::string> lines;
    // Each piece lies between two carriage returns. Because the clearing ends in one, the last
    // piece is the blanked line and the one before it is the last text shown.
    for (std::size_t at = 1, next; (next = run.err.find('\r', at)) != std::string::npos; at = next + 1)
        lines.push_back(run.err.substr(at, next - at));
    // At least one line of progress and the blank one; the code below takes both from the end of
    // the list.
    ASSERT_GE(lines.size(), 2u) << run.err;
    const std::string blank = lines.back();
    lines.pop_back();
    // Trailing spaces are padding over a longer earlier line, so they are trimmed before the
    // length is compared with the blank line, which covers the visible text only.
    const std::string last = lines.back().substr(0, lines.back().find_last_not_of(' ') + 1);
    EXPECT_EQ(blank, std::string(last.size(), ' '));
    for (const std::string& line : lines) {
        // 201 is the 200 replayed frames together with the one captured: the share counts the work
        // done, not only the pictures asked for.
        EXPECT_NE(line.find("% of 201 frames, about "), std::string::npos) << line;
        EXPECT_NE(line.find(" left"), std::string::npos) << line;
    }
}

// The same long command, with standard error going to a file. The silence must come from the tool
// noticing that, since the run is long enough for progress to show on a terminal.
TEST(CommandLineTool, ALongCaptureShowsNoProgressWhereNoOneWatches) {
    const ScratchDirectory scratch;
    const ToolRun run = runTool(scratch, longCapture);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("surface_grid_gray: 1 frame (200")) << run.out;
}

// ---- where --out leads ---------------------------------------------------------------

// The picture the tool writes in every run below.
const std::vector<std::string> brutePicture = {"surface_brute", "--frame", "4"};

// Every test of where output goes renders the same small picture and differs only in the name, so
// isThePicture can judge the result of any of them.
std::vector<std::string> writingTo(const std::string& out) {
    std::vector<std::string> arguments = brutePicture;
    arguments.insert(arguments.end(), {"--out", out});
    return arguments;
}

// True when bytes are a PNG of surface_brute's frame 4.
bool isThePicture(const std::string& bytes) {
    // Renders the frame afresh on every call and compares decoded pixels rather than file bytes,
    // so it does not depend on how the PNG is compressed. Damaged, empty or foreign input gives
    // false and not a failure, which leaves the message to the caller.
    Capture expected;
    DecodedPng png;
    if (!renderCapture(options(Program::brute, 4, 1, false, false), expected) || !decodePng(bytes, png)) return false;
    if (png.rgb.size() != expected.pixels.size() * 3) return false;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
        const std::uint32_t p = expected.pixels[i];
        if (png.rgb[3 * i] != (p >> 16 & 0xFF) || png.rgb[3 * i + 1] != (p >> 8 & 0xFF) || png.rgb[3 * i + 2] != (p & 0xFF))
            return false;
    }
    return true;
}

// Looks at the name itself and does not follow a link. When the name is not there it returns all
// bits set, which no masked mode can equal, so a comparison with any expected mode fails.
mode_t permissionBits(const fs::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : ~mode_t{0};
}

// The mask can be read only by setting it, so it is put to 0 and restored at once. It belongs to
// the whole process: another thread making a file between the two calls would get permissions
// without the mask.
mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The machine's /dev/full and /dev/stdout, or, when the test runs as root, the same in the
// scratch directory: a tool that wrongly replaced what it writes to must not take the
// machine's own with it.
std::string fullDevice(const ScratchDirectory& scratch) {
    // As root this makes a node in the working directory, so a test must call it before it takes
    // its listing of what was there. The name returned is relative and works because runTool
    // changes into that directory first.
    if (geteuid() != 0) return "/dev/full";
    EXPECT_EQ(mknod((scratch.work() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    return "full";
}

std::string standardOutputLink(const ScratchDirectory& scratch) {
    if (geteuid() != 0) return "/dev/stdout";
    // /proc/self is resolved by whichever process opens it, so the link leads to the tool's own
    // standard output and not to the test's.
    fs::create_symlink("/proc/self/fd/1", scratch.work() / "stdout");
    return "stdout";
}

// The order of output is part of the check: the summary has to end with the name exactly as it was
// typed.
void expectSuccess(const ToolRun& run, const std::string& out) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.ends_with(" ms/frame -> " + out + "\n")) << run.out;
}

// Covers a file that is already there with three different modes, and one that is not. The picture
// has to be complete under the old name, with the old mode and no second file beside it.
TEST(CommandLineTool, ReplacesARegularFileKeepingItsPermissionBits) {
    const struct {
        const char* name;
        bool exists;
        mode_t mode;  // of the file there before
    } cases[] = {{"private.png", true, 0600}, {"group.png", true, 0640}, {"read-only.png", true, 0444},
                 {"new.png", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDirectory scratch;
        const fs::path file = scratch.work() / c.name;
        if (c.exists) {
            // The stream is a temporary and closes at the end of the statement, so the content is
            // written before chmod takes the write permission away for the 0444 case.
            std::ofstream(file) << "old";
            ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        }
        const ToolRun run = runTool(scratch, writingTo(c.name));
        expectSuccess(run, c.name);
        EXPECT_TRUE(isThePicture(readFile(file)));
        // A replaced file keeps its mode; a new one gets 0666 less the mask, which under a mask of
        // 022 is 0644. A private file must not become readable to others through being replaced.
        EXPECT_EQ(permissionBits(file), c.exists ? c.mode : 0666 & ~currentUmask());
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{c.name}) << "no temporary left";
    }
}

// 255 bytes is the usual limit for a name on Linux file systems. A temporary whose name is the
// target's with something added would go past it although the target itself is allowed, so both
// lengths have to work, for new files and for replaced ones.
TEST(CommandLineTool, NamesOfEveryValidLengthWork) {
    for (const std::size_t length : {245u, 255u}) {
        for (const bool exists : {false, true}) {
            // Four characters go to the extension, so the whole name has exactly the length under
            // test.
            const std::string name = std::string(length - 4, 'n') + ".png";
            SCOPED_TRACE(std::to_string(length) + (exists ? " characters, replacing" : " characters, new"));
            const ScratchDirectory scratch;
            if (exists) std::ofstream(scratch.work() / name) << "old";
            const ToolRun run = runTool(scratch, writingTo(name));
            expectSuccess(run, name);
            EXPECT_TRUE(isThePicture(readFile(scratch.work() / name)));
            EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{name});
        }
    }
}

// Writing through links must leave every link as it is and replace only the file at the end, in
// that file's own directory. The chain checks that a relative target is read from the directory of
// the link that holds it.
TEST(CommandLineTool, ASymbolicLinkStaysAndWhatItNamesIsReplaced) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, target; the first is --out
        const char* end;     // the file the links lead to, from the working directory
        bool endExists;      // with mode 0640 before the run
    } cases[] = {
        {"a link into a subdirectory", {{"link.png", "pictures/end.png"}}, "pictures/end.png", true},
        {"a chain of links, the second relative to its own directory",
         {{"first.png", "pictures/second.png"}, {"pictures/second.png", "end.png"}}, "pictures/end.png", true},
        {"a link to a file not yet made", {{"link.png", "pictures/end.png"}}, "pictures/end.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        const fs::path work = scratch.work();
        fs::create_directory(work / "pictures");
        // The target is stored as written and not resolved, so a link to a file that does not
        // exist yet can be made, and the second link's bare end.png means the one in pictures.
        for (const auto& [name, target] : c.links) fs::create_symlink(target, work / name);
        if (c.endExists) {
            std::ofstream(work / c.end) << "old";
            ASSERT_EQ(chmod((work / c.end).c_str(), 0640), 0);
        }
        // Both directories are recorded because a temporary could be left in either, beside the
        // link or beside its end.
        const std::set<std::string> before = filesIn(work), beforeInside = filesIn(work / "pictures");
        const ToolRun run = runTool(scratch, writingTo(c.links.front().first));
        expectSuccess(run, c.links.front().first);
        for (const auto& [name, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(work / name)) << name;
            EXPECT_EQ(fs::read_symlink(work / name), target) << name;
        }
        EXPECT_TRUE(isThePicture(readFile(work / c.end)));
        EXPECT_EQ(permissionBits(work / c.end), c.endExists ? 0640 : 0666 & ~currentUmask());
        EXPECT_EQ(filesIn(work), before);
        std::set<std::string> inside = beforeInside;
        // Adding to a set changes nothing when the name was there before, so one expectation
        // serves the cases that replace the file and the one that creates it.
        inside.insert("end.png");
        EXPECT_EQ(filesIn(work / "pictures"), inside);
    }
}

// A device must be written into and never replaced by a regular file. That takes a node the test
// may lose, hence root and a name inside the scratch directory.
TEST(CommandLineTool, ACharacterDeviceIsWrittenAndStaysADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const ScratchDirectory scratch;
    const fs::path device = scratch.work() / "null";
    // The device /dev/null is, under a name of the test's own.
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    const ToolRun run = runTool(scratch, writingTo("null"));
    expectSuccess(run, "null");
    struct stat status {};
    ASSERT_EQ(lstat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    // The type alone would not show a device that had been replaced by another one, so its numbers
    // are compared too.
    EXPECT_EQ(status.st_rdev, makedev(1, 3));
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"null"}) << "nothing made beside the device";
}

// The tool must write into a FIFO instead of replacing it, and must open it only once, for the
// picture itself.
TEST(CommandLineTool, AFifosReaderGetsThePicture) {
    const ScratchDirectory scratch;
    const fs::path fifo = scratch.work() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reading from before the tool starts: a check that opened the FIFO would end this
    // reader's input early, and the picture would then wait for a reader that never comes.
    std::string received;
    // Opening a FIFO for reading waits for a writer, so this needs a thread of its own; on the
    // test's thread the tool would never be started.
    std::thread reader([&] { received = readFile(fifo); });
    const ToolRun run = runTool(scratch, writingTo("pipe"));
    // Joined before `received` is read: that makes the thread's writes visible and guarantees that
    // the whole stream has been taken.
    reader.join();
    expectSuccess(run, "pipe");
    EXPECT_TRUE(isThePicture(received));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"pipe"});
}

// A probe that opened a FIFO for writing in the ordinary way would wait for a reader, and here
// there is none. The check has to answer without that.
TEST(PngFile, TheCheckWaitsForNoFifoReader) {
    const ScratchDirectory scratch;
    const fs::path fifo = scratch.work() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    // Runs on another thread so that a hang can be noticed. The future's destructor waits for the
    // task, so a blocked check has to be released below before the test can end, even after a
    // failure.
    auto checked = std::async(std::launch::async, [&] { return checkWritable(fifo.string(), error); });
    if (checked.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Lets a check that opened the FIFO go, so the test can end.
        close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
        ADD_FAILURE() << "checkWritable waited for a reader";
    }
    EXPECT_TRUE(checked.get()) << error;
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"pipe"});
}

TEST(CommandLineTool, APictureOnStandardOutputSendsTheSummaryToStandardError) {
    const ScratchDirectory scratch;
    const std::string out = standardOutputLink(scratch);
    // Taken after the link has been made, and with the kinds of entries, so that a link replaced
    // by a regular file of the same name would show.
    const auto before = entriesIn(scratch.work());
    // The picture takes standard output, so the summary has to move to standard error; mixed into
    // the picture it would damage the PNG.
    const ToolRun run = runTool(scratch, writingTo(out));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(isThePicture(run.out)) << "nothing but the picture on standard output";
    EXPECT_TRUE(run.err.starts_with("surface_brute: 1 frame (4), ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(" ms/frame -> " + out + "\n")) << run.err;
    EXPECT_EQ(entriesIn(scratch.work()), before);
}

// "-" is standard output for each output, which then carries nothing else.
TEST(CommandLineTool, ADashWritesThatOutputToStandardOutput) {
    const struct {
        std::vector<std::string> arguments;
        std::set<std::string> files;  // written beside the run
        bool picture;                 // standard output is the picture, else the CSV
    } cases[] = {
        {{"--out", "-"}, {}, true},
        {{"--out=-", "--csv", "rows.csv"}, {"rows.csv"}, true},
        {{"--csv", "-"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ScratchDirectory scratch;
        std::vector<std::string> arguments = brutePicture;
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Everything is left to the redirections: both streams are files here, so what the tool
        // sends to each can be read back whole.
        const ToolRun run = runTool(scratch, arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(filesIn(scratch.work()), c.files);
        if (c.picture) {
            EXPECT_TRUE(isThePicture(run.out)) << "nothing but the picture on standard output";
        } else {
            EXPECT_TRUE(run.out.starts_with("frame ")) << run.out.substr(0, 80);
            // Counting newlines is enough to show that no summary was added behind the CSV: one
            // for the header and one for the single frame.
            EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << "the header and one row";
        }
        EXPECT_TRUE(run.err.starts_with("surface_brute: 1 frame (4), ")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Two outputs on one stream cannot both stay clean, so the line is refused as a usage error.
    // The message names the stream both dashes stand for.
    const ScratchDirectory scratch;
    const ToolRun both = runTool(scratch, {"surface_grid", "--out", "-", "--csv", "-"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "surface_capture: --csv and --out both name '/dev/stdout'\n");
}

// A run asked for its figures writes the picture only when --out names it.
TEST(CommandLineTool, ACsvWithoutOutWritesNoPicture) {
    // The last row is the ordinary run, which writes the default picture. With a CSV and no --out
    // there is none, and the summary ends with the CSV's name instead. %f numbers files by the
    // program's frame, so 2 frames from 4 give f_4 and f_5.
    const struct {
        std::vector<std::string> arguments;
        std::set<std::string> files;
        const char* named;  // at the end of the summary
    } cases[] = {
        {{"--csv", "r.csv"}, {"r.csv"}, "r.csv"},
        {{"--csv", "r.csv", "--out", "p.png"}, {"p.png", "r.csv"}, "p.png"},
        {{"--csv", "r.csv", "--frames", "2", "--out", "f_%f.png"}, {"f_4.png", "f_5.png", "r.csv"}, "f_4.png .. f_5.png"},
        {{}, {"surface_brute.png"}, "surface_brute.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const ScratchDirectory scratch;
        std::vector<std::string> arguments = brutePicture;
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runTool(scratch, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(filesIn(scratch.work()), c.files);
        EXPECT_TRUE(run.out.ends_with(std::string(" ms/frame -> ") + c.named + "\n")) << run.out;
    }
}

// Every tool and program shares the line's parser, and so its hint.
TEST(CommandLineTool, EveryToolNamesTheOptionATypoIsCloseTo) {
    const struct {
        const char* binary;
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {SURFACE_CAPTURE_BINARY, {"surface_grid", "--thread", "4"},
         "surface_capture: unknown option '--thread'; did you mean '--threads'?\n"},
        {SURFACE_SWEEP_BINARY, {"surface_grid", "--fraems", "4"},
         "surface_sweep: unknown option '--fraems'; did you mean '--frames'?\n"},
        {SURFACE_SWEEP_BINARY, {"--bogus"}, "surface_sweep: unknown option '--bogus'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ScratchDirectory scratch;
        // The empty redirection keeps the default capture of standard output; it is passed only to
        // reach the parameter for the binary behind it.
        const ToolRun run = runTool(scratch, c.arguments, "", c.binary);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// Each row makes the write fail in a different way, and each must end with the system's own
// reason, status 1 and every entry as it was. Links are checked by kind and by target, since a
// replaced link would still have its name.
TEST(CommandLineTool, AFailedWriteIsOneLineAndStatusOneAndLeavesAllAsItWas) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // made first, in the working directory
        std::string out;
        // A function and not a string, because the name depends on the scratch directory and on
        // whether the test runs as root; both are known only inside the loop.
        std::string (*makeOut)(const ScratchDirectory&);  // instead of out, when given
        const char* stdoutRedirection;
        const char* reason;
    } cases[] = {
        {"a device that is full", {}, "", fullDevice, "", "No space left on device"},
        {"standard output, full", {}, "", standardOutputLink, ">/dev/full", "No space left on device"},
        {"a link into a missing directory", {{"link.png", "missing/end.png"}}, "link.png", nullptr, "",
         "No such file or directory"},
        {"links in a loop", {{"a.png", "b.png"}, {"b.png", "a.png"}}, "a.png", nullptr, "",
         "Too many levels of symbolic links"},
        {"a name of 256 characters", {}, std::string(252, 'n') + ".png", nullptr, "", "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        for (const auto& [name, target] : c.links) fs::create_symlink(target, scratch.work() / name);
        // Comes before the listing is taken, since it may add a node or a link to the working
        // directory.
        const std::string out = c.makeOut ? c.makeOut(scratch) : c.out;
        // A bystander that no argument names; its content shows that a failed write did not touch
        // its neighbours.
        std::ofstream(scratch.work() / "old.png") << "old";
        const auto before = entriesIn(scratch.work());
        const ToolRun run = runTool(scratch, writingTo(out), c.stdoutRedirection);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "surface_capture: cannot write '" + out + "': " + c.reason + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(entriesIn(scratch.work()), before) << "every name as it was, of the kind it was";
        EXPECT_EQ(readFile(scratch.work() / "old.png"), "old");
        for (const auto& [name, target] : c.links) EXPECT_EQ(fs::read_symlink(scratch.work() / name), target);
    }
}

// The picture comes first and the summary after it, so a failure of the summary leaves a good
// picture and still has to be reported with status 1. With >&- descriptor 1 starts out closed, and
// the next file a process opens would normally get that number; the check of the picture shows
// that the summary did not end up inside it.
TEST(CommandLineTool, ASummaryThatCannotBeWrittenIsAnError) {
    const struct {
        const char* stdoutRedirection;
        const char* reason;
    } cases[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stdoutRedirection);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, writingTo("picture.png"), c.stdoutRedirection);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("surface_capture: cannot write to standard output: ") + c.reason + "\n");
        EXPECT_TRUE(isThePicture(readFile(scratch.work() / "picture.png"))) << "the picture itself was written";
    }
}

// ---- outputs of one run ----------------------------------------------------------------

// Every name under a directory with what it holds: a file's bytes, a link's target, or
// the kind of anything else, links not followed.
std::map<std::string, std::string> treeOf(const fs::path& directory) {
    // Compares more than names: contents are stored whole, so a file rewritten with other bytes
    // shows even where the listing stays the same. Links to directories are listed as links and
    // not entered, so a loop cannot keep the walk going.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        // Names are relative to the directory, so that trees of different scratch directories can
        // be compared.
        const std::string name = entry.path().lexically_relative(directory).string();
        const fs::file_type type = entry.symlink_status().type();
        if (type == fs::file_type::symlink)
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (type == fs::file_type::regular)
            tree[name] = "file " + readFile(entry.path());
        else
            tree[name] = "kind " + std::to_string(static_cast<int>(type));
    }
    return tree;
}

// What a case makes in the working directory before the tool runs.
struct Made {
    // Names and link targets are relative; a table states the setup once and make builds it in
    // each case's own directory.
    std::vector<std::string> directories;
    std::vector<std::pair<std::string, std::string>> files;     // name, content
    std::vector<std::pair<std::string, std::string>> links;     // name, target
    std::vector<std::pair<std::string, std::string>> hardLinks; // name, existing file
};

// The order matters: directories have to exist before anything is put into them, and a hard link
// needs its file to be there already. Symbolic links may lead nowhere, which some cases rely on.
void make(const fs::path& work, const Made& setup) {
    for (const std::string& directory : setup.directories) fs::create_directories(work / directory);
    for (const auto& [name, content] : setup.files) std::ofstream(work / name) << content;
    for (const auto& [name, target] : setup.links) fs::create_symlink(target, work / name);
    for (const auto& [name, existing] : setup.hardLinks) fs::create_hard_link(work / existing, work / name);
}

// Outputs that lead to one file, however spelt, are refused before anything is rendered;
// so are a value given twice and a value that would steer the terminal.
TEST(CommandLineTool, OutputsOfOneFileAndRepeatedOrHostileValuesAreUsageErrors) {
    const std::string here = "@";  // stands for the working directory's absolute path
    const struct {
        const char* what;
        Made setup;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"the error map by an absolute name", {}, {"surface_grid", "--out", "x.png", "--compare", "--error-map", "@/x.png"},
         "--error-map '@/x.png' and --out 'x.png' name the same file"},
        {"the CSV by an absolute name", {{}, {{"x.png", "old"}}, {}, {}},
         {"surface_grid", "--out", "x.png", "--csv", "@/x.png"}, "--csv '@/x.png' and --out 'x.png' name the same file"},
        {"the error map through a link to the picture", {{}, {{"x.png", "old"}}, {{"link.png", "x.png"}}, {}},
         {"surface_grid", "--out", "x.png", "--compare", "--error-map", "link.png"},
         "--error-map 'link.png' and --out 'x.png' name the same file"},
        {"a link to a picture not yet made", {{"pictures"}, {}, {{"link.png", "pictures/end.png"}}, {}},
         {"surface_grid", "--out", "pictures/end.png", "--compare", "--error-map", "link.png"},
         "--error-map 'link.png' and --out 'pictures/end.png' name the same file"},
        {"a hard link to the picture", {{}, {{"x.png", "old"}}, {}, {{"y.csv", "x.png"}}},
         {"surface_grid", "--out", "x.png", "--csv", "y.csv"}, "--csv 'y.csv' and --out 'x.png' name the same file"},
        {"a file of the sequence", {{"seq"}, {}, {}, {}},
         {"surface_grid", "--frames", "3", "--out", "seq/f_%03d.png", "--compare", "--error-map", "seq/f_000.png"},
         "--error-map and --out both name 'seq/f_000.png'"},
        {"a file of the sequence that is there", {{"seq"}, {{"seq/f_002.png", "old"}}, {}, {}},
         {"surface_grid", "--frames", "3", "--out", "seq/f_%03d.png", "--csv", "./seq/../seq/f_002.png"},
         "--csv and --out both name 'seq/f_002.png'"},
        {"two files of the sequence", {{"seq"}, {{"seq/f_000.png", "old"}}, {{"seq/f_001.png", "f_000.png"}}, {}},
         {"surface_grid", "--frames", "2", "--out", "seq/f_%03d.png"},
         "--out 'seq/f_001.png' and --out 'seq/f_000.png' name the same file"},
        {"standard output twice", {}, {"surface_grid", "--out", "/dev/stdout", "--csv", "/dev/fd/1"},
         "--csv '/dev/fd/1' and --out '/dev/stdout' name the same file"},
        // A value given twice is not silently the last one.
        {"--out twice", {}, {"surface_grid", "--out", "a.png", "--out", "b.png"},
         "--out is given 2 times; it takes one value"},
        {"--frame twice", {}, {"surface_grid", "--frame", "700", "--frame", "601"},
         "--frame is given 2 times; it takes one value"},
        {"--threads three times", {}, {"surface_grid", "--threads", "2", "--threads=3", "--threads", "2"},
         "--threads is given 3 times; it takes one value"},
        {"--csv twice", {}, {"surface_grid", "--csv", "a.csv", "--csv", "b.csv"},
         "--csv is given 2 times; it takes one value"},
        // Typed values are quoted with their control characters escaped, on one line.
        {"an escape sequence in --size", {}, {"surface_grid", "--size", "64\x1b[31mx48"},
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '64\\x1b[31mx48'"},
        {"a newline in --threads", {}, {"surface_grid", "--threads", "2\nsurface_capture: fine"},
         "--threads wants a whole number from 1 to 256, not '2\\x0asurface_capture: fine'"},
        {"a newline in --out", {}, {"surface_grid", "--out", "a\n.jpg"},
         "--out writes PNG files only, and 'a\\x0a.jpg' ends in .jpg"},
        {"a control character in the program", {}, {"surface_grid\r"},
         "unknown program 'surface_grid\\x0d'; the programs are surface_brute, surface_grid, surface_grid_mt and "
         "surface_grid_gray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        const std::string absolute = scratch.work().string();
        // Replaces each @ by the working directory's path, known only once the scratch directory
        // exists. The search starts from the beginning after every replacement, so it ends only as
        // long as that path holds no @ of its own.
        const auto spelt = [&](std::string text) {
            for (std::size_t at; (at = text.find(here)) != std::string::npos;) text.replace(at, 1, absolute);
            return text;
        };
        make(scratch.work(), c.setup);
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(spelt(argument));
        // Taken after the setup and before the run, so a refused line has to leave the tree byte
        // for byte as it was, the old pictures included.
        const auto before = treeOf(scratch.work());
        const ToolRun run = runTool(scratch, arguments);
        // Status 2 and not 1: the clash is a mistake in the line, found even when one of the files
        // does not exist yet or is reached through a link or a second hard link.
        EXPECT_EQ(run.status, 2);
        // The expected message goes through the same replacement, because the tool repeats the
        // name as typed. Escapes such as \x0a are printed as plain characters, so a typed newline
        // cannot start a line that looks like the tool's own.
        EXPECT_EQ(run.err, "surface_capture: " + spelt(c.message) + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(treeOf(scratch.work()), before) << "nothing written, nothing left";
    }
}

// A run that fails at its last output has replaced none of the files before it; what went
// to a stream as it came is named.
TEST(CommandLineTool, AFailedRunLeavesEveryEarlierFileByteForByte) {
    const struct {
        const char* what;
        Made setup;
        std::vector<std::string> arguments;  // "full" stands for the full device
        std::string message;
    } cases[] = {
        {"the picture, then a CSV on a full disk", {{}, {{"good.png", "old picture"}}, {}, {}},
         {"surface_brute", "--frame", "4", "--out", "good.png", "--csv", "full"},
         "cannot write 'full': No space left on device"},
        {"the picture, then an error map on a full disk", {{}, {{"good.png", "old picture"}}, {}, {}},
         {"surface_grid", "--out", "good.png", "--compare", "--error-map", "full"},
         "cannot write 'full': No space left on device"},
        {"the picture and the error map, then the CSV",
         {{"pictures"}, {{"good.png", "old picture"}, {"pictures/map.png", "old map"}}, {{"map.png", "pictures/map.png"}}, {}},
         {"surface_grid", "--out", "good.png", "--compare", "--error-map", "map.png", "--csv", "full"},
         "cannot write 'full': No space left on device"},
        {"a sequence, then the CSV",
         {{"seq"}, {{"seq/f_0.png", "old 0"}, {"seq/f_2.png", "old 2"}}, {}, {}},
         {"surface_grid_gray", "--frames", "3", "--out", "seq/f_%d.png", "--csv", "full"},
         "cannot write 'full': No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        make(scratch.work(), c.setup);
        std::vector<std::string> arguments;
        // The word full is swapped for the device just before the run; the tables cannot hold its
        // name because it depends on who runs the test.
        for (const std::string& argument : c.arguments)
            arguments.push_back(argument == "full" ? fullDevice(scratch) : argument);
        // Has to come after the arguments are built, since making the device adds an entry to the
        // tree.
        const auto before = treeOf(scratch.work());
        const ToolRun run = runTool(scratch, arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "surface_capture: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        // The outputs before the failing one have already been rendered by then. Their old
        // contents must survive, which means new files may take their names only once the last
        // output has succeeded.
        EXPECT_EQ(treeOf(scratch.work()), before) << "every earlier file byte for byte, and no temporary";
    }
}

// A stream cannot be taken back the way a staged file can, so the message has to say which output
// has already gone out. The picture on standard output must be a complete PNG although the run
// fails.
TEST(CommandLineTool, WhatWentToAStreamBeforeAFailureIsNamed) {
    const ScratchDirectory scratch;
    std::ofstream(scratch.work() / "rows.csv") << "old rows";
    const std::string out = standardOutputLink(scratch), full = fullDevice(scratch);
    // Holds rows.csv too, a file no argument names, together with the link and the device just
    // made.
    const auto before = treeOf(scratch.work());
    const ToolRun run = runTool(scratch, {"surface_grid", "--out", out, "--compare", "--error-map", full});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "surface_capture: cannot write '" + full + "': No space left on device; already written: '" +
                           out + "'\n");
    DecodedPng png;
    EXPECT_TRUE(decodePng(run.out, png)) << "the picture, as it came";
    EXPECT_EQ(treeOf(scratch.work()), before);
}

// With the picture on standard output and the error map on standard error there is no
// stream left for the summary: each stream holds its PNG and nothing else.
TEST(CommandLineTool, TheSummaryNeverRunsIntoAnOutput) {
    const ScratchDirectory scratch;
    const std::string out = standardOutputLink(scratch);
    std::string err = "/dev/stderr";
    // As root a link in the scratch directory is used in place of the machine's /dev/stderr, for
    // the same reason as for standard output; it too has to be made before the listing.
    if (geteuid() == 0) {
        fs::create_symlink("/proc/self/fd/2", scratch.work() / "stderr");
        err = "stderr";
    }
    const auto before = treeOf(scratch.work());
    const ToolRun run = runTool(scratch, {"surface_grid", "--out", out, "--compare", "--error-map", err});
    EXPECT_EQ(run.status, 0);
    Capture expected;
    CaptureOptions compared = options(Program::grid, 600, 1, false, false);
    // Comparison makes the capture keep the shades of both the cascade and brute force, from which
    // the expected map is built below.
    compared.compare = true;
    ASSERT_TRUE(renderCapture(compared, expected));
    const ErrorMap map = errorMap(expected.shades.data(), expected.bruteShades.data(), expected.width, expected.height);
    DecodedPng picture, errors;
    ASSERT_TRUE(decodePng(run.out, picture));
    // Decoding the streams also guards the check of their last bytes further on, which needs at
    // least eight of them.
    ASSERT_TRUE(decodePng(run.err, errors));
    EXPECT_EQ(errors.header.width, static_cast<std::uint32_t>(map.width));
    EXPECT_EQ(errors.header.height, static_cast<std::uint32_t>(map.height));
    for (const std::string* stream : {&run.out, &run.err}) {
        EXPECT_EQ(stream->find("ms/frame"), std::string::npos);
        EXPECT_EQ(stream->find("brute force:"), std::string::npos);
        EXPECT_EQ(stream->find("surface_capture"), std::string::npos);
        // A PNG ends with the chunk name IEND and a checksum of four bytes, so the name starts
        // eight bytes before the end. Anything appended would shift it, and a decoder alone might
        // not mind what follows.
        EXPECT_EQ(stream->substr(stream->size() - 8, 4), "IEND") << "nothing after the PNG's last chunk";
    }
    EXPECT_EQ(treeOf(scratch.work()), before);
}

// An interrupt or a stop in the middle of a sequence leaves the earlier files as they were
// and no temporary beside them.
TEST(CommandLineTool, AnInterruptedRunLeavesNoTemporaryAndEveryFileAsItWas) {
    // Three signals a user or a system commonly ends a program with. Each gets a new directory
    // with frames 0 and 3 already present, so both a replaced file and an added one would show.
    for (const char* signal : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(signal);
        const ScratchDirectory scratch;
        make(scratch.work(), {{"seq"}, {{"seq/f_00000.png", "old 0"}, {"seq/f_00003.png", "old 3"}}, {}, {}});
        const auto before = treeOf(scratch.work());
        // Tens of thousands of small frames: still running, with many frames staged, when
        // the signal comes.
        std::string command = "cd " + shellQuoted(scratch.work().string()) + " && timeout -s " + signal + " 2 " +
                              shellQuoted(SURFACE_CAPTURE_BINARY) +
                              " surface_grid --size 64x48 --threads 1 --frames 100000 --out seq/f_%05d.png 2>" +
                              shellQuoted((scratch.path / "stderr").string());
        // timeout sends the signal after 2 seconds and itself exits with 124 when it had to, which
        // separates a run that was cut short from one that finished or failed earlier.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 124) << "ended by the signal, not done first: " << readFile(scratch.path / "stderr");
        EXPECT_EQ(treeOf(scratch.work()), before);
    }
}

// ---- measuring the cascade against brute force --------------------------------------------

// The measures of two shade buffers, computed here from their definitions.
struct Measured {
    // The same figures as ShadeError, held separately so that the expected values do not pass
    // through the code they check.
    double mean = 0;
    int largest = 0;
    double rms = 0;
    double psnr = 0;
    double over[3] = {};
};

// Goes straight from the definitions over all pixels, without the sums the library keeps between
// frames. Both buffers must have the same length and must not be empty, since the results are
// divided by it.
Measured measure(const std::vector<std::uint8_t>& shades, const std::vector<std::uint8_t>& reference) {
    Measured m;
    double sum = 0, squares = 0;
    const int limits[3] = {0, 8, 32};
    for (std::size_t i = 0; i < shades.size(); ++i) {
        const int d = shades[i] > reference[i] ? shades[i] - reference[i] : reference[i] - shades[i];
        sum += d;
        squares += static_cast<double>(d) * d;
        m.largest = std::max(m.largest, d);
        // Strictly more than the limit: a difference of exactly 8 is counted over 0 but not over
        // 8.
        for (int k = 0; k < 3; ++k) m.over[k] += d > limits[k] ? 1.0 : 0.0;
    }
    const double n = static_cast<double>(shades.size());
    m.mean = sum / n;
    m.rms = std::sqrt(squares / n);
    // Equal pictures have no error and the ratio would divide by zero, so infinity is set
    // outright. Otherwise an RMSE of 25.5 gives 20 * log10(10), or 20 dB.
    m.psnr = squares == 0 ? std::numeric_limits<double>::infinity() : 20.0 * std::log10(255.0 / m.rms);
    for (double& share : m.over) share /= n;
    return m;
}

void expectMeasures(const ShadeError& error, const Measured& m) {
    EXPECT_NEAR(error.meanAbsolute, m.mean, 1e-9);
    EXPECT_EQ(error.largest, m.largest);
    EXPECT_NEAR(error.rms, m.rms, 1e-9);
    // Infinity minus infinity is not a number, so a comparison with a tolerance would fail even
    // when both sides agree; the infinite case is checked by its kind and sign.
    if (std::isinf(m.psnr)) {
        EXPECT_TRUE(std::isinf(error.psnr) && error.psnr > 0) << error.psnr;
    } else {
        EXPECT_NEAR(error.psnr, m.psnr, 1e-9);
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(error.shareOver[k], m.over[k], 1e-12) << k;
}

// The second row is easy to follow: differences 10 and 0 have mean 5, mean square 50 and one pixel
// in two over 8. In the last, differences of 255, 255, 8 and 9 put all four over 0, three over 8
// and two over 32.
TEST(ShadeError, MeasuresKnownDifferences) {
    const struct {
        std::vector<std::uint8_t> shades, reference;
        double mean;
        int largest;
        double rms, psnr;
        double over[3];
    } cases[] = {
        {{0, 7, 255}, {0, 7, 255}, 0, 0, 0, std::numeric_limits<double>::infinity(), {0, 0, 0}},
        {{10, 20}, {0, 20}, 5, 10, std::sqrt(50.0), 10 * std::log10(65025.0 / 50.0), {0.5, 0.5, 0}},
        {{255, 0, 100, 100}, {0, 255, 108, 91}, (255 + 255 + 8 + 9) / 4.0, 255,
         std::sqrt((2 * 65025.0 + 64 + 81) / 4), 10 * std::log10(65025.0 * 4 / (2 * 65025.0 + 64 + 81)),
         {1, 0.75, 0.5}},
    };
    for (const auto& c : cases) {
        // Measuring goes in two steps: sums are gathered first, over one or more calls, and
        // shadeError turns them into figures at the end. That is what allows frames to be added
        // up.
        ShadeErrorSums sums;
        addShadeErrors(sums, c.shades.data(), c.reference.data(), c.shades.size());
        const ShadeError error = shadeError(sums);
        EXPECT_DOUBLE_EQ(error.meanAbsolute, c.mean);
        EXPECT_EQ(error.largest, c.largest);
        EXPECT_DOUBLE_EQ(error.rms, c.rms);
        if (std::isinf(c.psnr)) {
            EXPECT_EQ(psnrText(error.psnr), "inf");
        } else {
            EXPECT_NEAR(error.psnr, c.psnr, 1e-9);
        }
        for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(error.shareOver[k], c.over[k]) << k;
    }
    EXPECT_EQ(psnrText(36.8849), "36.88");
}

TEST(ShadeError, FramesAddUpToTheirPixelsTakenTogether) {
    // Long enough to cross the sums' inner blocks, with every difference 0..255 present.
    std::vector<std::uint8_t> shades(20000), reference(20000);
    // The two multipliers and the different moduli make the buffers run out of step with each
    // other, so the differences are well mixed. The check at the end makes sure the largest
    // possible one is among them.
    for (std::size_t i = 0; i < shades.size(); ++i) {
        shades[i] = static_cast<std::uint8_t>(i * 7919 % 256);
        reference[i] = static_cast<std::uint8_t>(i * 104729 % 253);
    }
    ShadeErrorSums whole, parts, combined;
    addShadeErrors(whole, shades.data(), reference.data(), shades.size());
    // The split at 12345 is no round number, so it falls inside a block rather than between two.
    addShadeErrors(parts, shades.data(), reference.data(), 12345);
    ShadeErrorSums rest;
    addShadeErrors(rest, shades.data() + 12345, reference.data() + 12345, shades.size() - 12345);
    // This overload adds finished sums and not pixels. The combined result must equal one pass
    // over everything, which holds only if sums are kept and means are formed last.
    addShadeErrors(combined, parts);
    addShadeErrors(combined, rest);
    for (const ShadeErrorSums* sums : {&whole, &combined}) expectMeasures(shadeError(*sums), measure(shades, reference));
    EXPECT_EQ(whole.largest, 255);
}

// The structural similarity of pictures whose every window has the same statistics, from
// them alone: means ux, uy, variances vx, vy and covariance vxy in the window.
double windowSsim(double ux, double uy, double vx, double vy, double vxy) {
    // These are the usual constants of structural similarity, (0.01 * 255)^2 and (0.03 * 255)^2.
    // For flat pictures of 120 and 100 the variances vanish and c2 cancels, leaving 24006.5 /
    // 24406.5, about 0.9836.
    const double c1 = 2.55 * 2.55, c2 = 7.65 * 7.65;
    return (2 * ux * uy + c1) * (2 * vxy + c2) / ((ux * ux + uy * uy + c1) * (vx + vy + c2));
}

double measuredSsim(const std::vector<std::uint8_t>& shades, const std::vector<std::uint8_t>& reference, int width,
                    int height) {
    // Working storage that has to be prepared for the picture's width before use; one prepared for
    // another width would not fit.
    SsimRows rows;
    prepareSsim(rows, width);
    return meanSsim(shades.data(), reference.data(), width, height, rows);
}

// Exactly 1.0 is asked for, not a value near it, because other tests take it as the mark of
// identical pictures. The flat picture has no variance at all, where only the constants keep the
// ratio defined.
TEST(StructuralSimilarity, IdenticalPicturesAreOneWhateverTheirContent) {
    const int w = 37, h = 23;
    std::vector<std::uint8_t> flat(w * h, 90), noise(w * h), ramp(w * h);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(i * 7919 % 256);
        ramp[i] = static_cast<std::uint8_t>(i % w * 7);
    }
    for (const auto* picture : {&flat, &noise, &ramp}) EXPECT_EQ(measuredSsim(*picture, *picture, w, h), 1.0);
}

TEST(StructuralSimilarity, KnownPictures) {
    // Stripes one pixel wide, 0 and 255, against flat grey: a window centred on a column
    // weighs the columns an even distance away with pe, the others with 1 - pe, so its mean
    // is 255 pe or 255 (1 - pe) by the centre's parity, its variance 255^2 pe (1 - pe) either
    // way. 20 inner columns: half of each parity.
    double weights[11], total = 0, even = 0;
    // Gaussian weights for offsets -5 to 5 with a deviation of 1.5, not yet divided by their sum.
    // total is needed first, since everything below is relative to it.
    for (int k = -5; k <= 5; ++k) total += weights[k + 5] = std::exp(-k * k / (2 * 1.5 * 1.5));
    // Offsets -4, -2, 0, 2 and 4 reach columns of the centre's own colour. Their share pe comes
    // out very close to one half, so both kinds of window have a mean near 127.5.
    for (int k = -4; k <= 4; k += 2) even += weights[k + 5];
    const double pe = even / total, variance = 255.0 * 255.0 * pe * (1 - pe);
    // The window's weight is a product of one factor for each direction, so its corner pixel
    // weighs the end weight squared.
    const double corner = weights[0] / total * (weights[0] / total);
    const double stripes = (windowSsim(255 * pe, 128, variance, 0, 0) + windowSsim(255 * (1 - pe), 128, variance, 0, 0)) / 2;
    // Builds a picture row by row from a function of x and y, so each case below can state its
    // pattern in one expression.
    const auto picture = [](int w, int h, auto shade) {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(shade(x, y));
        return p;
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> shades, reference;
        int width, height;
        double ssim;
    } cases[] = {
        {"a constant offset of 20 on flat 100", picture(16, 12, [](int, int) { return 120; }),
         picture(16, 12, [](int, int) { return 100; }), 16, 12, windowSsim(120, 100, 0, 0, 0)},
        {"black against white", picture(11, 11, [](int, int) { return 0; }), picture(11, 11, [](int, int) { return 255; }),
         11, 11, windowSsim(0, 255, 0, 0, 0)},
        {"stripes against grey", picture(30, 14, [](int x, int) { return x % 2 ? 255 : 0; }),
         picture(30, 14, [](int, int) { return 128; }), 30, 14, stripes},
        // Inverted stripes: the same variances, their covariance the negative of them.
        {"stripes against inverted stripes", picture(30, 14, [](int x, int) { return x % 2 ? 255 : 0; }),
         picture(30, 14, [](int x, int) { return x % 2 ? 0 : 255; }), 30, 14,
         (windowSsim(255 * pe, 255 * (1 - pe), variance, variance, -variance) +
          windowSsim(255 * (1 - pe), 255 * pe, variance, variance, -variance)) / 2},
        // What lies within 5 pixels of the edge is no window's centre: a corner pixel is
        // reached by one window of the 11x11 counted, at the weight of its own corner.
        {"a corner pixel off", picture(21, 21, [](int x, int y) { return x == 0 && y == 0 ? 200 : 50; }),
         picture(21, 21, [](int, int) { return 50; }), 21, 21,
         (windowSsim(50 + 150 * corner, 50, 150.0 * 150.0 * corner * (1 - corner), 0, 0) + 120) / 121},
    };
    // The expected figures are formulas and not recorded results, so a tolerance of 1e-12 leaves
    // room for rounding only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(measuredSsim(c.shades, c.reference, c.width, c.height), c.ssim, 1e-12);
    }
    // Without covariance the structure term is c2 / (variance + c2), here 58.5 / 16315, about
    // 0.0036. This guards the formula above, which would otherwise be checked only against the
    // code it tests.
    EXPECT_NEAR(stripes, 0.0036, 1e-4) << "grey has no structure of the stripes'";
}

// The local map is what the mean is taken of: identical pictures map to 1 everywhere, to
// the edges; a constant offset of flat pictures gives every pixel the same SSIM, the edges'
// mirrored windows included; and the mean over the pixels whose window lies inside is meanSsim.
TEST(StructuralSimilarity, TheLocalMapAndItsMean) {
    // Uneven, odd sizes, so that swapping width and height or rounding a half would not go
    // unnoticed.
    const int w = 29, h = 17;
    std::vector<std::uint8_t> noise(w * h), other(w * h), flat(w * h, 100), lifted(w * h, 120);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<std::uint8_t>(i * 7919 % 256);
        // Half of 255 plus at most 80 is 207, so nothing wraps in the byte. The result is related
        // to the noise without being equal to it, which gives an SSIM well between the extremes.
        other[i] = static_cast<std::uint8_t>(noise[i] / 2 + i % 5 * 20);
    }
    SsimRows rows;
    prepareSsim(rows, w);
    std::vector<double> map(w * h);
    ssimMap(noise.data(), noise.data(), w, h, rows, map.data());
    EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](double s) { return s == 1.0; }));
    ssimMap(lifted.data(), flat.data(), w, h, rows, map.data());
    for (double s : map) EXPECT_NEAR(s, windowSsim(120, 100, 0, 0, 0), 1e-12);
    ssimMap(other.data(), noise.data(), w, h, rows, map.data());
    double inside = 0;
    // Leaves out a border as wide as the window's radius, where windows would reach past the
    // picture. With a radius of 5 the 29 by 17 picture keeps 19 by 7 centres, and the divisor
    // below is that number.
    for (int y = ssimRadius; y < h - ssimRadius; ++y)
        for (int x = ssimRadius; x < w - ssimRadius; ++x) inside += map[static_cast<std::size_t>(y) * w + x];
    const double mean = inside / ((w - 2 * ssimRadius) * (h - 2 * ssimRadius));
    // Shows that the pictures really differ; a mean close to 1 would let a map of nothing but ones
    // pass.
    EXPECT_LT(mean, 0.9);
    EXPECT_NEAR(meanSsim(other.data(), noise.data(), w, h, rows), mean, 1e-12);
}

TEST(Flicker, ChangesOfErrorFromFrameToFrame) {
    using Shades = std::vector<std::uint8_t>;
    const struct {
        const char* what;
        Shades before, now, referenceBefore, referenceNow;
        double flicker, popping;
    } cases[] = {
        {"the same frames", {3, 90, 255}, {3, 90, 255}, {3, 90, 255}, {3, 90, 255}, 0, 0},
        {"the cascade follows brute force's change", {10, 50}, {30, 20}, {10, 50}, {30, 20}, 0, 0},
        {"a constant error stays", {15, 105}, {25, 115}, {10, 100}, {20, 110}, 0, 0},
        {"an offset of 2 grows to 5", {12, 102}, {25, 115}, {10, 100}, {20, 110}, 3, 0},
        {"an offset of 9 appears", {10, 100}, {29, 119}, {10, 100}, {20, 110}, 9, 1},
        // |(0 - 8) - 0| = 8 does not pop, |(0 - 9) - 0| does; 510 either way is the most there is.
        {"limits", {8, 9, 255, 0}, {0, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 255, 0}, (8 + 9 + 510 + 510) / 4.0, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Flicker is the change in the error, not the error: for 12 becoming 25 while the
        // reference goes from 10 to 20, it is |13 - 10| = 3, although the picture itself moved by
        // 13.
        ShadeErrorSums sums;
        addShadeErrors(sums, c.now.data(), c.referenceNow.data(), c.now.size());
        EXPECT_FALSE(shadeError(sums).flicker) << "no flicker without the frame before";
        // The present frame comes before the earlier one in each pair, the cascade's pair before
        // brute force's; swapping the two times in both pairs would go unnoticed because only the
        // size of the change counts.
        addFlicker(sums, c.now.data(), c.before.data(), c.referenceNow.data(), c.referenceBefore.data(), c.now.size());
        const ShadeError error = shadeError(sums);
        // Both figures are optional, so they are checked before they are read.
        ASSERT_TRUE(error.flicker && error.poppingShare);
        EXPECT_DOUBLE_EQ(*error.flicker, c.flicker);
        EXPECT_DOUBLE_EQ(*error.poppingShare, c.popping);
    }
}

TEST(Flicker, AndSsimOverARunAreTheMeansOfItsFrames) {
    const std::vector<std::uint8_t> zeros(4, 0), ones(4, 1), tens(4, 10);
    // Two frames are measured separately and added to a run, the way a capture gathers frames that
    // were rendered at once.
    ShadeErrorSums first, second, run;
    addShadeErrors(first, ones.data(), zeros.data(), 4);
    addSsim(first, 0.5);
    addShadeErrors(second, tens.data(), zeros.data(), 4);
    addSsim(second, 0.75);
    addFlicker(second, tens.data(), ones.data(), zeros.data(), zeros.data(), 4);
    addShadeErrors(run, first);
    addShadeErrors(run, second);
    // SSIM is averaged over both frames, (0.5 + 0.75) / 2 = 0.625. Flicker has one frame only:
    // every pixel went from 1 to 10 over an unchanged reference, so it is 9 and all of them pop.
    const ShadeError error = shadeError(run);
    EXPECT_DOUBLE_EQ(*error.ssim, 0.625);
    EXPECT_DOUBLE_EQ(*error.flicker, 9.0) << "the first frame has none, so it counts in no mean";
    EXPECT_DOUBLE_EQ(*error.poppingShare, 1.0);
    EXPECT_FALSE(shadeError(ShadeErrorSums{}).ssim);
}

// A cascade capture with the measuring switched on. Brute force and overlay stay off, as --compare
// is refused together with --brute.
CaptureOptions comparing(Program program, double frame, int frames) {
    CaptureOptions o = options(program, frame, frames, false, false);
    o.compare = true;
    return o;
}

// Takes the options by value so that one base can be reused for several settings. The flag and the
// three numbers are set together, since the flag is what says that the numbers were given.
CaptureOptions withThresholds(CaptureOptions o, std::array<int, 3> thresholds) {
    o.thresholdsGiven = true;
    std::copy(thresholds.begin(), thresholds.end(), o.thresholds);
    return o;
}

// The shade of each pixel through the program's palette: grey, or surface_grid's colours.
std::vector<std::uint32_t> throughPalette(Program program, const std::vector<std::uint8_t>& shades) {
    // surface_grid_mt shares surface_grid's colours, so only the grey program needs a palette of
    // its own. Turning shades into colours lets the stored shades be compared with a picture made
    // without --compare.
    std::uint32_t palette[256];
    if (program == Program::gridGray)
        buildGreyPalette(palette);
    else
        buildPalette(palette);
    std::vector<std::uint32_t> pixels;
    for (std::uint8_t shade : shades) pixels.push_back(palette[shade]);
    return pixels;
}

const Program gridPrograms[] = {Program::grid, Program::gridMt, Program::gridGray};

TEST(Compare, MeasuresTheShownCascadeAgainstTheBruteForceFrame) {
    const struct {
        Program program;
        double frame;
    } cases[] = {{Program::grid, 700}, {Program::gridMt, 700.5}, {Program::gridGray, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(programInfo(c.program).name);
        // The comparing capture is checked against two ordinary ones, one for each half: the
        // cascade's picture and counts, and brute force's.
        Capture compared, cascade, brute;
        ASSERT_TRUE(renderCapture(comparing(c.program, c.frame, 1), compared));
        ASSERT_TRUE(renderCapture(options(c.program, c.frame, 1, false, false), cascade));
        ASSERT_TRUE(renderCapture(options(c.program, c.frame, 1, true, false), brute));
        const std::size_t pixels = static_cast<std::size_t>(compared.width) * compared.height;
        ASSERT_EQ(compared.shades.size(), pixels);
        ASSERT_EQ(compared.bruteShades.size(), pixels);

        // The cascade is the program's, untouched by the brute-force frame beside it.
        EXPECT_TRUE(compared.pixels == cascade.pixels);
        EXPECT_EQ(compared.rays, cascade.rays);
        EXPECT_EQ(compared.fieldEvaluations, cascade.fieldEvaluations);
        // The shades are those of the two pictures the window would show; the grey program's
        // brute force comes from a fresh renderer, the --brute capture's after a replay.
        EXPECT_TRUE(throughPalette(c.program, compared.shades) == cascade.pixels);
        EXPECT_TRUE(throughPalette(c.program, compared.bruteShades) == brute.pixels);
        EXPECT_EQ(compared.bruteRays, brute.rays);
        EXPECT_EQ(compared.bruteFieldEvaluations, brute.fieldEvaluations);
        EXPECT_GT(compared.bruteSecondsPerFrame, 0.0);

        const Measured m = measure(compared.shades, compared.bruteShades);
        expectMeasures(shadeError(compared.error), m);
        // Without a real difference every measure would be zero on both sides, and the comparison
        // above would pass whatever the code did.
        EXPECT_GT(m.mean, 0.0) << "a cascade frame that equals brute force proves nothing here";
    }
}

TEST(Compare, SummaryNamesBruteForceTheSharesAndEveryMeasure) {
    // Round figures made up for the text: 15360 of 307200 rays and 196608 of 3932160 evaluations
    // are both a share of 0.05. No SSIM and no flicker is added to the sums, so the expected text
    // has no line for them.
    Capture capture;
    capture.rays = 15360;
    capture.fieldEvaluations = 196608;
    capture.bruteRays = 307200;
    capture.bruteFieldEvaluations = 3932160;
    capture.bruteSecondsPerFrame = 0.010051;
    // The differences are 10, 0, 100 and 0: mean 27.5, RMSE the root of 10100 / 4, which is
    // 50.249, two pixels in four over 0 and over 8, and one over 32.
    const std::vector<std::uint8_t> shades = {10, 20, 200, 0}, reference = {0, 20, 100, 0};
    addShadeErrors(capture.error, shades.data(), reference.data(), shades.size());
    CaptureOptions o = comparing(Program::grid, 700, 1);
    EXPECT_EQ(compareSummary(o, capture),
              "brute force: 307200 rays, 3932160 field evaluations, 10.05 ms/frame; the cascade's share: 0.0500 of "
              "the rays, 0.0500 of the field evaluations\n"
              "error against brute force, in shades 0-255: mean 27.500, largest 100, RMSE 50.249, PSNR 14.11 dB; "
              "pixels off by more than 0: 50.00%, 8: 50.00%, 32: 25.00%\n");
    o.errorMap = "map.png";
    Capture exact = capture;
    // The sums are emptied before the equal shades are added; otherwise the earlier frame would
    // stay in the mean.
    exact.error = ShadeErrorSums{};
    addShadeErrors(exact.error, shades.data(), shades.data(), shades.size());
    const std::string text = compareSummary(o, exact);
    EXPECT_NE(text.find("mean 0.000, largest 0, RMSE 0.000, PSNR inf dB; pixels off by more than 0: 0.00%"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(" -> map.png\n")) << text;
}

// Very low thresholds march more and err less than the program's own, and those more and
// less than very high ones, on every grid program and over several frames.
TEST(Compare, LowerThresholdsMarchMoreRaysAndErrLess) {
    const struct {
        Program program;
        double frame;
        int frames;
    } cases[] = {{Program::grid, 600, 3}, {Program::grid, 900, 2}, {Program::gridMt, 668, 3},
                 {Program::gridGray, 0, 3}, {Program::gridGray, 50, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(programInfo(c.program).name) + " from " + std::to_string(c.frame));
        Capture low, own, high;
        // One base for the three settings, so that nothing but the thresholds can explain a
        // difference between them.
        const CaptureOptions o = comparing(c.program, c.frame, c.frames);
        // A threshold is what a place has to exceed to be refined, so zeros refine almost
        // everywhere a shade changes and values of 200 and more hardly anywhere.
        ASSERT_TRUE(renderCapture(withThresholds(o, {0, 0, 0}), low));
        ASSERT_TRUE(renderCapture(o, own));
        ASSERT_TRUE(renderCapture(withThresholds(o, {200, 240, 250}), high));
        EXPECT_GT(low.rays, own.rays);
        EXPECT_GT(own.rays, high.rays);
        EXPECT_GT(low.fieldEvaluations, own.fieldEvaluations);
        EXPECT_GT(own.fieldEvaluations, high.fieldEvaluations);
        const ShadeError lowError = shadeError(low.error), ownError = shadeError(own.error),
                         highError = shadeError(high.error);
        EXPECT_LT(lowError.meanAbsolute, ownError.meanAbsolute);
        EXPECT_LT(ownError.meanAbsolute, highError.meanAbsolute);
        EXPECT_LT(lowError.rms, ownError.rms);
        EXPECT_LT(ownError.rms, highError.rms);
        EXPECT_LT(lowError.shareOver[1], ownError.shareOver[1]);
        EXPECT_LT(ownError.shareOver[1], highError.shareOver[1]);
        // Every setting is measured against the same brute-force frames.
        EXPECT_EQ(low.bruteFieldEvaluations, high.bruteFieldEvaluations);
    }
}

// Thresholds of -1 refine every place, so level 1 marches and shades every pixel it covers
// from its own ray: the picture is brute force's there. surface_grid_mt's level 1 covers the
// visible picture but not the margin beyond it, whose column 640 and row 480 the last
// visible column and row are shaded from: there the cascade's neighbours are those of
// levels 8, 4 and 2, and only there may it differ.
TEST(Compare, RefiningEveryPlaceGivesBruteForceWhereLevelOneReaches) {
    for (Program program : gridPrograms) {
        SCOPED_TRACE(programInfo(program).name);
        Capture capture;
        const CaptureOptions o =
            withThresholds(comparing(program, programInfo(program).firstFrame + 30, 2), {-1, -1, -1});
        ASSERT_TRUE(renderCapture(o, capture));
        const int w = capture.width, h = capture.height;
        // Set for the one program whose differences at the rim are allowed; for the others the rim
        // is held to zero like the rest.
        const bool marginBeyond = program == Program::gridMt;
        long long inside = 0, edge = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const std::size_t i = static_cast<std::size_t>(r) * w + c;
                if (capture.shades[i] == capture.bruteShades[i]) continue;
                // The condition chooses which of the two counters is raised. The last column and
                // the last row count as edge, their shared corner once.
                ++(c == w - 1 || r == h - 1 ? edge : inside);
            }
        EXPECT_EQ(inside, 0) << "pixels inside the picture differ from brute force";
        // With no difference anywhere the figures have to take their exact limits: largest 0, an
        // infinite PSNR, SSIM 1 and no flicker, the last over the change between the two frames.
        if (!marginBeyond) {
            EXPECT_EQ(edge, 0);
            EXPECT_EQ(shadeError(capture.error).largest, 0);
            EXPECT_EQ(psnrText(shadeError(capture.error).psnr), "inf");
            EXPECT_EQ(shadeError(capture.error).ssim, 1.0);
            EXPECT_EQ(shadeError(capture.error).flicker, 0.0);
        }
        // Every pixel of level 1's region was marched, at one level or more.
        EXPECT_GE(capture.rays, static_cast<long long>(w) * h * o.frames);
    }
}

// ---- frames in files: CSV and sequences --------------------------------------------------------

std::vector<std::string> splitLine(const std::string& line, char separator) {
    // Keeps empty fields, so a,,b gives three and a text that ends in the separator gives an empty
    // last one. There is at least one field even for an empty text. The callers depend on this: it
    // is how an empty CSV cell and a closing newline are seen.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + 1)
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start));
    return fields;
}

struct CsvTable {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// The closing newline leaves an empty last line, which is checked and dropped. Fields are split at
// every comma with no regard to quotes, which suits tables of plain numbers and simple headings.
CsvTable parseCsv(const std::string& text) {
    CsvTable table;
    std::vector<std::string> lines = splitLine(text, '\n');
    EXPECT_TRUE(!lines.empty() && lines.back().empty()) << "ends in a newline";
    if (!lines.empty()) lines.pop_back();
    if (lines.empty()) return table;
    table.header = splitLine(lines.front(), ',');
    for (std::size_t k = 1; k < lines.size(); ++k) table.rows.push_back(splitLine(lines[k], ','));
    return table;
}

// PSNR is written as inf for equal pictures and needs its own case. An empty cell makes stod
// throw, so callers test cells that may be empty before they convert them.
double number(const std::string& text) {
    return text == "inf" ? std::numeric_limits<double>::infinity() : std::stod(text);
}

// Finds columns by their full heading, unit included, so tests do not depend on the order of the
// columns. A name that is not there fails the test and gives the header's length, one past the
// last cell.
std::size_t column(const CsvTable& table, const std::string& name) {
    const auto at = std::find(table.header.begin(), table.header.end(), name);
    EXPECT_NE(at, table.header.end()) << "no column " << name;
    return static_cast<std::size_t>(at - table.header.begin());
}

TEST(CommandLineTool, CsvHasOneRowPerFrameOfTheNamedColumnsAndUnits) {
    const std::vector<std::string> plain = {"frame [frame]", "rays [rays]",   "rays_8 [rays]",
                                            "rays_4 [rays]", "rays_2 [rays]", "rays_1 [rays]",
                                            "field_evaluations [evaluations]", "time [ms]"};
    // Measuring adds its columns behind the plain ones, so a reader of the plain table finds the
    // same columns in the same places.
    std::vector<std::string> compared = plain;
    for (const char* name : {"brute_rays [rays]", "brute_field_evaluations [evaluations]", "brute_time [ms]",
                             "mean_error [shades]", "max_error [shades]", "rms_error [shades]", "psnr [dB]",
                             "off_by_over_0 [% of pixels]", "off_by_over_8 [% of pixels]",
                             "off_by_over_32 [% of pixels]", "ssim [unitless]", "flicker [shades per pixel]",
                             "popping_over_8 [% of pixels]"})
        compared.push_back(name);
    const struct {
        std::vector<std::string> arguments;
        CaptureOptions options;
        bool compared;
    } cases[] = {
        {{"surface_grid", "--frame", "610", "--frames", "4", "--csv", "r.csv"},
         options(Program::grid, 610, 4, false, false), false},
        {{"surface_brute", "--frames", "2", "--csv", "r.csv"}, options(Program::brute, 0, 2, false, false), false},
        {{"surface_grid_mt", "--frame", "668.5", "--frames", "3", "--compare", "--csv", "r.csv"},
         comparing(Program::gridMt, 668.5, 3), true},
        {{"surface_grid_gray", "--frame", "5", "--frames", "3", "--compare", "--thresholds", "10,20,30", "--csv",
          "r.csv"},
         withThresholds(comparing(Program::gridGray, 5, 3), {10, 20, 30}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + (c.compared ? " --compare" : ""));
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const CsvTable table = parseCsv(readFile(scratch.work() / "r.csv"));
        EXPECT_EQ(table.header, c.compared ? compared : plain);
        ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(c.options.frames));

        CaptureOptions recorded = c.options;
        // Asking for a CSV is what makes the capture keep a record of each frame; without it there
        // would be nothing to compare the rows with.
        recorded.csv = "r.csv";
        Capture expected;
        ASSERT_TRUE(renderCapture(recorded, expected));
        ASSERT_EQ(expected.records.size(), table.rows.size());
        // surface_brute has no levels, and its four level columns are still there but empty, not
        // zero, so the header is the same for every program.
        const bool levels = c.options.program != Program::brute;
        for (std::size_t k = 0; k < table.rows.size(); ++k) {
            SCOPED_TRACE(k);
            const std::vector<std::string>& row = table.rows[k];
            ASSERT_EQ(row.size(), table.header.size());
            const FrameRecord& record = expected.records[k];
            // Rows are numbered by the program's own frame, so a run from 668.5 gives 668.5, 669.5
            // and 670.5.
            EXPECT_EQ(number(row[column(table, "frame [frame]")]), c.options.frame + static_cast<double>(k));
            EXPECT_EQ(number(row[column(table, "rays [rays]")]), record.rays);
            long long levelSum = 0;
            for (int step : {8, 4, 2, 1}) {
                const std::string& cell = row[column(table, "rays_" + std::to_string(step) + " [rays]")];
                EXPECT_EQ(cell.empty(), !levels) << step;
                // An empty cell cannot be converted, so the loop moves on before the number is
                // read.
                if (!levels) continue;
                EXPECT_EQ(number(cell), record.levelRays[step]) << step;
                levelSum += std::stoll(cell);
            }
            if (levels) {
                EXPECT_EQ(levelSum, record.rays);
            }
            EXPECT_EQ(number(row[column(table, "field_evaluations [evaluations]")]), record.fieldEvaluations);
            EXPECT_GE(number(row[column(table, "time [ms]")]), 0.0);
            if (!c.compared) continue;
            EXPECT_EQ(number(row[column(table, "brute_rays [rays]")]), record.bruteRays);
            EXPECT_EQ(number(row[column(table, "brute_field_evaluations [evaluations]")]), record.bruteFieldEvaluations);
            const ShadeError e = shadeError(record.error);
            EXPECT_GT(e.meanAbsolute, 0.0);
            EXPECT_NEAR(number(row[column(table, "mean_error [shades]")]), e.meanAbsolute, 1e-6);
            EXPECT_EQ(number(row[column(table, "max_error [shades]")]), e.largest);
            EXPECT_NEAR(number(row[column(table, "rms_error [shades]")]), e.rms, 1e-6);
            // Compared as text, because the table prints the rounded form and an infinite value
            // has no distance to measure.
            EXPECT_EQ(row[column(table, "psnr [dB]")], psnrText(e.psnr));
            // The library keeps shares from 0 to 1 and the table prints percent, hence the factor
            // of 100 here and for popping.
            EXPECT_NEAR(number(row[column(table, "off_by_over_0 [% of pixels]")]), e.shareOver[0] * 100.0, 1e-6);
            EXPECT_NEAR(number(row[column(table, "off_by_over_8 [% of pixels]")]), e.shareOver[1] * 100.0, 1e-6);
            EXPECT_NEAR(number(row[column(table, "off_by_over_32 [% of pixels]")]), e.shareOver[2] * 100.0, 1e-6);
            ASSERT_TRUE(e.ssim);
            EXPECT_NEAR(number(row[column(table, "ssim [unitless]")]), *e.ssim, 1e-8);
            const std::string& flicker = row[column(table, "flicker [shades per pixel]")];
            const std::string& popping = row[column(table, "popping_over_8 [% of pixels]")];
            EXPECT_EQ(flicker.empty(), k == 0) << "the first frame has no frame before it";
            EXPECT_EQ(popping.empty(), k == 0);
            // The first row's cells for flicker and popping have just been checked to be empty;
            // reading them as numbers would throw.
            if (k == 0) continue;
            ASSERT_TRUE(e.flicker && e.poppingShare);
            EXPECT_NEAR(number(flicker), *e.flicker, 1e-6);
            EXPECT_NEAR(number(popping), *e.poppingShare * 100.0, 1e-6);
        }
    }
}

// Frames rendered several at once are measured as one after another would be: each frame's
// SSIM of its own shades, and its flicker against the frame before, across windows too.
TEST(Compare, StructureAndFlickerOfEveryFrameOnAnyThreads) {
    const struct {
        Program program;
        double frame;
        int frames;
    } cases[] = {{Program::grid, 700, 7}, {Program::gridGray, 40, 5}};
    FrameThreads threads;
    // Three threads split 7 frames into windows of 3, 3 and 1, so frames 3 and 6 open a window and
    // their flicker needs shades that the window before left behind.
    ASSERT_TRUE(startFrameThreads(threads, 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(programInfo(c.program).name);
        // One capture on one thread for each frame, which gives both the shades to measure and the
        // frame before to compare with.
        std::vector<Capture> alone(static_cast<std::size_t>(c.frames));
        for (int k = 0; k < c.frames; ++k) {
            // surface_grid_gray's frame follows those before it: its run is replayed up to it.
            const bool replays = programInfo(c.program).replaysFromFirst;
            // Both forms end at frame c.frame + k. For k = 2 surface_grid renders 702 alone, while
            // surface_grid_gray renders 40 to 42 and keeps the last.
            CaptureOptions o = comparing(c.program, replays ? c.frame : c.frame + k, replays ? k + 1 : 1);
            ASSERT_TRUE(renderCapture(o, alone[static_cast<std::size_t>(k)]));
        }
        CaptureOptions o = comparing(c.program, c.frame, c.frames);
        o.csv = "r.csv";
        Capture run;
        ASSERT_TRUE(renderCapture(o, run, nullptr, &threads));
        ASSERT_EQ(run.records.size(), alone.size());
        double flickerTotal = 0;
        for (std::size_t k = 0; k < alone.size(); ++k) {
            SCOPED_TRACE(k);
            const Capture& a = alone[k];
            const ShadeError e = shadeError(run.records[k].error);
            SsimRows rows;
            prepareSsim(rows, a.width);
            ASSERT_TRUE(e.ssim);
            EXPECT_DOUBLE_EQ(*e.ssim, meanSsim(a.shades.data(), a.bruteShades.data(), a.width, a.height, rows));
            if (k == 0) {
                // The first frame has no predecessor, and the loop leaves before alone[k - 1]
                // would reach below zero.
                EXPECT_FALSE(e.flicker);
                continue;
            }
            const Capture& before = alone[k - 1];
            long long sum = 0, popping = 0;
            for (std::size_t i = 0; i < a.shades.size(); ++i) {
                // The cascade's change less brute force's change, in int, so that byte values can
                // go negative. The result lies between -510 and 510.
                const int change = (a.shades[i] - before.shades[i]) - (a.bruteShades[i] - before.bruteShades[i]);
                sum += std::abs(change);
                popping += std::abs(change) > 8;
            }
            const double pixels = static_cast<double>(a.shades.size());
            ASSERT_TRUE(e.flicker && e.poppingShare);
            EXPECT_DOUBLE_EQ(*e.flicker, static_cast<double>(sum) / pixels);
            EXPECT_DOUBLE_EQ(*e.poppingShare, static_cast<double>(popping) / pixels);
            EXPECT_GT(sum, 0) << "the cascade's errors move from frame to frame";
            flickerTotal += static_cast<double>(sum) / pixels;
        }
        // Seven frames have only six changes between them, so the run's mean divides by one less
        // than the number of frames.
        EXPECT_NEAR(*shadeError(run.error).flicker, flickerTotal / (c.frames - 1), 1e-9);
    }
}

// Walks through names that are plain, patterns, or neither. A name is refused when the number
// stands in a directory, is padded with spaces, is wider than 10 digits, or comes twice; a refused
// name must not be marked as a pattern either.
TEST(SequencePattern, OneFrameNumberInTheFileNameAndNoOtherPercent) {
    const struct {
        const char* name;
        bool valid, isPattern;
        const char* frame0;
        const char* frame42;
    } cases[] = {
        {"plain.png", true, false, nullptr, nullptr},
        {"clip/frame_%05d.png", true, true, "clip/frame_00000.png", "clip/frame_00042.png"},
        {"f%d.png", true, true, "f0.png", "f42.png"},
        {"%01d", true, true, "0", "42"},
        {"a/b/%010d.png", true, true, "a/b/0000000000.png", "a/b/0000000042.png"},
        {"f_%d_%d.png", false, false, nullptr, nullptr},
        {"f_%5d.png", false, false, nullptr, nullptr},
        {"f_%011d.png", false, false, nullptr, nullptr},
        {"f_%0d.png", false, false, nullptr, nullptr},
        {"f_%%.png", false, false, nullptr, nullptr},
        {"f_%", false, false, nullptr, nullptr},
        {"f_%x.png", false, false, nullptr, nullptr},
        {"%d/f.png", false, false, nullptr, nullptr},
        {"clip/frame_%04f.png", true, true, "clip/frame_0000.png", "clip/frame_0042.png"},
        {"f%f.png", true, true, "f0.png", "f42.png"},
        {"f_%5f.png", false, false, nullptr, nullptr},
        {"f_%d_%f.png", false, false, nullptr, nullptr},
        {"%f/f.png", false, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequencePattern pattern;
        ASSERT_EQ(parseSequencePattern(c.name, pattern), c.valid);
        EXPECT_EQ(pattern.isPattern, c.isPattern);
        // The expected names are null for the rows that are no pattern, so the loop must not go on
        // with them.
        if (!c.isPattern) continue;
        EXPECT_EQ(sequenceFileName(pattern, 0), c.frame0);
        EXPECT_EQ(sequenceFileName(pattern, 42), c.frame42);
    }
    // The width is a minimum: 12345 in a field of two digits is written in full, so later frames
    // cannot fall onto the names of earlier ones.
    SequencePattern narrow;
    ASSERT_TRUE(parseSequencePattern("f%02d", narrow));
    EXPECT_EQ(sequenceFileName(narrow, 12345), "f12345") << "a wider number is never cut";

    // %f counts from the first frame, as the program does, fractions and all; %d from 0.
    const struct {
        const char* name;
        double firstFrame;
        const char* frame2;
    } numbered[] = {
        {"f_%04f.png", 700, "f_0702.png"},
        {"f_%04d.png", 700, "f_0002.png"},
        {"f_%f.png", 768.5, "f_770.5.png"},
        {"f_%04f.png", 768.25, "f_0770.25.png"},
    };
    for (const auto& c : numbered) {
        SCOPED_TRACE(c.name);
        SequencePattern pattern;
        ASSERT_TRUE(parseSequencePattern(c.name, pattern));
        // The parser knows only the name, so the first frame is filled in afterwards. In the rows
        // above it was left alone, and %f then counts from 0 just as %d does.
        pattern.firstFrame = c.firstFrame;
        EXPECT_EQ(sequenceFileName(pattern, 2), c.frame2);
    }
}

// Each file of the sequence must be the picture of its own frame, not the last one repeated, and
// the tool must not add its usual single picture.
TEST(CommandLineTool, ASequenceWritesEveryFrameAtTheProgramsSize) {
    const struct {
        std::vector<std::string> arguments;
        Program program;
        double frame;
        int frames;
        bool overlay;
        int number;  // in the first file's name
    } cases[] = {
        {{"surface_grid", "--frame", "700", "--frames", "3", "--overlay", "--out", "clip/f_%04d.png"}, Program::grid,
         700, 3, true, 0},
        {{"surface_brute", "--frames", "2", "--out", "clip/f_%04d.png"}, Program::brute, 0, 2, false, 0},
        {{"surface_grid_gray", "--frame", "4", "--frames", "2", "--out", "clip/f_%04d.png", "--compare"},
         Program::gridGray, 4, 2, false, 0},
        {{"surface_grid", "--frame", "700", "--frames", "3", "--out", "clip/f_%04f.png"}, Program::grid, 700, 3, false,
         700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ScratchDirectory scratch;
        fs::create_directory(scratch.work() / "clip");
        const ToolRun run = runTool(scratch, c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // Builds the expected name from the number in the table, 0 for %d and 700 for %f, so the
        // same code checks both ways of numbering.
        const auto name = [&](int k) {
            char text[32];
            std::snprintf(text, sizeof text, "f_%04d.png", c.number + k);
            return std::string(text);
        };
        std::set<std::string> names;
        for (int k = 0; k < c.frames; ++k) names.insert(name(k));
        EXPECT_EQ(filesIn(scratch.work() / "clip"), names);
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"clip"}) << "no single picture beside them";
        // A sequence is named in the summary by its first and last file.
        EXPECT_NE(run.out.find(" -> clip/" + name(0) + " .. clip/" + name(c.frames - 1) + "\n"), std::string::npos)
            << run.out;
        for (int k = 0; k < c.frames; ++k) {
            SCOPED_TRACE(k);
            // Frame k is the picture a capture ending at frame N+k keeps.
            Capture expected;
            // The length k + 1 is varied and not the start, so surface_grid_gray reaches each
            // frame by the same route as in the run and the same code serves every program.
            ASSERT_TRUE(renderCapture(options(c.program, c.frame, k + 1, false, c.overlay), expected));
            DecodedPng png;
            ASSERT_TRUE(decodePng(scratch.work() / "clip" / name(k), png));
            EXPECT_EQ(static_cast<int>(png.header.width), programInfo(c.program).width);
            EXPECT_EQ(static_cast<int>(png.header.height), programInfo(c.program).height);
            ASSERT_EQ(png.rgb.size(), expected.pixels.size() * 3);
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < expected.pixels.size(); ++i)
                mismatches += png.rgb[3 * i] != (expected.pixels[i] >> 16 & 0xFF) ||
                              png.rgb[3 * i + 1] != (expected.pixels[i] >> 8 & 0xFF) ||
                              png.rgb[3 * i + 2] != (expected.pixels[i] & 0xFF);
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

// ---- the error map -------------------------------------------------------------------------

double luminance(std::uint32_t colour) {
    // The usual weights for the brightness of red, green and blue, applied to the stored values as
    // they are. They add up to 1, so white gives 255; green counts for most of it.
    return 0.2126 * (colour >> 16 & 0xFF) + 0.7152 * (colour >> 8 & 0xFF) + 0.0722 * (colour & 0xFF);
}

// The map uses grey for pixels without error, so telling grey from colour is how the tests tell
// the two kinds apart.
bool isGrey(std::uint32_t colour) {
    return (colour >> 16 & 0xFF) == (colour & 0xFF) && (colour >> 8 & 0xFF) == (colour & 0xFF);
}

TEST(ErrorMap, ColoursByErrorBrighterAsItGrowsNeverGrey) {
    // Below any brightness, so the first colour passes; after that each one is held against the
    // one before, and equal steps are allowed.
    double previous = -1;
    for (int error = 1; error <= 255; ++error) {
        const std::uint32_t colour = errorColour(error);
        EXPECT_FALSE(isGrey(colour)) << error << " could be taken for an exact pixel";
        EXPECT_GE(luminance(colour), previous) << error;
        previous = luminance(colour);
    }
    EXPECT_GT(luminance(errorColour(255)), 4 * luminance(errorColour(1)));
    // Exact pixels keep the picture's shape, dimmed below the scale's bright end.
    for (int shade : {0, 100, 255}) {
        EXPECT_TRUE(isGrey(exactColour(shade)));
        // Even the brightest exact pixel, for shade 255, has to stay darker than an error of 64,
        // so that larger errors stand out wherever they lie.
        EXPECT_LT(luminance(exactColour(shade)), luminance(errorColour(64)));
    }
    // For greys the packed values order like the shades, since all three bytes grow together.
    EXPECT_LT(exactColour(100), exactColour(200));
}

TEST(ErrorMap, PictureOfTheErrorOverTheDimmedReferenceAndALegend) {
    const int width = 640, height = 16;
    std::vector<std::uint8_t> reference(width * height), shades(width * height);
    // Every seventh pixel is changed, and a few of those come out equal again, such as pixel 0. At
    // pixel 7 the shade is 217 against 7, an error of 210. Both branches of the check below are
    // therefore used many times.
    for (int i = 0; i < width * height; ++i) {
        reference[i] = static_cast<std::uint8_t>(i % 256);
        shades[i] = static_cast<std::uint8_t>(i % 7 == 0 ? (i * 31) % 256 : i % 256);
    }
    const ErrorMap map = errorMap(shades.data(), reference.data(), width, height);
    ASSERT_EQ(map.width, width);
    // The legend lies under the picture, so the picture's own rows keep their index in the map.
    ASSERT_EQ(map.height, height + errorMapLegendHeight);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * width + c;
            const int error = std::abs(shades[i] - reference[i]);
            ASSERT_EQ(map.pixels[i], error == 0 ? exactColour(reference[i]) : errorColour(error)) << c << "," << r;
        }
    // The legend shows both ends of the scale, and text in a colour of its own.
    const std::set<std::uint32_t> legend(map.pixels.begin() + static_cast<std::ptrdiff_t>(width) * height,
                                         map.pixels.end());
    EXPECT_TRUE(legend.contains(errorColour(1)));
    EXPECT_TRUE(legend.contains(errorColour(255)));
    EXPECT_TRUE(std::any_of(legend.begin(), legend.end(), [](std::uint32_t p) { return isGrey(p) && luminance(p) > 200; }));

    // A picture narrower than the legend sits at the left of a map wide enough for it.
    const ErrorMap narrow = errorMap(shades.data(), reference.data(), 160, 8);
    // Pixel 200 lies in the first row, right of a picture only 160 wide, and has to be background
    // rather than the start of the next row.
    EXPECT_EQ(narrow.width, errorMapMinimumWidth);
    EXPECT_EQ(narrow.pixels[200], 0u);
}

// The ssim map colours a pixel exactly where its window holds a pixel that differs: one
// pixel off colours the square of windows around it, and no other; identical pictures map
// to the dimmed reference alone. Its legend is the shade map's bar with other words.
TEST(ErrorMap, SsimMapColoursTheWindowsAroundADifference) {
    const int width = 40, height = 30, x0 = 20, y0 = 10;
    std::vector<std::uint8_t> reference(width * height), shades;
    // Values stay below 200, so adding 40 to one of them further down cannot wrap around in the
    // byte.
    for (int i = 0; i < width * height; ++i) reference[i] = static_cast<std::uint8_t>(i * 37 % 200);
    shades = reference;
    // Made before the pixel is changed, while both buffers are equal, to show what the map looks
    // like without any difference.
    const ErrorMap same = errorMap(shades.data(), reference.data(), width, height, ErrorMapKind::ssim);
    shades[static_cast<std::size_t>(y0) * width + x0] += 40;
    const ErrorMap map = errorMap(shades.data(), reference.data(), width, height, ErrorMapKind::ssim);
    ASSERT_EQ(map.width, errorMapMinimumWidth);
    ASSERT_EQ(map.height, height + errorMapLegendHeight);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            // Two indices are needed because the map is wider than the picture: i steps through
            // the shades by the picture's width and p through the map by its own.
            const std::size_t i = static_cast<std::size_t>(r) * width + c, p = static_cast<std::size_t>(r) * map.width + c;
            EXPECT_EQ(same.pixels[p], exactColour(reference[i])) << c << "," << r;
            // A window holds the changed pixel when its centre is within the radius in both
            // directions, which makes a square around it and not a circle.
            const bool near = std::abs(c - x0) <= ssimRadius && std::abs(r - y0) <= ssimRadius;
            EXPECT_EQ(map.pixels[p] != exactColour(reference[i]), near) << c << "," << r;
            if (near) {
                EXPECT_FALSE(isGrey(map.pixels[p])) << c << "," << r;
            }
        }
    const ErrorMap shade = errorMap(shades.data(), reference.data(), width, height);
    // Everything below the picture's rows. Both maps have the same width and height, so the
    // results can be compared entry by entry.
    const auto legendOf = [&](const ErrorMap& m) {
        return std::vector<std::uint32_t>(m.pixels.begin() + static_cast<std::ptrdiff_t>(m.width) * height, m.pixels.end());
    };
    const std::vector<std::uint32_t> ssimLegend = legendOf(map), shadeLegend = legendOf(shade);
    EXPECT_NE(ssimLegend, shadeLegend);
    const std::set<std::uint32_t> colours(ssimLegend.begin(), ssimLegend.end());
    EXPECT_TRUE(colours.contains(errorColour(1)));
    EXPECT_TRUE(colours.contains(errorColour(255)));
    // The bar's own rows are the same in both.
    const auto barRow = [&](const std::vector<std::uint32_t>& legend) {
        // Row 10 of the legend runs through the colour bar and is clear of the words, in which the
        // two legends differ.
        return std::vector<std::uint32_t>(legend.begin() + 10 * map.width, legend.begin() + 11 * map.width);
    };
    EXPECT_EQ(barRow(ssimLegend), barRow(shadeLegend));
}

TEST(ErrorMap, EveryDigitIsDrawnAndNoTwoAlike) {
    std::set<std::vector<std::uint32_t>> drawings;
    for (char digit = '0'; digit <= '9'; ++digit) {
        // A canvas of exactly one digit at scale 1, so anything drawn outside the cell would have
        // to be clipped and each drawing can be compared as a whole.
        ErrorMap cell;
        cell.width = 3;
        cell.height = 5;
        cell.pixels.assign(15, 0u);
        drawText(cell, 0, 0, std::string(1, digit), 0xFFFFFF, 1);
        EXPECT_NE(std::count(cell.pixels.begin(), cell.pixels.end(), 0xFFFFFFu), 0) << digit;
        drawings.insert(cell.pixels);
    }
    // A set keeps equal drawings once, so ten entries mean ten different shapes.
    EXPECT_EQ(drawings.size(), 10u);
    // Three digits of width 3 with a column between them make 11, and at scale 2 that is 22; there
    // is no gap behind the last.
    EXPECT_EQ(textWidth("255", 2), 22);
}

TEST(CommandLineTool, WritesTheErrorMapOfTheLastFrame) {
    // Runs the same comparison for both kinds of map. The default kind is asked for by leaving the
    // option out, which also checks that default through the real command line.
    for (const auto& [kind, extra] : {std::pair{ErrorMapKind::shade, std::vector<std::string>{}},
                                      std::pair{ErrorMapKind::ssim, std::vector<std::string>{"--error-map-kind", "ssim"}}}) {
        SCOPED_TRACE(extra.empty() ? "shade" : "ssim");
        const ScratchDirectory scratch;
        std::vector<std::string> arguments = {"surface_grid", "--frame", "699", "--frames", "2", "--compare",
                                              "--error-map", "map.png", "--out", "pic.png"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolRun run = runTool(scratch, arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(filesIn(scratch.work()), (std::set<std::string>{"map.png", "pic.png"}));
        const std::vector<std::string> lines = splitLine(run.out, '\n');
        // Four lines and the empty rest behind the last newline: the summary, brute force, the
        // error, and the structure.
        ASSERT_EQ(lines.size(), 5u) << run.out;
        // Two frames of 307200 rays: the figures cover the whole run, although the map shows its
        // last frame only.
        EXPECT_TRUE(lines[1].starts_with("brute force: 614400 rays, ")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("error against brute force, in shades 0-255: mean ")) << lines[2];
        EXPECT_TRUE(lines[2].ends_with(" -> map.png")) << lines[2];
        // SSIM starts with 0 here, as the cascade does not match brute force exactly; a 1 would
        // mean that nothing was compared.
        EXPECT_TRUE(lines[3].starts_with("structure and change against brute force: SSIM 0.")) << lines[3];
        EXPECT_NE(lines[3].find("; flicker "), std::string::npos) << lines[3];

        Capture expected;
        ASSERT_TRUE(renderCapture(comparing(Program::grid, 699, 2), expected));
        const ErrorMap map =
            errorMap(expected.shades.data(), expected.bruteShades.data(), expected.width, expected.height, kind);
        DecodedPng png;
        ASSERT_TRUE(decodePng(scratch.work() / "map.png", png));
        ASSERT_EQ(static_cast<int>(png.header.width), map.width);
        ASSERT_EQ(static_cast<int>(png.header.height), map.height);
        ASSERT_EQ(png.rgb.size(), map.pixels.size() * 3);
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < map.pixels.size(); ++i)
            mismatches += png.rgb[3 * i] != (map.pixels[i] >> 16 & 0xFF) ||
                          png.rgb[3 * i + 1] != (map.pixels[i] >> 8 & 0xFF) || png.rgb[3 * i + 2] != (map.pixels[i] & 0xFF);
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST(ParseCommandLine, MeasuringOptions) {
    // The bare line must leave every measuring option off, since comparing renders a second
    // picture for each frame.
    const CommandLine plain = parse({"surface_grid"});
    ASSERT_EQ(plain.outcome, OptionsOutcome::run);
    EXPECT_FALSE(plain.options.thresholdsGiven);
    EXPECT_FALSE(plain.options.compare);
    EXPECT_EQ(plain.options.errorMap, "");
    EXPECT_EQ(plain.options.errorMapKind, ErrorMapKind::shade);
    EXPECT_EQ(plain.options.csv, "");
    for (const auto& [kind, expected] : {std::pair{"shade", ErrorMapKind::shade}, std::pair{"ssim", ErrorMapKind::ssim}}) {
        const CommandLine chosen = parse({"surface_grid", "--compare", "--error-map", "e.png", "--error-map-kind", kind});
        ASSERT_EQ(chosen.outcome, OptionsOutcome::run) << chosen.text;
        EXPECT_EQ(chosen.options.errorMapKind, expected) << kind;
    }

    // The value -1,0,255 begins with a dash and still has to be taken as a value, not as an
    // option. It also uses both ends of the accepted range.
    const CommandLine line = parse({"surface_grid_mt", "--thresholds", "-1,0,255", "--compare", "--error-map=e.png",
                                    "--csv", "r.csv", "--out", "f/%03d.png"});
    ASSERT_EQ(line.outcome, OptionsOutcome::run) << line.text;
    EXPECT_TRUE(line.options.thresholdsGiven);
    EXPECT_EQ(std::vector<int>(line.options.thresholds, line.options.thresholds + 3), (std::vector<int>{-1, 0, 255}));
    EXPECT_TRUE(line.options.compare);
    EXPECT_EQ(line.options.errorMap, "e.png");
    EXPECT_EQ(line.options.csv, "r.csv");
    EXPECT_EQ(line.options.out, "f/%03d.png");
    const CommandLine twice = parse({"surface_grid_gray", "--thresholds", "-1,-1,-1", "--thresholds", "9,8,7"});
    // A repeated option is an error even when each value is valid; the first is not silently
    // dropped for the second.
    EXPECT_EQ(twice.outcome, OptionsOutcome::usageError);
    EXPECT_EQ(twice.text, "--thresholds is given 2 times; it takes one value");
}

// Gives the three thresholds a program is built with, in the order in which --thresholds takes
// them. The pointer leads into the program's own table and must not be written through.
const int* ownThresholds(Program program) {
    switch (program) {
        case Program::gridMt: return contextCascade.thresholds;
        case Program::gridGray: return surfaceGridGrayCascade.thresholds;
        default: return surfaceGridCascade.thresholds;
    }
}

TEST(RenderCapture, ThresholdsChangeOnlyTheCascade) {
    for (Program program : gridPrograms) {
        SCOPED_TRACE(programInfo(program).name);
        // The overlay colours pixels by the level that reached them, so a change in refinement
        // shows in the picture even where the shade stays the same.
        const CaptureOptions o = options(program, programInfo(program).firstFrame + 5, 2, false, true);
        const int* own = ownThresholds(program);
        Capture plain, given, coarser;
        ASSERT_TRUE(renderCapture(o, plain));
        ASSERT_TRUE(renderCapture(withThresholds(o, {own[0], own[1], own[2]}), given));
        // Raising the first threshold alone makes step 8 refine fewer places. The lattice of step
        // 8 is marched in any case, so its count stays, and the first effect is fewer rays at step
        // 4.
        ASSERT_TRUE(renderCapture(withThresholds(o, {own[0] + 40, own[1], own[2]}), coarser));
        // The program's own thresholds, given, render exactly what the program renders.
        EXPECT_TRUE(plain.pixels == given.pixels);
        EXPECT_EQ(plain.rays, given.rays);
        EXPECT_FALSE(plain.pixels == coarser.pixels);
        EXPECT_EQ(coarser.levelRays[8], plain.levelRays[8]) << "step 8 marches its whole lattice whatever follows";
        EXPECT_LT(coarser.levelRays[4], plain.levelRays[4]);
    }
}

// ---- the sweep ------------------------------------------------------------------------------

SweepSetting point(double cost, double error) {
    // A setting with only the two figures the frontier looks at by default, so the rule can be
    // tested without rendering.
    SweepSetting s;
    s.fieldEvaluations = cost;
    s.error.meanAbsolute = error;
    return s;
}

// A setting is off the frontier when another is at least as good in both cost and error and better
// in one. Of two that are equal both stay; a third with the same error and a higher cost goes.
TEST(SweepFrontier, MarksExactlyTheSettingsNoOtherBeats) {
    // In the last row the points are not sorted by cost. {40, 2} falls to {30, 2}, which is
    // cheaper at the same error, and {45, 3} falls to it as well, while {60, 0.5} stays as the
    // most exact although it costs most.
    const struct {
        std::vector<std::pair<double, double>> points;  // cost, error
        std::vector<bool> frontier;
    } cases[] = {
        {{{10, 5}}, {true}},
        {{{10, 5}, {20, 1}, {30, 0}}, {true, true, true}},
        {{{10, 5}, {20, 6}, {30, 0}}, {true, false, true}},
        {{{10, 5}, {10, 4}}, {false, true}},
        {{{10, 5}, {10, 5}, {12, 5}}, {true, true, false}},
        {{{50, 1}, {40, 2}, {45, 3}, {30, 2}, {60, 0.5}}, {true, false, false, true, true}},
    };
    for (const auto& c : cases) {
        std::vector<SweepSetting> settings;
        for (const auto& [cost, error] : c.points) settings.push_back(point(cost, error));
        markFrontier(settings);
        for (std::size_t k = 0; k < settings.size(); ++k) EXPECT_EQ(settings[k].frontier, c.frontier[k]) << k;
    }
}

// The measures beside the mean error: SSIM the higher the better, flicker the lower.
TEST(SweepFrontier, OnSsimTheHigherIsTheBetterOnFlickerTheLower) {
    const struct {
        FrontierMeasure measure;
        std::vector<std::pair<double, double>> points;  // cost, the measure
        std::vector<bool> frontier;
    } cases[] = {
        {FrontierMeasure::ssim, {{10, 0.9}, {20, 0.95}, {30, 1}}, {true, true, true}},
        {FrontierMeasure::ssim, {{10, 0.9}, {20, 0.85}, {30, 1}}, {true, false, true}},
        {FrontierMeasure::ssim, {{10, 0.9}, {10, 0.91}}, {false, true}},
        {FrontierMeasure::ssim, {{10, 0.9}, {10, 0.9}, {12, 0.9}}, {true, true, false}},
        {FrontierMeasure::flicker, {{10, 3}, {20, 1}, {30, 0}}, {true, true, true}},
        {FrontierMeasure::flicker, {{10, 3}, {20, 4}, {30, 0}}, {true, false, true}},
        {FrontierMeasure::flicker, {{10, 3}, {10, 2.5}}, {false, true}},
        {FrontierMeasure::flicker, {{10, 3}, {10, 3}, {12, 3}}, {true, true, false}},
        {FrontierMeasure::flicker, {{50, 0.2}, {40, 0.5}, {45, 0.7}, {30, 0.5}, {60, 0}}, {true, false, false, true, true}},
    };
    for (const auto& c : cases) {
        std::vector<SweepSetting> settings;
        for (const auto& [cost, value] : c.points) {
            // The mean error, and the other measure, alone would put a different set on the
            // frontier: each worsens with the cost.
            settings.push_back(point(cost, cost));
            // SSIM falls with the cost here unless it is the measure under test: a cost of 20
            // gives 0.8. Judged by a wrong measure only the cheapest settings would be marked,
            // which disagrees with the expected rows.
            settings.back().error.ssim = c.measure == FrontierMeasure::ssim ? value : 1 - cost / 100;
            settings.back().error.flicker = c.measure == FrontierMeasure::flicker ? value : cost;
        }
        markFrontier(settings, c.measure);
        for (std::size_t k = 0; k < settings.size(); ++k) EXPECT_EQ(settings[k].frontier, c.frontier[k]) << k;
    }
}

std::string settingName(const Thresholds& t) {
    return std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]);
}

// No setting on the frontier is beaten on both cost and error, and every other one is.
void expectNonDominatedFrontier(const std::vector<SweepSetting>& settings) {
    // Checks the definition by comparing each setting with every other, without sorting. A setting
    // meets itself in this loop too, but the second half of the condition asks for a strict gain,
    // so it cannot beat itself.
    for (const SweepSetting& s : settings) {
        const bool beaten = std::any_of(settings.begin(), settings.end(), [&](const SweepSetting& other) {
            return other.fieldEvaluations <= s.fieldEvaluations && other.error.meanAbsolute <= s.error.meanAbsolute &&
                   (other.fieldEvaluations < s.fieldEvaluations || other.error.meanAbsolute < s.error.meanAbsolute);
        });
        EXPECT_EQ(s.frontier, !beaten) << settingName(s.thresholds);
    }
}

SweepOptions sweepOptions(Program program, double frame, int frames, std::vector<Thresholds> settings) {
    SweepOptions o;
    o.program = program;
    o.frame = frame;
    o.frames = frames;
    o.settings = std::move(settings);
    return o;
}

// On one thread, and on four, where the settings' frames render at once, one thread each.
TEST(Sweep, MeasuresEachSettingAsACaptureDoesAndMarksANonDominatedFrontier) {
    for (int count : {1, 4}) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        FrameThreads threads;
        ASSERT_TRUE(startFrameThreads(threads, count));
        // The settings are chosen to include wasteful ones, such as a fine first level followed by
        // a coarse second, so that the frontier leaves some out. They are in no particular order,
        // and the result must keep the order given.
        const SweepOptions o = sweepOptions(
            Program::grid, 650, 2,
            {{25, 65, 120}, {255, 255, 255}, {-1, -1, -1}, {0, 200, 0}, {80, 80, 80}, {200, 0, 0}, {10, 30, 60}});
        SweepResult result;
        ASSERT_TRUE(runSweep(o, result, nullptr, &threads));
        ASSERT_EQ(result.settings.size(), o.settings.size());
        expectNonDominatedFrontier(result.settings);
        const auto onFrontier = [](const SweepSetting& s) { return s.frontier; };
        EXPECT_TRUE(std::any_of(result.settings.begin(), result.settings.end(), onFrontier));
        EXPECT_FALSE(std::all_of(result.settings.begin(), result.settings.end(), onFrontier))
            << "settings that spend rays where they do not help are off the frontier";
        // The sweep reports figures for one frame, so this is 640 * 480 although two frames were
        // measured.
        EXPECT_DOUBLE_EQ(result.bruteRays, 307200);

        for (std::size_t k = 0; k < o.settings.size(); ++k) {
            const SweepSetting& s = result.settings[k];
            SCOPED_TRACE(settingName(s.thresholds));
            EXPECT_EQ(s.thresholds, o.settings[k]);
            Capture capture;
            ASSERT_TRUE(renderCapture(withThresholds(comparing(o.program, o.frame, o.frames), s.thresholds), capture));
            // The capture adds up its two frames and the sweep gives the mean, hence the division
            // by 2 here and below. The error figures are means already and are compared as they
            // are.
            EXPECT_DOUBLE_EQ(s.rays, capture.rays / 2.0);
            for (int step : {1, 2, 4, 8}) EXPECT_DOUBLE_EQ(s.levelRays[step], capture.levelRays[step] / 2.0);
            EXPECT_DOUBLE_EQ(s.fieldEvaluations, capture.fieldEvaluations / 2.0);
            const ShadeError e = shadeError(capture.error);
            EXPECT_DOUBLE_EQ(s.error.meanAbsolute, e.meanAbsolute);
            EXPECT_EQ(s.error.largest, e.largest);
            EXPECT_DOUBLE_EQ(s.error.rms, e.rms);
            // Both sides are optional values and are compared exactly: the sweep must arrive at
            // the same number as the capture, not merely close to it.
            EXPECT_EQ(s.error.ssim, e.ssim);
            ASSERT_TRUE(e.flicker && e.poppingShare);
            EXPECT_EQ(s.error.flicker, e.flicker);
            EXPECT_EQ(s.error.poppingShare, e.poppingShare);
            EXPECT_GT(s.milliseconds, 0.0);
            EXPECT_DOUBLE_EQ(result.bruteFieldEvaluations, capture.bruteFieldEvaluations / 2.0);
        }
    }
}

// surface_grid_gray's settings each go through the frames on a renderer of their own, in
// windows of frames when several threads take them: each setting's flicker is still its
// capture's, the first window's last frame against the next window's first included.
TEST(Sweep, FlickerOfFramesThatFollowTheOnesBeforeIsTheCapturesOnAnyThreads) {
    for (int count : {1, 2}) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        FrameThreads threads;
        ASSERT_TRUE(startFrameThreads(threads, count));
        // Three frames on two threads need a second window, so one change of error lies across the
        // boundary between windows.
        const SweepOptions o = sweepOptions(Program::gridGray, 4, 3, {{25, 65, 120}, {255, 255, 255}, {-1, -1, -1}});
        SweepResult result;
        ASSERT_TRUE(runSweep(o, result, nullptr, &threads));
        for (const SweepSetting& s : result.settings) {
            SCOPED_TRACE(settingName(s.thresholds));
            Capture capture;
            ASSERT_TRUE(renderCapture(withThresholds(comparing(o.program, o.frame, o.frames), s.thresholds), capture));
            const ShadeError e = shadeError(capture.error);
            ASSERT_TRUE(e.flicker && s.error.flicker);
            EXPECT_EQ(*s.error.flicker, *e.flicker);
            EXPECT_EQ(s.error.poppingShare, e.poppingShare);
            // Thresholds of -1 give brute force's picture in this program, so its error never
            // changes; the other settings must show some change, or the comparison would be of
            // zeros.
            if (s.thresholds[0] == -1) EXPECT_EQ(*s.error.flicker, 0.0);
            else EXPECT_GT(*s.error.flicker, 0.0);
        }
    }
}

TEST(SweepTool, TableAndCsvOfEverySettingWithItsFrontier) {
    const ScratchDirectory scratch;
    // The settings come from two options: the two listed ones first, then every combination of the
    // three lists of --grid. Two values, one and one make two more.
    const ToolRun run = runTool(scratch,
                                {"surface_grid_gray", "--frame", "3", "--frames", "2", "--thresholds",
                                 "30,60,90", "0,0,0", "--grid", "20,255", "60", "255", "--csv", "s.csv"},
                                "", SURFACE_SWEEP_BINARY);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> settings = {"30,60,90", "0,0,0", "20,60,255", "255,60,255"};
    const std::vector<std::string> lines = splitLine(run.out, '\n');
    // Three lines above the settings, one for each setting, and the empty rest behind the last
    // newline.
    ASSERT_EQ(lines.size(), 3 + settings.size() + 1) << run.out;
    EXPECT_TRUE(lines[0].starts_with("surface_grid_gray, 2 frames (3 to 4) per setting; brute force: 307200 rays, "))
        << lines[0];
    for (std::size_t k = 0; k < settings.size(); ++k) EXPECT_TRUE(lines[3 + k].starts_with(settings[k] + " ")) << lines[3 + k];

    const CsvTable table = parseCsv(readFile(scratch.work() / "s.csv"));
    ASSERT_EQ(table.rows.size(), settings.size());
    // Only the presence of these columns is checked here; column reports a name it cannot find,
    // and the index it returns is not needed.
    for (const char* name : {"threshold_8 [shades]", "rays [rays/frame]", "rays_1 [rays/frame]",
                             "field_evaluations [evaluations/frame]", "time [ms/frame]", "mean_error [shades]",
                             "psnr [dB]", "off_by_over_32 [% of pixels]", "frontier [1 on it]"})
        column(table, name);
    std::vector<SweepSetting> measured;
    for (std::size_t k = 0; k < table.rows.size(); ++k) {
        const std::vector<std::string>& row = table.rows[k];
        ASSERT_EQ(row.size(), table.header.size());
        EXPECT_EQ(row[0] + "," + row[1] + "," + row[2], settings[k]);
        // Rebuilds each setting from the printed numbers, so the frontier is judged by what a
        // reader of the CSV would see.
        SweepSetting s = point(number(row[column(table, "field_evaluations [evaluations/frame]")]),
                               number(row[column(table, "mean_error [shades]")]));
        s.frontier = row[column(table, "frontier [1 on it]")] == "1";
        // The table marks the frontier with a star at the end of the line and the CSV with a 1;
        // the two have to agree.
        EXPECT_EQ(lines[3 + k].ends_with(" *"), s.frontier) << lines[3 + k];
        measured.push_back(s);
    }
    expectNonDominatedFrontier(measured);
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"s.csv"});
}

// --frontier ssim and --frontier flicker mark exactly the settings no other beats on field
// evaluations and the measure, as the CSV gives them, and the table shows each setting's
// measure; brute force's own picture, -1,-1,-1, has SSIM 1 and flicker 0.
TEST(SweepTool, FrontierOnSsimAndOnFlicker) {
    const struct {
        std::string frontier, heading, csvColumn;
        // Counted in words along a printed line, where the setting is a single word because its
        // commas have no spaces behind them.
        int tableColumn;  // counted from 1, after the shares of pixels off
        bool higherIsBetter;
        double exact;  // -1,-1,-1's
    } cases[] = {
        {"ssim", "SSIM", "ssim [unitless]", 16, true, 1.0},
        {"flicker", "flicker", "flicker [shades per pixel]", 17, false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frontier);
        const ScratchDirectory scratch;
        // The settings range from brute force's own picture to hardly any refinement, with some
        // wasteful ones between, and three frames give two changes to measure flicker on.
        const ToolRun run = runTool(scratch,
                                    {"surface_grid", "--frame", "650", "--frames", "3", "--frontier", c.frontier,
                                     "--thresholds", "-1,-1,-1", "0,0,0", "25,65,120", "200,0,0", "0,200,0", "80,80,80",
                                     "255,255,255", "--csv", "s.csv"},
                                    "", SURFACE_SWEEP_BINARY);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = splitLine(run.out, '\n');
        ASSERT_GE(lines.size(), 3u) << run.out;
        EXPECT_TRUE(lines[1].ends_with("(field evaluations, " + c.heading + ")")) << lines[1];
        EXPECT_NE(lines[2].find(" SSIM flicker  pop % frontier"), std::string::npos) << lines[2];
        const CsvTable table = parseCsv(readFile(scratch.work() / "s.csv"));
        ASSERT_EQ(table.rows.size(), 7u);
        std::vector<std::pair<double, double>> measured;  // cost, measure
        std::vector<bool> frontier;
        for (std::size_t k = 0; k < table.rows.size(); ++k) {
            const std::vector<std::string>& row = table.rows[k];
            const double cost = number(row[column(table, "field_evaluations [evaluations/frame]")]);
            const double measure = number(row[column(table, c.csvColumn)]);
            frontier.push_back(row[column(table, "frontier [1 on it]")] == "1");
            EXPECT_EQ(lines[3 + k].ends_with(" *"), frontier.back()) << lines[3 + k];
            std::istringstream cells(lines[3 + k]);
            std::string cell;
            // Reads words until the wanted one is left in cell; the numbers are printed in padded
            // columns, so positions in the line would be less steady.
            for (int n = 0; n < c.tableColumn; ++n) cells >> cell;
            // The table rounds, so it may differ from the CSV by half of its last digit: 5e-7 for
            // six decimals and 5e-4 for three.
            EXPECT_NEAR(number(cell), measure, c.higherIsBetter ? 5e-7 : 5e-4) << lines[3 + k];
            measured.emplace_back(cost, measure);
        }
        EXPECT_EQ(measured[0].second, c.exact) << "-1,-1,-1 is brute force's picture";
        // Folds the two directions into one, so the rule below is written once for a measure that
        // should be high and for one that should be low.
        const auto better = [&](double a, double b) { return c.higherIsBetter ? a > b : a < b; };
        for (std::size_t k = 0; k < measured.size(); ++k) {
            const auto [cost, measure] = measured[k];
            const bool beaten = std::any_of(measured.begin(), measured.end(), [&](const auto& other) {
                // Not better than the other means that the other is at least as good. As with the
                // mean error, one strict gain is needed, so equal settings do not remove each
                // other.
                return other.first <= cost && !better(measure, other.second) &&
                       (other.first < cost || better(other.second, measure));
            });
            EXPECT_EQ(frontier[k], !beaten) << cost << " " << measure;
        }
        EXPECT_FALSE(std::all_of(frontier.begin(), frontier.end(), [](bool on) { return on; }));
    }
}

// One frame has no change from a frame before: the table shows none and the CSV leaves it empty.
TEST(SweepTool, OneFrameHasNoFlicker) {
    const ScratchDirectory scratch;
    const ToolRun run = runTool(scratch, {"surface_grid", "--frame", "650", "--thresholds", "25,65,120", "--frames", "1",
                                          "--csv", "s.csv"},
                                "", SURFACE_SWEEP_BINARY);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = splitLine(run.out, '\n');
    // Three lines above, one setting, and the empty rest behind the newline.
    ASSERT_EQ(lines.size(), 5u) << run.out;
    std::istringstream cells(lines[3]);
    // Splits the line at white space. Index 16 is the seventeenth word, the flicker column of the
    // frontier test, and the popping share follows it.
    std::vector<std::string> row{std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>()};
    ASSERT_GE(row.size(), 18u) << lines[3];
    EXPECT_EQ(row[16], "-");
    EXPECT_EQ(row[17], "-");
    const CsvTable table = parseCsv(readFile(scratch.work() / "s.csv"));
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0][column(table, "flicker [shades per pixel]")], "");
    EXPECT_EQ(table.rows[0][column(table, "popping_over_8 [% of pixels]")], "");
    // SSIM needs one frame only, so it has to be there while the two figures about change are
    // empty.
    EXPECT_NE(table.rows[0][column(table, "ssim [unitless]")], "");
}

TEST(SweepTool, BadUseIsOneLineAndAnExitStatusAndNoFile) {
    // Seventeen values in each list make 17 * 17 * 17 = 4913 settings, just past the limit of
    // 4096, which sixteen in each would meet exactly.
    const std::string frames17 = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "PROGRAM is required"},
        // An unknown option is what went wrong first, whatever else is missing.
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--thread", "4"}, 2, "unknown option '--thread'; did you mean '--threads'?"},
        {{"surface_grid", "--thread", "4"}, 2, "unknown option '--thread'; did you mean '--threads'?"},
        {{"surface_grid", "--thresholsd", "1,2,3"}, 2, "unknown option '--thresholsd'; did you mean '--thresholds'?"},
        {{"surface_paint"}, 2,
         "unknown program 'surface_paint'; the grid programs are surface_grid, surface_grid_mt and surface_grid_gray"},
        {{"surface_brute"}, 2,
         "surface_brute has no cascade to sweep; the grid programs are surface_grid, surface_grid_mt and "
         "surface_grid_gray"},
        {{"surface_grid", "--thresholds", "1,2"}, 2, thresholdsMessage("1,2")},
        {{"surface_grid", "--thresholds", "1,2,3", "9,9,300"}, 2, thresholdsMessage("9,9,300")},
        {{"surface_grid", "--thresholds"}, 2, "--thresholds needs a value"},
        {{"surface_grid", "--grid", "1,2", "3"}, 2, "--grid needs 3 values, got 2"},
        {{"surface_grid", "--grid", "1,2", "3", "x"}, 2,
         "--grid wants three comma-separated lists of whole numbers from -1 to 255, not 'x'"},
        {{"surface_grid", "--grid", "1,2", "", "3"}, 2,
         "--grid wants three comma-separated lists of whole numbers from -1 to 255, not ''"},
        {{"surface_grid", "--frontier", "popping"}, 2, "--frontier wants mae, ssim or flicker, not 'popping'"},
        {{"surface_grid", "--frontier", "flicker", "--frames", "1"}, 2,
         "--frontier flicker weighs the change from frame to frame; it needs --frames 2 or more"},
        {{"surface_grid", "--grid", frames17, frames17, frames17}, 2,
         "--grid makes 4913 settings; a sweep takes at most 4096"},
        {{"surface_grid", "--frames", "0"}, 2, "--frames wants a whole number from 1 to 2147483647, not '0'"},
        {{"surface_grid", "--frame", "5"}, 2, "surface_grid's first frame is 600; --frame 5 comes before it"},
        {{"surface_grid_gray", "--frame", "1.5"}, 2,
         "--frame of surface_grid_gray wants a whole number in decimal digits, as 100, not '1.5'"},
        {{"surface_grid_gray", "--frame", "100000000"}, 2,
         "--frame 100000000 of surface_grid_gray replays 100000000 frames first, more than the 1000000 (about an "
         "hour) a run replays unless given --allow-long-replay"},
        {{"surface_grid", "--frames", "3", "--frames", "4"}, 2, "--frames is given 2 times; it takes one value"},
        {{"surface_grid", "--csv", ""}, 2, "--csv wants a file name"},
        {{"surface_grid", "--scalar=yes"}, 2, "--scalar takes no value"},
        {{"surface_grid", "--threads", "0"}, 2, "--threads wants a whole number from 1 to 256, not '0'"},
        {{"surface_grid", "--size", "7x5"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '7x5'"},
        {{"surface_grid", "--csv", "missing/s.csv"}, 1, "cannot write 'missing/s.csv': No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const std::string& argument : c.arguments) text += argument + " ";
        SCOPED_TRACE(text);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments, "", SURFACE_SWEEP_BINARY);
        // The statuses mean the same as for the capture tool: 2 for a line that is refused, 1 for
        // a file that cannot be written. The messages begin with this tool's own name.
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "surface_sweep: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(scratch.work())) << "no file, partial or whole";
    }
}

TEST(SweepTool, ALongSweepShowsProgressOnATerminalAndClearsIt) {
    const ScratchDirectory scratch;
    // Each setting replays the grey frames before N, by the scalar marches on one thread (the
    // long capture above takes them for the same reasons): well past the quiet second.
    const ToolRun run = runToolOnTerminal(scratch,
                                          {"surface_grid_gray", "--scalar", "--frame", "100", "--frames", "1",
                                           "--thresholds", "30,60,90", "60,120,180", "--threads", "1"},
                                          SURFACE_SWEEP_BINARY);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("surface_grid_gray, 1 frame (100) per setting")) << run.out;
    ASSERT_TRUE(run.err.starts_with("\r")) << run.err;
    EXPECT_EQ(run.err.find('\n'), std::string::npos);
    // The brute-force frame and each setting's 100 replayed frames and its one frame.
    EXPECT_NE(run.err.find("% of 203 frames, about "), std::string::npos) << run.err;
    // The blanked line ends in a carriage return, so the prompt that follows starts on a clean
    // line.
    EXPECT_TRUE(run.err.ends_with("\r")) << "cleared at the end";
}

// ---- the measuring side on every thread count ---------------------------------------------

// The text with every time ("3.84 ms/frame", "2.66 ms per frame") left out: the times are
// what the threads may change, and nothing else.
std::string withoutTimes(std::string text) {
    // Finds each " ms", steps back over the digits and points before it and removes them: 6.21
    // ms/frame becomes " ms/frame". The unit stays, so a time that is no longer printed at all
    // still shows as a difference.
    for (std::size_t at = text.find(" ms"); at != std::string::npos; at = text.find(" ms", at + 1)) {
        std::size_t start = at;
        while (start > 0 && (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '.'))
            --start;
        text.erase(start, at - start);
        // The unit has moved to where the number began, and the search goes on one character
        // behind that; otherwise it would find the same unit again and never end.
        at = start;
    }
    return text;
}

// A CSV without its time columns, header included.
std::string csvWithoutTimes(const std::string& text) {
    // The header is put in front as a row like the others, so its time columns are dropped by the
    // same rule and a changed heading shows too.
    const CsvTable table = parseCsv(text);
    std::vector<std::vector<std::string>> rows = table.rows;
    rows.insert(rows.begin(), table.header);
    std::string result;
    for (const std::vector<std::string>& row : rows) {
        // The test matches the columns time and brute_time, and the sweep's time for each frame,
        // by the beginning of the unit they share. Both bounds are checked, so a short row cannot
        // be read past its end.
        for (std::size_t k = 0; k < row.size() && k < table.header.size(); ++k)
            if (table.header[k].find("time [ms") == std::string::npos) result += row[k] + ",";
        result += "\n";
    }
    return result;
}

// Every file a run left in its directory, by name, with a CSV's times left out.
std::map<std::string, std::string> filesWithoutTimes(const fs::path& directory) {
    // Names are relative paths, so the files of a sequence in a subdirectory are kept apart from
    // those beside it. Pictures are kept byte for byte, since they hold no time.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().lexically_relative(directory).string();
        const std::string bytes = readFile(entry.path());
        files[name] = entry.path().extension() == ".csv" ? csvWithoutTimes(bytes) : bytes;
    }
    return files;
}

// --compare, --error-map, --csv and sequences render on the frame threads; everything they
// write and print but the times is the same for any number of them.
TEST(CommandLineTool, MeasuringIsTheSameForEveryThreadCount) {
    const std::vector<std::vector<std::string>> lines = {
        {"surface_grid", "--frame", "650", "--frames", "2", "--size", "1288x728", "--thresholds", "10,40,80"},
        {"surface_grid_gray", "--frame", "3", "--frames", "2", "--size", "648x488"},
        {"surface_grid_mt", "--frame", "700.5", "--frames", "2", "--size", "328x248", "--overlay"},
        // More frames than threads: windows of frames at once, the last part-filled.
        {"surface_grid", "--frame", "610", "--frames", "11", "--size", "168x128"},
        {"surface_grid_gray", "--frames", "11", "--size", "168x128"},
        {"surface_grid_mt", "--frame", "668.5", "--frames", "11", "--size", "168x128"},
    };
    for (const std::vector<std::string>& line : lines) {
        std::string text;
        for (const std::string& argument : line) text += argument + " ";
        SCOPED_TRACE(text);
        // Takes the word after --frames, so each line in the table has to contain that option.
        const std::size_t frames = std::stoul(line[std::find(line.begin(), line.end(), "--frames") - line.begin() + 1]);
        std::map<std::string, std::string> firstFiles;
        std::string firstOut;
        for (const char* threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(std::string("--threads ") + threads);
            const ScratchDirectory scratch;
            fs::create_directory(scratch.work() / "clip");
            std::vector<std::string> arguments = line;
            arguments.insert(arguments.end(), {"--compare", "--error-map", "map.png", "--csv", "r.csv", "--out",
                                               "clip/f_%02d.png", "--threads", threads});
            const ToolRun run = runTool(scratch, arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            const std::map<std::string, std::string> files = filesWithoutTimes(scratch.work());
            // A run of 11 frames leaves 13 files. The exact number also makes the loop below
            // complete: it goes through the names of the first run and would not notice an extra
            // file by itself.
            ASSERT_EQ(files.size(), frames + 2) << "the frames, the error map and the CSV";
            const std::string out = withoutTimes(run.out);
            // The first pass, on one thread, becomes the reference for the others. The count just
            // checked is at least 2, so the map cannot be empty a second time.
            if (firstFiles.empty()) {
                firstFiles = files;
                firstOut = out;
                continue;
            }
            for (const auto& [name, bytes] : firstFiles) {
                ASSERT_EQ(files.count(name), 1u) << name;
                EXPECT_TRUE(files.at(name) == bytes) << name << " differs from the one of --threads 1";
            }
            EXPECT_EQ(out, firstOut);
        }
    }
}

// The sweep's table without its time column, and its first line without brute force's time.
std::string tableWithoutTimes(const std::string& table) {
    // Rebuilds the lines with single spaces between words, because the padding of a column could
    // change with the width of a time.
    const std::vector<std::string> lines = splitLine(table, '\n');
    std::string result;
    for (std::size_t k = 0; k < lines.size() && !lines[k].empty(); ++k) {
        // The first three lines hold words and headings and go through withoutTimes; only the
        // lines behind them are rows with a column to drop.
        if (k < 3) {
            result += withoutTimes(lines[k]) + "\n";
            continue;
        }
        std::istringstream row(lines[k]);
        std::string cell;
        // Counted from 0, with the setting as the first word. A column added to the table before
        // the time would need this number changed.
        for (int column = 0; row >> cell; ++column)
            if (column != 7) result += cell + " ";
        result += "\n";
    }
    return result;
}

// Covers programs whose frames follow one another and programs whose frames stand alone, with more
// and with fewer frames than threads. Only the time may depend on the threads, so the table and
// the CSV are compared with it left out.
TEST(SweepTool, TheSameTableForEveryThreadCount) {
    const std::vector<std::vector<std::string>> lines = {
        {"surface_grid_gray", "--frame", "3", "--frames", "2", "--size", "648x488"},
        {"surface_grid_mt", "--frame", "668.5", "--frames", "2", "--size", "1288x728"},
        {"surface_grid", "--frame", "650", "--frames", "5", "--size", "328x248"},
        {"surface_grid_gray", "--frames", "5", "--size", "168x128"},
    };
    for (const std::vector<std::string>& line : lines) {
        std::string text;
        for (const std::string& argument : line) text += argument + " ";
        SCOPED_TRACE(text);
        std::string firstTable, firstCsv;
        for (const char* threads : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string("--threads ") + threads);
            const ScratchDirectory scratch;
            std::vector<std::string> arguments = line;
            arguments.insert(arguments.end(), {"--thresholds", "25,65,90", "0,0,0", "255,255,255", "--csv", "s.csv",
                                               "--threads", threads});
            const ToolRun run = runTool(scratch, arguments, "", SURFACE_SWEEP_BINARY);
            ASSERT_EQ(run.status, 0) << run.err;
            // Takes the size from the end of the line and the number of frames from three words
            // before the end, so every line in the table has to finish with --frames, its number,
            // --size and the size, in that order.
            EXPECT_NE(run.out.find(" at " + line.back() + ", " + line[line.size() - 3] + " frames ("), std::string::npos)
                << run.out;
            const std::string table = tableWithoutTimes(run.out);
            const std::string csv = csvWithoutTimes(readFile(scratch.work() / "s.csv"));
            ASSERT_EQ(splitLine(table, '\n').size(), 3u + 3u + 1u) << "three lines, three settings: " << run.out;
            // The first table becomes the reference. The count of lines checked above keeps it
            // from being empty, so it is set once only.
            if (firstTable.empty()) {
                firstTable = table;
                firstCsv = csv;
                continue;
            }
            EXPECT_EQ(table, firstTable);
            EXPECT_EQ(csv, firstCsv);
        }
    }
}

}  // namespace
