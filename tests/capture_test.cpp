#include <fcntl.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "brute_frame.h"
#include "capture.h"
#include "gray_frame.h"
#include "grid_frame.h"
#include "pipeline.h"
#include "png_file.h"
#include "render_context.h"
#include "screen.h"

namespace fs = std::filesystem;

namespace {

// ---- what each program itself shows -------------------------------------------------

// The picture and the counts of the last `counted` frames when a program runs up to
// frame `last` the way its main loop does.
struct ProgramRun {
    std::vector<std::uint32_t> pixels;
    long long rays = 0;
    long long levelRays[9] = {};
    long long fieldEvaluations = 0;
};

void countFrame(ProgramRun& run, const GridCounters& counters) {
    run.rays += counters.marchCount;
    for (int step = 0; step < 9; ++step) run.levelRays[step] += counters.levelMarchCount[step];
    run.fieldEvaluations += fieldEvalCount;
}

// surface_brute's loop: one renderer and one window buffer for the whole run.
ProgramRun runBrute(int last, int counted) {
    ProgramRun run;
    run.pixels.assign(bruteWidth * bruteHeight, 0u);
    BruteRenderer brute, scratch;
    EXPECT_TRUE(initBruteRenderer(brute));
    EXPECT_TRUE(initBruteRenderer(scratch));
    std::vector<std::uint32_t> scratchPixels(run.pixels.size());
    for (int n = 0; n <= last; ++n) {
        renderBruteFrame(brute, stillView(), static_cast<float>(n), run.pixels.data());
        if (n > last - counted) {
            int fieldTests = 0;
            renderBruteFrame(scratch, stillView(), static_cast<float>(n), scratchPixels.data(), &fieldTests);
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
    EXPECT_TRUE(init(renderer, PictureSize{640, 480}, nullptr));
    for (int n = first; n <= last; ++n) {
        render(renderer, n, brute, overlay, run.pixels.data());
        if (n > last - counted) countFrame(run, renderer.counters);
    }
    return run;
}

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
    int frame;
    int frames;
    bool brute;
    bool overlay;
};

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
        const ProgramRun program = runProgram(c.program, c.frame + c.frames - 1, c.frames, c.brute, c.overlay);

        EXPECT_EQ(capture.width, programInfo(c.program).width);
        EXPECT_EQ(capture.height, programInfo(c.program).height);
        ASSERT_EQ(capture.pixels.size(), program.pixels.size());
        EXPECT_TRUE(capture.pixels == program.pixels) << "the picture differs from the program's window";
        expectRendered(capture.pixels, c.brute && c.overlay && c.program != Program::brute);

        EXPECT_GT(capture.rays, 0);
        EXPECT_EQ(capture.rays, program.rays);
        EXPECT_EQ(capture.fieldEvaluations, program.fieldEvaluations);
        EXPECT_EQ(capture.raysByLevel, c.program == Program::grid);
        if (capture.raysByLevel) {
            for (int step : {1, 2, 4, 8}) EXPECT_EQ(capture.levelRays[step], program.levelRays[step]) << step;
        }
        EXPECT_GE(capture.secondsPerFrame, 0.0);
    }
}

// Records what surface_grid_mt's pipeline puts in the window, frame by frame.
struct WindowRecorder {
    bool overlay = false;
    std::size_t stopAfter = 4;
    std::vector<double> times;
    std::vector<std::vector<std::uint32_t>> pictures;

    bool stopRequested() { return pictures.size() >= stopAfter; }
    void present(const RenderContext& context) {
        std::vector<std::uint32_t> pixels(visibleWidth * visibleHeight);
        applyPalette(context, overlay, pixels.data());
        times.push_back(context.time);
        pictures.push_back(std::move(pixels));
    }
    bool bruteHeld() { return keyHeld('B'); }
    void sleepMilliseconds(int) {}
    // Never four seconds: the pacing keeps its first estimate and frames stay one apart.
    double secondsElapsed() { return 0.0; }
};

