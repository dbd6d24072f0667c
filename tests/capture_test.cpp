// The capture equals what each program shows: its frames through the tool's rendering, on
// any threads, late frames, and the cascade measured against brute force.
#include "capture_support.h"

namespace {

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

// The program's loop: one renderer from its first frame to `last`, in its own window.
ProgramRun runProgram(Program program, int last, int counted, bool brute, bool overlay) {
    const ProgramInfo& info = programInfo(program);
    ProgramRun run;
    run.pixels.assign(static_cast<std::size_t>(info.width) * info.height, 0u);
    const std::unique_ptr<ProgramFrames> frames = info.frames();
    EXPECT_TRUE(frames->init({{info.width, info.height}}));
    for (auto n = static_cast<int>(info.firstFrame); n <= last; ++n) {
        FrameCounts counts;
        frames->render(n, brute, overlay, run.pixels.data(), &counts);
        if (n <= last - counted) continue;
        run.rays += counts.rays;
        for (int step = 0; step < 9; ++step) run.levelRays[step] += counts.levelRays[step];
        run.fieldEvaluations += counts.fieldEvaluations;
    }
    return run;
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

// Frames counted from each program's first: alone, late, several, with B and Space held.
struct FrameCase {
    int offset;
    int frames;
    bool brute;
    bool overlay;
};

// The capture equals the program's window and every count is the sum of the program's
// own, frame by frame, on one thread (threads 1: none started) or split over several.
// Frames that do not depend on the ones before render several at once, one thread each, in
// windows that the frames do not always fill (7 frames on 4 threads: 4, then 3); the grey
// program's follow one another, split. Either way the last picture is the program's.
TEST(CaptureEqualsTheProgram, OnAnyThreads) {
    const FrameCase alone[] = {
        {0, 1, false, false}, {6, 3, false, false}, {2, 2, false, true}, {3, 2, false, true},
        {1, 1, true, false},  {2, 1, true, false},  {1, 2, true, true},
    };
    const FrameCase windows[] = {
        {3, 7, false, false},
        {40, 7, false, true},
        {1, 5, true, false},
        {2, 5, false, false},
    };
    for (int count : {1, 2, 4, 8}) {
        FrameThreads threads;
        if (count > 1) {
            ASSERT_TRUE(startFrameThreads(threads, count));
        }
        for (const ProgramInfo& info : programCatalogue()) {
            for (const FrameCase& c : count == 1 ? std::span<const FrameCase>(alone) : std::span<const FrameCase>(windows)) {
                const int frame = static_cast<int>(info.firstFrame) + c.offset;
                SCOPED_TRACE(std::string(info.name) + " --frame " + std::to_string(frame) + " --frames " +
                             std::to_string(c.frames) + (c.brute ? " --brute" : "") + (c.overlay ? " --overlay" : "") +
                             " --threads " + std::to_string(count));
                Capture capture;
                ASSERT_TRUE(renderCapture(options(info.program, frame, c.frames, c.brute, c.overlay), capture, nullptr,
                                          count > 1 ? &threads : nullptr));
                const ProgramRun program = runProgram(info.program, frame + c.frames - 1, c.frames, c.brute, c.overlay);

                EXPECT_EQ(capture.width, info.width);
                EXPECT_EQ(capture.height, info.height);
                ASSERT_EQ(capture.pixels.size(), program.pixels.size());
                EXPECT_TRUE(capture.pixels == program.pixels) << "the picture differs from the program's window";
                expectRendered(capture.pixels, c.brute && c.overlay && info.thresholds);

                EXPECT_GT(capture.rays, 0);
                EXPECT_EQ(capture.rays, program.rays);
                EXPECT_EQ(capture.fieldEvaluations, program.fieldEvaluations);
                EXPECT_EQ(capture.raysByLevel, info.thresholds != nullptr);
                if (info.thresholds) {
                    for (int step : {1, 2, 4, 8}) EXPECT_EQ(capture.levelRays[step], program.levelRays[step]) << step;
                    // They make up its rays, the program's own counts or not (the grey one does
                    // not count its levels; the tool does).
                    EXPECT_EQ(capture.levelRays[1] + capture.levelRays[2] + capture.levelRays[4] + capture.levelRays[8],
                              capture.rays);
                }
                if (info.program == Program::gridGray) {
                    // Its step-8 level marches the whole 80x60 lattice, or every pixel by brute force.
                    EXPECT_EQ(capture.levelRays[8], c.brute ? 0 : 80 * 60 * c.frames);
                }
                EXPECT_GT(capture.secondsPerFrame, 0.0);
            }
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

    bool stopRequested() { return pictures.size() >= stopAfter; }
    void present(const RenderContext& context) {
        std::vector<std::uint32_t> pixels(grid_mt::visibleWidth * grid_mt::visibleHeight);
        presentContext(context, overlay, pixels.data());
        times.push_back(context.time);
        pictures.push_back(std::move(pixels));
    }
    bool bruteHeld() { return keyHeld('B'); }
    bool pictureHeld() { return false; }
    void waitForWindowEvent() {}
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

// Frames N and N + 1 as a program that started at N shows them.
std::vector<std::uint32_t> framesFrom(Program program, double first, std::vector<std::uint32_t>& next) {
    if (program == Program::gridGray) {
        // It keeps shades from frame to frame, so both come from one renderer.
        const ProgramInfo& info = programInfo(program);
        const std::unique_ptr<ProgramFrames> gray = info.frames();
        EXPECT_TRUE(gray->init({{info.width, info.height}}));
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(info.width) * info.height);
        next = pixels;
        gray->render(first, false, false, pixels.data(), nullptr);
        gray->render(first + 1, false, false, next.data(), nullptr);
        return pixels;
    }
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

TEST(RenderCapture, ThresholdsChangeOnlyTheCascade) {
    for (Program program : gridPrograms) {
        SCOPED_TRACE(programInfo(program).name);
        const CaptureOptions o = options(program, programInfo(program).firstFrame + 5, 2, false, true);
        const int* own = *programInfo(program).thresholds;
        Capture plain, given, coarser;
        ASSERT_TRUE(renderCapture(o, plain));
        ASSERT_TRUE(renderCapture(withThresholds(o, {own[0], own[1], own[2]}), given));
        ASSERT_TRUE(renderCapture(withThresholds(o, {own[0] + 40, own[1], own[2]}), coarser));
        // The program's own thresholds, given, render exactly what the program renders.
        EXPECT_TRUE(plain.pixels == given.pixels);
        EXPECT_EQ(plain.rays, given.rays);
        EXPECT_FALSE(plain.pixels == coarser.pixels);
        EXPECT_EQ(coarser.levelRays[8], plain.levelRays[8]) << "step 8 marches its whole lattice whatever follows";
        EXPECT_LT(coarser.levelRays[4], plain.levelRays[4]);
    }
}

}  // namespace
