/*
 * Puts renderers with different init and frame functions behind the one ProgramFrames interface
 * and lists them in a constant table. A caller finds a row by enum, name or kind, has it make a
 * new adapter, and calls init before render, since init passes on the picture size, threads and
 * march path. render fills the caller's pixels and, when asked, the counts. For the grid programs,
 * shades and buffers then read what the last render left in the adapter's own renderer.
 */
#include "catalogue.h"

#include <algorithm>
#include <vector>

#include "brute_frame.h"
#include "gray_frame.h"
#include "grid_frame.h"
#include "pipeline.h"
#include "render_context.h"

namespace {

// Null counts means the caller wants none. levelRays is indexed by the step itself, 1, 2, 4 or 8,
// not by 0..3; its other entries are left as they were.
void countGridFrame(FrameCounts* counts, const GridCounters& counters) {
    if (!counts) return;
    counts->rays = counters.marchCount;
    for (int step : {1, 2, 4, 8}) counts->levelRays[step] = counters.levelMarchCount[step];
    counts->fieldEvaluations = counters.fieldTests;
}

// The visible shades of a grid renderer's buffer, as its palette reads them.
void copyShades(const std::int32_t* shadeBuffer, int pitch, int width, int height, std::uint8_t* shades) {
    // Source rows lie pitch entries apart but the output is packed: with pitch 8 and width 6, row
    // 1 is read from entry 8 and written from entry 6. Only the low eight bits of an entry are
    // kept.
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            shades[static_cast<std::size_t>(r) * width + c] =
                static_cast<std::uint8_t>(shadeBuffer[r * pitch + c] & 0xFF);
}

// The pointers are borrowed from the renderer, which must outlive their use. The width is that of
// the whole buffer, which is also the row pitch copyShades uses, not the visible width.
FrameBuffers gridBuffers(const GridBuffers& buffers, const GridSettings& settings) {
    return {settings.width, settings.height, buffers.depthBuffer.get(), buffers.shadeBuffer.get(),
            buffers.overlayBuffer.get(), buffers.refineMask.get()};
}

struct BruteFrames final : ProgramFrames {
    BruteRenderer brute;

    bool init(const FrameSetup& setup) override {
        // Starting from a fresh renderer keeps nothing of an earlier init.
        brute = BruteRenderer{};
        if (!initBruteRenderer(brute, setup.size, setup.threads)) return false;
        brute.march = setup.path;
        return true;
    }
    // There is no cascade here to take thresholds, matching the null thresholds in this program's
    // table row.
    void setThresholds(const int*) override {}
    void render(double frame, bool, bool, std::uint32_t* pixels, FrameCounts* counts) override {
        int fieldTests = 0;
        renderBruteFrame(brute, stillView(), frame, pixels, counts ? &fieldTests : nullptr);
        if (!counts) return;
        // Every pixel is one ray, so 640x480 gives 307200. The cast comes before the product so
        // that it is formed in 64 bits.
        counts->rays = static_cast<long long>(brute.size.width) * brute.size.height;
        counts->fieldEvaluations = fieldTests;
    }
    // Writes nothing: the caller's array stays as it was, and buffers() likewise gives null for
    // the shade buffer.
    void shades(std::uint8_t*) const override {}
    FrameBuffers buffers() const override {
        return {brute.size.width, brute.size.height, brute.depthBuffer.get(), nullptr, nullptr, nullptr};
    }
};

// surface_grid and surface_grid_gray through their own init and frame functions. The grey
// program counts no levels itself; counting them changes no pixel.
template <bool (*initProgram)(GridRenderer&, PictureSize, const FrameThreads*),
          GridCounters (*renderProgram)(GridRenderer&, long long, bool, bool, std::uint32_t*)>
struct OneRendererGridFrames final : ProgramFrames {
    GridRenderer grid;

    bool init(const FrameSetup& setup) override {
        if (!initProgram(grid, setup.size, setup.threads)) return false;
        grid.settings.march = setup.path;
        // Any other counting request leaves the mode that initProgram set.
        if (setup.counting == FrameCounting::byLevel) grid.settings.counting = GridCounting::marchesByLevel;
        return true;
    }
    void setThresholds(const int* thresholds) override {
        // Reads exactly three values, so the caller's array must hold at least that many.
        std::copy(thresholds, thresholds + 3, grid.cascade.thresholds);
    }
    void render(double frame, bool brute, bool overlay, std::uint32_t* pixels, FrameCounts* counts) override {
        // The frame number is cut to a whole one, 2.7 rendering frame 2. Rendering happens while
        // the argument is evaluated, so the picture is drawn even when counts is null.
        countGridFrame(counts, renderProgram(grid, static_cast<long long>(frame), brute, overlay, pixels));
    }
    void shades(std::uint8_t* shades) const override {
        copyShades(grid.buffers.shadeBuffer.get(), grid.settings.width, grid.settings.visibleWidth,
                   grid.settings.visibleHeight, shades);
    }
    FrameBuffers buffers() const override { return gridBuffers(grid.buffers, grid.settings); }
};

using GridFrames = OneRendererGridFrames<initSurfaceGrid, renderSurfaceGridFrame>;
using GridGrayFrames = OneRendererGridFrames<initSurfaceGridGray, renderSurfaceGridGrayFrame>;

// One of surface_grid_mt's contexts, rendered on the calling thread (or split over the
// setup's threads) as a worker renders it, then presented through the palette.
struct GridMtFrames final : ProgramFrames {
    RenderContext context;
    MarchPath path = MarchPath::vector;
    bool counted = true;