// B held for the duration, as the workers read it.
struct HoldKey {
    int key;
    HoldKey(int key, bool held) : key(key) { heldKeys[key].store(held ? 1 : 0); }
    ~HoldKey() { heldKeys[key].store(0); }
};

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
            const HoldKey brute('B', c.brute);
            RenderContext contexts[threadCount];
            for (RenderContext& context : contexts) ASSERT_TRUE(initContext(context));
            std::thread workers[threadCount];
            ASSERT_TRUE(startWorkers(contexts, workers));
            FramePipeline pipeline;
            presentCycles(pipeline, contexts, window);
            stopWorkers(contexts, workers);
        }
        // The first cycle shows the contexts as opened; rendered frames follow.
        ASSERT_EQ(window.pictures.size(), 4u);
        for (std::size_t k = 2; k < window.pictures.size(); ++k) {
            SCOPED_TRACE(window.times[k]);
            const int frames = static_cast<int>(window.times[k] - first) + 1;
            Capture capture;
            ASSERT_TRUE(renderCapture(options(Program::gridMt, first, frames, c.brute, c.overlay), capture));
            EXPECT_TRUE(capture.pixels == window.pictures[k]) << "--frames " << frames;
            expectRendered(capture.pixels, c.brute && c.overlay);
        }
    }
}

TEST(CaptureEqualsTheProgram, MultithreadedProgramAtFractionalTimes) {
    Capture capture;
    ASSERT_TRUE(renderCapture(options(Program::gridMt, 668.5, 2, false, true), capture));
    RenderContext context;
    ASSERT_TRUE(initContext(context));
    context.time = 669.5;
    renderFrame(context, false);
    std::vector<std::uint32_t> window(visibleWidth * visibleHeight);
    applyPalette(context, true, window.data());
    EXPECT_TRUE(capture.pixels == window);

    // Counted as surface_grid counts, summed over both frames.
    GridCounters counters;
    long long rays = 0, evaluations = 0, levelRays = 0;
    for (double time : {668.5, 669.5}) {
        context.time = time;
        renderFrame(context, false, &counters);
        rays += counters.marchCount;
        evaluations += fieldEvalCount;
        levelRays += counters.levelMarchCount[2];
    }
    EXPECT_EQ(capture.rays, rays);
    EXPECT_EQ(capture.fieldEvaluations, evaluations);
    EXPECT_EQ(capture.levelRays[2], levelRays);
}

// ---- frames long after the start -------------------------------------------------------

// Frames N and N + 1 as a program that started at N shows them.
std::vector<std::uint32_t> framesFrom(Program program, double first, std::vector<std::uint32_t>& next) {
    if (program == Program::gridGray) {
        // It keeps shades from frame to frame, so both come from one renderer.
        GridRenderer gray;
        EXPECT_TRUE(initSurfaceGridGray(gray));
        std::vector<std::uint32_t> pixels(640 * 480);
        next = pixels;
        renderSurfaceGridGrayFrame(gray, static_cast<long long>(first), false, false, pixels.data());
        renderSurfaceGridGrayFrame(gray, static_cast<long long>(first) + 1, false, false, next.data());
        return pixels;
    }
    Capture a, b;
    EXPECT_TRUE(renderCapture(options(program, first, 1, false, false), a));
    EXPECT_TRUE(renderCapture(options(program, first + 1, 1, false, false), b));
    next = b.pixels;
    return a.pixels;
}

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
        const std::size_t earlyChange = changedPixels(framesFrom(c.program, info.firstFrame, early), early);
        const std::size_t lateChange = changedPixels(framesFrom(c.program, c.frame, late), late);
        // As many pixels change as in the first frames, give or take the view: 0 in a float.
        EXPECT_GE(2 * lateChange, earlyChange) << lateChange << " of " << late.size() << " pixels changed, against "
                                               << earlyChange << " after the first frame";
    }
}

