// The usage blocks at the top of the headers of the frame threads, the trace, the grid
// renderer, the catalogue, the loops' table, the options, the window and the programs, as calls that compile: the build fails where a block shows a call the header no longer has.
// Compiled, never run (an object library of tests/CMakeLists.txt); each function is one
// header's block, in its order.
#include <cstdint>
#include <cstdio>

#include "bands.h"
#include "brute_frame.h"
#include "catalogue.h"
#include "frame_option.h"
#include "frame_trace.h"
#include "brute_loop.h"
#include "error_view.h"
#include "gray_frame.h"
#include "gray_loop.h"
#include "grid.h"
#include "grid_frame.h"
#include "grid_loop.h"
#include "grid_window.h"
#include "loop_start.h"
#include "picture_options.h"
#include "pipeline.h"
#include "program_loops.h"
#include "program_options.h"
#include "render_context.h"
#include "stats_panel.h"

namespace usage_blocks {

// Whatever a block takes as given comes in as a parameter, here and in the functions below, so the
// body holds only the calls shown in the header.
void bandsHeader(int rows, int stages, const int* reach, std::string& json) {
    FrameThreads threads;
    startFrameThreads(threads, 4);
    // The split decides the number of bands, and both loops below take their count from it instead
    // of the number of threads.
    RowBands bands = splitRows(rows, &threads);
    forEachBand(&threads, bands.count, [](int) {});
    // The staged form also takes the number of stages, the reach table and a handout, and its
    // callback has two arguments where the plain one has one.
    forEachBandStage(&threads, bands.count, stages, reach, BandHandout::keepToThread, [](int, int) {});
    (void)bands;
    // frame_trace.h's block.
    openFrameTrace(1024);
    recordFrameTrace(true);
    {
        // The scope closes the frame before recording stops and the JSON is made; a frame still
        // open would be left out of it together with its tasks.
        TracedFrame frame("frame", 600);
        describeTracedTask("march 8", 0, 8, 640);
    }
    recordFrameTrace(false);
    json = frameTraceJson("surface_grid");
}

// False means the frames could not be set up, and nothing has then been drawn or written to out.
bool catalogueHeader(PictureSize size, const FrameThreads* threads, MarchPath path, double frame, bool brute,
                     bool overlay, std::uint32_t* pixels, std::uint8_t* out) {
    const ProgramInfo* info = findProgram("surface_grid");
    // findProgram may return null for a name it does not know, while the lookup by enumerator
    // gives a reference and needs no test.
    if (!info) info = &programInfo(Program::grid);
    // The caller owns the frames, and they are released on either return.
    std::unique_ptr<ProgramFrames> frames = info->frames();
    if (!frames->init({size, threads, path, FrameCounting::byLevel})) return false;
    FrameCounts counts;
    frames->render(frame, brute, overlay, pixels, &counts);
    frames->shades(out);
    return true;
}

// program_options.h's, picture_options.h's and frame_option.h's blocks, as a grid program's
// main reads its command line.
std::optional<int> optionsHeaders(int argc, const char* const* argv, GridRenderer& grid) {
    // An empty result tells main to go on; a number is the status to exit with.
    ProgramOptions options(ProgramDescription{});
    ThresholdsOption thresholds;
    // The option is tied to the thresholds object before the command line is read, and the object
    // is used only after that.
    addThresholdsOption(options, thresholds, thresholdsHelp(surfaceGridCascade.thresholds));
    if (const std::optional<int> status = readOptionsOrExit(options, argc, argv)) return *status;
    applyThresholds(thresholds, grid.cascade.thresholds);

    PictureOptionsLine typed;
    addSizeOption(options, typed, "640x480");
    addThreadsOption(options, typed, "1");
    PictureChoice choice{surfaceGridPicture, 1};
    // This form hands back the problem as text and leaves the status to the caller, here 2; the
    // one below gives the status itself.
    if (const std::optional<std::string> problem = readPictureOptions(typed, choice)) return 2;
    if (auto status = readPictureOptionsOrExit(options, typed, choice, argc, argv)) return *status;

    WindowFrameLine frames;
    addWindowFrameOptions(options, frames, surfaceGridFrames);
    LoopStart start;
    // Only these three fields are set from the options; the others stay as LoopStart leaves them.
    start.frame = frames.start;
    start.paused = frames.paused;
    start.fps = frames.fps;
    return std::nullopt;
}

// window_controls.h's block.
bool windowControlsHeader(PictureSize size, PictureSize ownSize, int* thresholds, const int* own,
                          const ShownFrame& shown, std::uint32_t* pixels) {
    WindowControls controls;
    if (!initWindowControls(controls, "surface_grid", size, ownSize, thresholds, own)) return false;
    // While the picture is held, the function waits for an event instead of presenting, and
    // reports true so that its caller carries on.
    if (pictureHeld(controls, shown)) {
        waitForWindowEvent(controls);
        return true;
    }
    // The keys come back from the same call that shows the picture, so there is no separate call
    // to read them.
    const KeyActions act = presentShown(controls, shown, pixels);
    return act.step;
}

// stats_panel.h's block.
void statsPanelHeader(PictureSize size, std::uint32_t* pixels) {
    StatsPanel panel;
    initStatsPanel(panel, size);
    FrameClock clock;
    frameStarted(clock);
    frameRendered(clock);
    framePresented(clock);
    frameHeld(clock);
    // The panel's calls go in this order: clear, add lines, draw, then restore on the same pixels
    // that were drawn on.
    clearPanel(panel);
    panelLine(panel, "FPS %.1f", clock.fps);
    drawPanel(panel, pixels);
    restorePanel(panel, pixels);
}

// loop_start.h's block.
void loopStartHeader(std::uint32_t* pixels, const PictureChoice& choice, const FrameThreads* threads,
                     const ThresholdsOption* thresholds) {
    // Static storage keeps the loop off the stack; a second call would start the same object
    // again.
    static SurfaceGridLoop loop;
    startSurfaceGridLoop(loop, windowStart(pixels, choice, threads, thresholds));
    // The body is empty because the step does all the work and its result ends the loop.
    while (stepSurfaceGrid(loop)) {}
}

// render_context.h's and pipeline.h's blocks.
template <class Host>
void mtHeaders(RenderContext (&contexts)[grid_mt::threadCount], std::thread (&workers)[grid_mt::threadCount],
               FramePipeline& pipeline, PictureSize size, const FrameThreads* threads, bool brute, bool overlay,
               std::uint32_t* pixels, Host& host) {
    // One context alone is set up, rendered and presented first; the workers further down take the
    // whole array. Its length is part of the parameter's type, so an array of another size does
    // not compile.
    initContext(contexts[0], size, threads);
    renderFrame(contexts[0], brute);
    presentContext(contexts[0], overlay, pixels);
    // If the workers do not start, the function leaves without the stop call, which belongs to a
    // successful start.
    if (!startWorkers(contexts, workers)) return;
    presentCycles(pipeline, contexts, host);
    presentNext(pipeline, contexts, host);
    stopWorkers(contexts, workers);
}

// A host as pipeline.h's block lists it, so that the template above is compiled whole.
struct UsageHost {
    // There is no base class to derive from: the template asks only that these members exist with
    // fitting types. The values returned are placeholders that let it compile.
    bool stopRequested() { return true; }
    bool pictureHeld() { return false; }
    void waitForWindowEvent() {}
    void present(const RenderContext&) {}
    bool bruteHeld() { return false; }
    void sleepMilliseconds(int) {}
    double secondsElapsed() { return 0; }
};
// Without this line nothing would instantiate the template, and the calls that depend on Host
// would not be checked in full.
template void mtHeaders<UsageHost>(RenderContext (&)[grid_mt::threadCount], std::thread (&)[grid_mt::threadCount],
                                   FramePipeline&, PictureSize, const FrameThreads*, bool, bool, std::uint32_t*,
                                   UsageHost&);

// Two ways to a picture: the renderer, which does it in one call, and then the buffers, pass and
// level functions used one by one.
void gridHeader(const GridSettings& settings, const GridCascade& cascade, const FrameThreads* threads,
                const CameraView& view, double time, bool brute, bool overlay, std::uint32_t* pixels, int width,
                int height, RowBands bands, GridCounters* counters, int pitch, int columnLimit, int rowLimit,
                int step, int threshold) {
    GridRenderer renderer;
    initGridRenderer(renderer, settings, cascade, threads);
    GridCounters counts = renderGridPicture(renderer, view, time, brute, overlay, pixels);
    // The counts must be those of the picture just rendered, so this follows the render call.
    mirrorFrameGlobals(time, counts);

    GridBuffers buffers;
    // The buffers are allocated for their size and bands before a pass is built on them.
    allocateGridBuffers(buffers, width, height, bands);
    GridPass pass = gridPass(settings, buffers, view, time, counters, threads);
    renderGridFrame(pass, cascade, brute);
    std::uint32_t palette[256];
    // As the code is never run, the palette may be handed over here although the calls that fill
    // it stand further down.
    presentGrid(buffers, pitch, palette, overlay, pixels, width, height, threads);
    const GridPicture picture{palette, overlay, pixels};
    // With a picture as the last argument the frame call is given palette, overlay and pixels
    // itself, where the call above leaves them to presentGrid.
    renderGridFrame(pass, cascade, brute, &picture);

    evaluateLevel(pass, columnLimit, rowLimit, step, brute);
    marchLevel(pass, columnLimit, rowLimit, step, brute);
    shadeLevel(pass, columnLimit, rowLimit, step);
    // The edges take a step and a threshold but no column or row limits, unlike the three level
    // calls before it.
    refineEdges(pass, step, threshold);
    buildPalette(palette);
    // Both builders fill the same 256 entries, so the later call would replace the colours of the
    // earlier.
    buildGreyPalette(palette);
    // get() only lends the pointer; the buffers keep ownership of the memory.
    applyPalette(buffers.shadeBuffer.get(), pitch, palette, pixels, width, height);
    applyOverlay(buffers.overlayBuffer.get(), pitch, pixels, width, height);
}

// The program's own layer: it takes a frame counter where the general renderer takes a view and a
// time, and needs no settings or cascade from the caller.
void gridFrameHeader(PictureSize size, const FrameThreads* threads, long long frameCounter, bool brute, bool overlay,
                     std::uint32_t* pixels, std::FILE* out, long long presentedFrames, double elapsedSeconds) {
    GridRenderer grid;
    initSurfaceGrid(grid, size, threads);
    GridCounters counts = renderSurfaceGridFrame(grid, frameCounter, brute, overlay, pixels);
    GridStatistics statistics;
    // The counts are worked into the statistics first, and only the statistics are printed.
    updateStatistics(statistics, counts, size);
    printStatistics(out, statistics, presentedFrames, elapsedSeconds);
}

// The gray program uses the same GridRenderer type with its own init and render calls. The average
// is the caller's, so it can carry on from one frame to the next.
void grayFrameHeader(PictureSize size, const FrameThreads* threads, long long frameCounter, bool brute, bool overlay,
                     std::uint32_t* pixels, float& average) {
    GridRenderer gray;
    initSurfaceGridGray(gray, size, threads);
    GridCounters counts = renderSurfaceGridGrayFrame(gray, frameCounter, brute, overlay, pixels);
    updateEvalsPerPoint(average, counts);
    GrayCarriedState state;
    // The state is allocated from the renderer it belongs to, then kept, and only after that
    // restored.
    allocateCarriedState(state, gray);
    keepCarriedState(state, gray);
    restoreCarriedState(state, gray);
}

void bruteFrameHeader(PictureSize size, const FrameThreads* threads, const CameraView& view, double time,
                      std::uint32_t* pixels) {
    BruteRenderer brute;
    initBruteRenderer(brute, size, threads);
    renderBruteFrame(brute, view, time, pixels);
    int fieldTests = 0;
    // The count of field tests is optional: the call above leaves the pointer out, this one passes
    // it.
    renderBruteFrame(brute, view, time, pixels, &fieldTests);
}

// The program to compare comes in as its init and frame functions, so the view is not bound to one
// program. The grid is passed as const.
void errorViewHeader(ProgramInit initProgram, PictureSize size, const FrameThreads* threads, const GridRenderer& grid,
                     ProgramFrame renderProgram, long long frame, std::uint32_t* pixels) {
    ErrorView view;
    initErrorView(view, initProgram, size, threads);
    renderErrorView(view, grid, renderProgram, frame, pixels);
    // The error is copied, so it stays as it was; the map is a reference, which follows later
    // frames and is valid only as long as the view.
    const ShadeError error = view.error;
    const ErrorMap& map = view.map;
    (void)error;
    (void)map;
}

bool gridWindowHeader(WindowControls& controls, ErrorView& errorView, const GridProgram& program, GridRenderer& grid,
                      PictureSize size, const FrameThreads* threads, int threadCount, const ShownFrame& shown,
                      std::uint32_t* pixels) {
    if (!initGridWindow(controls, errorView, program, grid, size, threads)) return false;
    // The figures are made anew for the picture shown and go straight to the panel.
    showPanel(controls, shown, gridFigures(grid, threadCount, shown, errorView), pixels);
    return true;
}

// The three loops' headers: start, step until it says stop, report.
int gridLoopHeader(const LoopStart& start) {
    static SurfaceGridLoop loop;
    // A start that fails becomes exit status 1, and neither a step nor the report follows.
    if (!startSurfaceGridLoop(loop, start)) return 1;
    while (stepSurfaceGrid(loop)) {}
    reportSurfaceGrid(stdout, loop);
    return 0;
}

// The same course as the grid's loop, written out because the gray loop has its own type and
// functions.
int grayLoopHeader(const LoopStart& start) {
    static SurfaceGridGrayLoop loop;
    if (!startSurfaceGridGrayLoop(loop, start)) return 1;
    while (stepSurfaceGridGray(loop)) {}
    reportSurfaceGridGray(stdout, loop);
    return 0;
}

// This one ends without a report, the case for which the table's version below tests its pointer.
int bruteLoopHeader(const LoopStart& start) {
    static SurfaceBruteLoop loop;
    if (!startSurfaceBruteLoop(loop, start)) return 1;
    while (stepSurfaceBrute(loop)) {}
    return 0;
}

// program_loops.h's block: any program's loop through the table.
int programLoopsHeader(const ProgramInfo& info, const LoopStart& start) {
    // Through the table the caller holds no loop object: start, step and report are called without
    // one, and the program is chosen at run time.
    const ProgramLoop& loop = programLoop(info.program);
    if (!loop.start(start)) return 1;
    while (loop.step()) {}
    // The report may be null, so it is tested first; start and step are called without a test.
    if (loop.report) loop.report(stdout);
    return 0;
}

}  // namespace usage_blocks