    bool init(const FrameSetup& setup) override {
        if (!initContext(context, setup.size, setup.threads)) return false;
        path = setup.path;
        // The workers count nothing; given counters, a context counts as surface_grid does.
        counted = setup.counting == FrameCounting::byLevel;
        return true;
    }
    void setThresholds(const int* thresholds) override {
        std::copy(thresholds, thresholds + 3, context.cascade.thresholds);
    }
    void render(double frame, bool brute, bool overlay, std::uint32_t* pixels, FrameCounts* counts) override {
        // Unlike the single-renderer programs, this one keeps the fraction of the frame time.
        context.time = frame;
        GridCounters counters;
        // Counters go in if the setup counts by level or this call wants counts; otherwise the
        // renderer gets null. Presenting must follow, as it turns this frame's result into pixels.
        renderFrame(context, brute, counted || counts ? &counters : nullptr, path);
        presentContext(context, overlay, pixels);
        countGridFrame(counts, counters);
    }
    void shades(std::uint8_t* shades) const override {
        copyShades(context.buffers.shadeBuffer.get(), context.settings.width, context.settings.visibleWidth,
                   context.settings.visibleHeight, shades);
    }
    FrameBuffers buffers() const override { return gridBuffers(context.buffers, context.settings); }
};

// Gives every adapter a maker of the same function type, so that the table can hold them as plain
// pointers. The caller owns the new object, which still needs its init.
template <class Frames> std::unique_ptr<ProgramFrames> make() { return std::make_unique<Frames>(); }

// The multithreaded program's first rendered frame is the time its pipeline hands out
// first, so the catalogue follows any change to the pipeline's start.
double firstContextTime() {
    const FramePipeline start;
    return start.baseTime + grid_mt::threadCount * start.timeStep;
}

// surface_grid_mt and surface_grid_gray title their windows as surface_grid does.
const ProgramInfo catalogue[] = {
    {Program::brute, "surface_brute", "every pixel marched", bruteTitle, 0, false, false, bruteWidth, bruteHeight,
     nullptr, make<BruteFrames>},
    {Program::grid, "surface_grid", "coarse to fine, in colour", surfaceGridTitle, surfaceGridFirstFrame, false,
     false, surfaceGridWidth, surfaceGridHeight, &surfaceGridCascade.thresholds, make<GridFrames>},
    {Program::gridMt, "surface_grid_mt", "the paced pipeline (its contexts in turn here)", surfaceGridTitle,
     firstContextTime(), true, false, grid_mt::visibleWidth, grid_mt::visibleHeight, &contextCascade.thresholds,
     make<GridMtFrames>},
    {Program::gridGray, "surface_grid_gray", "coarse to fine, grey, still camera", surfaceGridTitle,
     surfaceGridGrayFirstFrame, false, true, surfaceGridGrayPicture.width, surfaceGridGrayPicture.height,
     &surfaceGridGrayCascade.thresholds, make<GridGrayFrames>},
};

}  // namespace

// The span views static storage, so it stays valid while the program runs, in the table's order.
std::span<const ProgramInfo> programCatalogue() { return catalogue; }

// A value without a row falls back to the first, surface_brute, so the reference is always valid.
const ProgramInfo& programInfo(Program program) {
    for (const ProgramInfo& info : catalogue)
        if (info.program == program) return info;
    return catalogue[0];
}

// The whole name must match, case included; the caller has to check for null.
const ProgramInfo* findProgram(std::string_view name) {
    for (const ProgramInfo& info : catalogue)
        if (name == info.name) return &info;
    return nullptr;
}

// Whether a program has a cascade is read from its thresholds pointer, so a new row is sorted by
// that pointer alone.
bool isKind(const ProgramInfo& info, ProgramKind kind) {
    switch (kind) {
        case ProgramKind::any: return true;
        case ProgramKind::cascade: return info.thresholds != nullptr;
        case ProgramKind::noCascade: return info.thresholds == nullptr;
    }
    // Reached only by a value outside the enumerators, which matches no program.
    return false;
}

// Names keep the table's order: noCascade gives "surface_brute", and cascade with "and" gives
// "surface_grid, surface_grid_mt and surface_grid_gray".
std::string programNames(std::string_view conjunction, ProgramKind kind) {
    std::vector<std::string> names;
    for (const ProgramInfo& info : catalogue)
        if (isKind(info, kind)) names.emplace_back(info.name);
    return sentenceList(names, conjunction);
}

std::string sentenceList(std::span<const std::string> names, std::string_view conjunction) {
    std::string text;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // The last name is tested for first, so it gets the conjunction in place of a comma: "a",
        // "a or b", "a, b or c". No names give an empty text.
        if (k + 1 == names.size() && k > 0) {
            text.append(" ").append(conjunction).append(" ");
        } else if (k > 0) {
            text.append(", ");
        }
        text.append(names[k]);
    }
    return text;
}