// surface_brute's field tests, which the tool reports, are those its marches make.
TEST(BruteFrameFieldTests, AreTheTestsOfEveryPixelsMarch) {
    const CameraView view = stillView();
    for (float time : {0.0f, 37.0f}) {
        SCOPED_TRACE(time);
        BruteRenderer brute;
        ASSERT_TRUE(initBruteRenderer(brute));
        brute.march = MarchPath::scalar;
        const float* depth = brute.depthBuffer.get();
        std::vector<std::uint32_t> pixels(bruteWidth * bruteHeight);
        int fieldTests = -1;
        renderBruteFrame(brute, view, time, pixels.data(), &fieldTests);

        int evaluations = 0;
        const CountedField field{fieldPhase(time), &evaluations};
        for (int r = 0; r < bruteHeight; ++r)
            for (int c = 0; c < bruteWidth; ++c) {
                const float u = static_cast<float>(c - bruteWidth / 2) * (1.0f / 60.0f);
                const float v = static_cast<float>(bruteHeight / 2 - r) * (1.0f / 60.0f);
                EXPECT_EQ(depth[r * bruteWidth + c], marchRayHalveOnHit(primaryRay(view.basis, u, v), view.eye, field));
            }
        EXPECT_EQ(fieldTests, evaluations);

        int vectorTests = -1;
        brute.march = MarchPath::vector;
        renderBruteFrame(brute, view, time, pixels.data(), &vectorTests);
        EXPECT_GT(vectorTests, 11 * bruteWidth * bruteHeight) << "every march tests the field at least 11 times";
    }
}

// ---- the command line, parsed --------------------------------------------------------

CommandLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "surface_capture");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(ParseCommandLine, ValidLines) {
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
        {{"surface_grid_gray", "--frame", "0", "--frame", "9"}, Program::gridGray, 9, 1, false, false,
         "surface_grid_gray.png"},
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
        ASSERT_EQ(line.outcome, OptionsOutcome::run) << line.text;
        EXPECT_EQ(line.options.program, c.program);
        EXPECT_EQ(line.options.frame, c.frame);
        EXPECT_EQ(line.options.frames, c.frames);
        EXPECT_EQ(line.options.brute, c.brute);
        EXPECT_EQ(line.options.overlay, c.overlay);
        EXPECT_EQ(line.options.out, c.out);
    }
}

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
        {{"surface_brute", "--size", "3840x2160", "--size", "1280x720"}, {1280, 720}, defaultCaptureThreads()},
    };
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
    Capture unlevelled = byLevel;
    unlevelled.raysByLevel = false;

    CaptureOptions grid = options(Program::grid, 600, 1, false, false);
    grid.out = "surface_grid.png";
    CaptureOptions mt = options(Program::gridMt, 668.5, 3, false, false);
    mt.out = "dir/mt.png";
    CaptureOptions gray = options(Program::gridGray, 5, 2, false, false);
    gray.out = "g.png";
    CaptureOptions brute = options(Program::brute, 0, 1, false, false);
    brute.out = "b.png";
    CaptureOptions large = grid;
    large.size = {1920, 1080};
    large.threads = 8;
    CaptureOptions ownSize = brute;
    ownSize.size = {160, 120};
    const struct {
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
    fs::path path;
    ScratchDirectory() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path = fs::path(::testing::TempDir()) /
               (std::string("capture_test.") + test->test_suite_name() + "." + test->name() + "." +
                std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path / "work");
    }
    ~ScratchDirectory() { fs::remove_all(path); }
    fs::path work() const { return path / "work"; }
};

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
    spng_ctx_free(context);
    return ok;
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool decodePng(const fs::path& path, DecodedPng& decoded) { return decodePng(readFile(path), decoded); }

// Channels that differ in every pixel and from each other, so a swap or shift shows.
std::uint32_t testColour(int x, int y) {
    const auto r = static_cast<std::uint32_t>(x * 37 + 5) & 0xFF;
    const auto g = static_cast<std::uint32_t>(y * 51 + 9) & 0xFF;
    const auto b = static_cast<std::uint32_t>(x * 11 + y * 23 + 200) & 0xFF;
    return r << 16 | g << 8 | b;
}

TEST(PngFile, ReadsBackWithItsSizeAndEveryChannel) {
    const ScratchDirectory scratch;
    const struct {
        int width, height;
    } sizes[] = {{7, 5}, {1, 1}, {160, 120}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<std::uint32_t> pixels;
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
                const std::size_t i = 3 * static_cast<std::size_t>(y * size.width + x);
                const std::uint32_t expected = testColour(x, y);
                ASSERT_EQ(png.rgb[i], expected >> 16) << x << "," << y;
                ASSERT_EQ(png.rgb[i + 1], (expected >> 8) & 0xFF) << x << "," << y;
                ASSERT_EQ(png.rgb[i + 2], expected & 0xFF) << x << "," << y;
            }
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"picture.png"}) << "rewritten in place, nothing else";
    }
}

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
        error.clear();
        EXPECT_FALSE(writePng(c.path.string(), &pixel, 1, 1, error));
        EXPECT_EQ(error.rfind("cannot write '" + c.path.string() + "': ", 0), 0u) << error;
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"a directory"});
        EXPECT_TRUE(fs::is_empty(directory));
    }
    std::string error;
    EXPECT_TRUE(checkWritable((scratch.work() / "new.png").string(), error)) << error;
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"a directory"}) << "the probe leaves nothing";
}

// ---- the tool, run as a user runs it --------------------------------------------------

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs the built tool in `scratch.work()`, its output kept beside that directory unless
// `stdoutRedirection` (">/dev/full", ">&-") sends standard output elsewhere. A tool that
// waits for ever (on a FIFO nobody reads) is ended after a minute.
ToolRun runTool(const ScratchDirectory& scratch, const std::vector<std::string>& arguments,
                const std::string& stdoutRedirection = "") {
    // Appended piece by piece: GCC 12 warns falsely on "literal" + std::string temporaries.
    std::string command = "cd ";
    command += shellQuoted(scratch.work().string());
    command += " && timeout 60 ";
    command += shellQuoted(SURFACE_CAPTURE_BINARY);
    for (const std::string& argument : arguments) command.append(" ").append(shellQuoted(argument));
    if (stdoutRedirection.empty())
        command.append(" >").append(shellQuoted((scratch.path / "stdout").string()));
    else
        command.append(" ").append(stdoutRedirection);
    command.append(" 2>").append(shellQuoted((scratch.path / "stderr").string()));
    const int status = std::system(command.c_str());
    ToolRun run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = readFile(scratch.path / "stdout");
    run.err = readFile(scratch.path / "stderr");
    return run;
}

TEST(ParseCommandLine, ScalarPicksTheReferenceMarches) {
    EXPECT_EQ(parse({"surface_grid"}).options.path, MarchPath::vector);
    const CommandLine line = parse({"surface_grid_mt", "--scalar", "--brute"});
    ASSERT_EQ(line.outcome, OptionsOutcome::run);
    EXPECT_EQ(line.options.path, MarchPath::scalar);
    EXPECT_TRUE(line.options.brute);
}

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
        EXPECT_NE(captureSummary(o, scalar).find("(scalar)"), std::string::npos);
    }
}

TEST(CommandLineTool, BadUseIsOneLineAndAnExitStatusAndNoFile) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "PROGRAM is required"},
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
        {{"surface_grid", "--frame", "12x"}, 2, "--frame wants a number, not '12x'"},
        {{"surface_grid_mt", "--frame", "nan"}, 2, "--frame wants a number, not 'nan'"},
        {{"surface_grid", "--frame", ""}, 2, "--frame wants a number, not ''"},
        {{"surface_grid", "--frame", "600.5"}, 2, "--frame of surface_grid wants a whole number, not '600.5'"},
        {{"surface_brute", "--frame", "-3"}, 2, "--frame must not be negative, got -3"},
        {{"surface_grid_mt", "--frame=-0.5"}, 2, "--frame must not be negative, got -0.5"},
        {{"surface_grid", "--frame", "10"}, 2, "surface_grid's first frame is 600; --frame 10 comes before it"},
        {{"surface_grid_mt", "--frame", "667.5"}, 2,
         "surface_grid_mt's first frame is 668; --frame 667.5 comes before it"},
        {{"surface_grid", "--frames", "0"}, 2, "--frames wants a whole number of at least 1, not '0'"},
        {{"surface_grid", "--frames", "-2"}, 2, "--frames wants a whole number of at least 1, not '-2'"},
        {{"surface_grid", "--frames", "1.5"}, 2, "--frames wants a whole number of at least 1, not '1.5'"},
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
    };
    for (const auto& c : cases) {
        std::string text;
        for (const std::string& argument : c.arguments) text += argument + " ";
        SCOPED_TRACE(text);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "surface_capture: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(scratch.work())) << "no file, partial or whole";
    }
}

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
        CaptureOptions named = c.options;
        named.out = c.file;
        // Everything but the time, which differs from run to run.
        const std::string summary = captureSummary(named, expected);
        const std::size_t timeAt = summary.rfind(", ") + 2;
        EXPECT_EQ(run.out.substr(0, timeAt), summary.substr(0, timeAt));
        EXPECT_TRUE(run.out.ends_with(std::string(" ms/frame -> ") + c.file + "\n")) << run.out;

        DecodedPng png;
        ASSERT_TRUE(decodePng(scratch.work() / c.file, png));
        EXPECT_EQ(static_cast<int>(png.header.width), expected.width);
        EXPECT_EQ(static_cast<int>(png.header.height), expected.height);
        ASSERT_EQ(png.rgb.size(), expected.pixels.size() * 3);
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
    const std::vector<std::vector<std::string>> lines = {
        {"surface_grid", "--frame", "650", "--size", "1288x728", "--overlay"},
        {"surface_grid", "--brute", "--size", "328x200"},
        {"surface_grid_gray", "--frame", "6", "--size", "1288x728"},
        {"surface_grid_mt", "--frame", "700.5", "--frames", "2", "--size", "1288x728"},
        {"surface_brute", "--frame", "20", "--size", "648x488"},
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
            const std::string counts = run.out.substr(0, run.out.rfind(", "));
            ASSERT_FALSE(picture.empty());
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

std::string readBack(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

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
    showProgress(progress, 9000, 10000, 1.3);
    clearProgress(progress);
    clearProgress(progress);

    const std::string first = progressLine(3, 10000, 1.0).text;
    const std::string last = progressLine(9000, 10000, 1.3).text;
    ASSERT_GT(first.size(), last.size());
    EXPECT_EQ(readBack(terminal), "\r" + first + "\r" + last + std::string(first.size() - last.size(), ' ') + "\r" +
                                      std::string(last.size(), ' ') + "\r");
    std::fclose(terminal);
}

// Runs the tool with its standard error on a pseudo-terminal of its own, as in a user's
// console; what reached the terminal comes back as err.
ToolRun runToolOnTerminal(const ScratchDirectory& scratch, const std::vector<std::string>& arguments) {
    ToolRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    const std::string terminal = ptsname(master);
    // Held open so the terminal lives until the reader has drained it.
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    std::thread reader([&] {
        char buffer[512];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(n));
    });
    std::string command = "cd ";
    command += shellQuoted(scratch.work().string());
    command += " && ";
    command += shellQuoted(SURFACE_CAPTURE_BINARY);
    for (const std::string& argument : arguments) command.append(" ").append(shellQuoted(argument));
    command.append(" >").append(shellQuoted((scratch.path / "stdout").string()));
    command.append(" 2>").append(shellQuoted(terminal));
    const int status = std::system(command.c_str());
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
    ASSERT_TRUE(run.err.starts_with("\r")) << run.err;
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << "rewritten in place, never scrolled";
    // "\rLINE\rLINE...\r" then the blanked line and a return to its start.
    std::vector<std::string> lines;
    for (std::size_t at = 1, next; (next = run.err.find('\r', at)) != std::string::npos; at = next + 1)
        lines.push_back(run.err.substr(at, next - at));
    ASSERT_GE(lines.size(), 2u) << run.err;
    const std::string blank = lines.back();
    lines.pop_back();
    const std::string last = lines.back().substr(0, lines.back().find_last_not_of(' ') + 1);
    EXPECT_EQ(blank, std::string(last.size(), ' '));
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("% of 201 frames, about "), std::string::npos) << line;
        EXPECT_NE(line.find(" left"), std::string::npos) << line;
    }
}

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

std::vector<std::string> writingTo(const std::string& out) {
    std::vector<std::string> arguments = brutePicture;
    arguments.insert(arguments.end(), {"--out", out});
    return arguments;
}

// True when bytes are a PNG of surface_brute's frame 4.
bool isThePicture(const std::string& bytes) {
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

mode_t permissionBits(const fs::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : ~mode_t{0};
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The machine's /dev/full and /dev/stdout, or, when the test runs as root, the same in the
// scratch directory: a tool that wrongly replaced what it writes to must not take the
// machine's own with it.
std::string fullDevice(const ScratchDirectory& scratch) {
    if (geteuid() != 0) return "/dev/full";
    EXPECT_EQ(mknod((scratch.work() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    return "full";
}

std::string standardOutputLink(const ScratchDirectory& scratch) {
    if (geteuid() != 0) return "/dev/stdout";
    fs::create_symlink("/proc/self/fd/1", scratch.work() / "stdout");
    return "stdout";
}

void expectSuccess(const ToolRun& run, const std::string& out) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.ends_with(" ms/frame -> " + out + "\n")) << run.out;
}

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
            std::ofstream(file) << "old";
            ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        }
        const ToolRun run = runTool(scratch, writingTo(c.name));
        expectSuccess(run, c.name);
        EXPECT_TRUE(isThePicture(readFile(file)));
        EXPECT_EQ(permissionBits(file), c.exists ? c.mode : 0666 & ~currentUmask());
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{c.name}) << "no temporary left";
    }
}

TEST(CommandLineTool, NamesOfEveryValidLengthWork) {
    for (const std::size_t length : {245u, 255u}) {
        for (const bool exists : {false, true}) {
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
        for (const auto& [name, target] : c.links) fs::create_symlink(target, work / name);
        if (c.endExists) {
            std::ofstream(work / c.end) << "old";
            ASSERT_EQ(chmod((work / c.end).c_str(), 0640), 0);
        }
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
        inside.insert("end.png");
        EXPECT_EQ(filesIn(work / "pictures"), inside);
    }
}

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
    EXPECT_EQ(status.st_rdev, makedev(1, 3));
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"null"}) << "nothing made beside the device";
}

TEST(CommandLineTool, AFifosReaderGetsThePicture) {
    const ScratchDirectory scratch;
    const fs::path fifo = scratch.work() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reading from before the tool starts: a check that opened the FIFO would end this
    // reader's input early, and the picture would then wait for a reader that never comes.
    std::string received;
    std::thread reader([&] { received = readFile(fifo); });
    const ToolRun run = runTool(scratch, writingTo("pipe"));
    reader.join();
    expectSuccess(run, "pipe");
    EXPECT_TRUE(isThePicture(received));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"pipe"});
}

TEST(PngFile, TheCheckWaitsForNoFifoReader) {
    const ScratchDirectory scratch;
    const fs::path fifo = scratch.work() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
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
    const auto before = entriesIn(scratch.work());
    const ToolRun run = runTool(scratch, writingTo(out));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(isThePicture(run.out)) << "nothing but the picture on standard output";
    EXPECT_TRUE(run.err.starts_with("surface_brute: 1 frame (4), ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(" ms/frame -> " + out + "\n")) << run.err;
    EXPECT_EQ(entriesIn(scratch.work()), before);
}

TEST(CommandLineTool, AFailedWriteIsOneLineAndStatusOneAndLeavesAllAsItWas) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // made first, in the working directory
        std::string out;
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
        const std::string out = c.makeOut ? c.makeOut(scratch) : c.out;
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

}  // namespace
