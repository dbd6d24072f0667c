#include "grid.h"

#include "grid_bands.h"

#include "frame_trace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

namespace {

// Runs work(band) for every band of the pass, on its threads.
template <class Work> void eachBand(const GridPass& p, const Work& work) {
    forEachBand(p.threads, p.bands.count, [&](int band) { work(gridBandOf(p, band)); });
}

// The bands' counts of one level (from `counts`, a band's at its index), once every band
// is done, in the frame's counters.
void countLevel(const GridPass& p, int step, const GridBandCounts* counts) {
    if (p.settings.counting == GridCounting::none) return;
    long long marched = 0, fieldTests = 0;
    for (int band = 0; band < p.bands.count; ++band) {
        marched += counts[band].marched;
        fieldTests += counts[band].fieldTests;
    }
    p.counters->fieldTests += fieldTests;
    p.counters->marchCount += static_cast<int>(marched);
    if (p.settings.counting == GridCounting::marchesByLevel)
        p.counters->levelMarchCount[step] += static_cast<int>(marched);
}

// The visible rows first .. end-1 of the shades through the palette, with the level colours
// on top when the overlay is shown.
void presentRows(const std::int32_t* shade, const std::uint32_t* overlay, int pitch, const GridPicture& picture,
                 int width, int first, int end) {
    if (end <= first) return;
    const std::size_t from = static_cast<std::size_t>(first) * static_cast<std::size_t>(pitch);
    std::uint32_t* to = picture.pixels + static_cast<std::size_t>(first) * static_cast<std::size_t>(width);
    applyPalette(shade + from, pitch, picture.palette, to, width, end - first);
    if (picture.overlay) applyOverlay(overlay + from, pitch, to, width, end - first);
}

// The marches of one level, a pass over every band, and their counts.
void marchPass(const GridPass& p, int columnLimit, int rowLimit, int step, bool brute, bool overlay) {
    eachBand(p, [&](const GridBand& b) { marchGridBand(p, b, columnLimit, rowLimit, step, brute, overlay); });
    countLevel(p, step, p.bandCounts);
}

// What one stage of a frame does in each band: one or two of the band passes of
// grid_bands.h, whose band-border rules give each stage its reach (reachOf) and say why the
// stages on any number of threads write what the passes one after another would.
enum class StageWork {
    resetAndMarch,         // the frame's reset, then the first level's marches (no mask read)
    reset,                 // the frame's reset alone: brute force through the mask reads it
    march,                 // a level's selection and marches
    shade,                 // a level's shading
    interpolateAndRefine,  // the blocks above the band, then the marks of the next level
    shadeAndPresent,       // step 1's shading, then the band's rows of the picture
};

// The bands a stage of step `step` reaches: the farthest of its passes.
constexpr int reachOf(StageWork work, int step) {
    switch (work) {
        case StageWork::resetAndMarch: return std::max(reachOf(BandPass::reset, step), reachOf(BandPass::march, step));
        case StageWork::reset: return reachOf(BandPass::reset, step);
        case StageWork::march: return reachOf(BandPass::march, step);
        case StageWork::shade: return reachOf(BandPass::shade, step);
        case StageWork::interpolateAndRefine:
            return std::max(reachOf(BandPass::interpolateBelow, step), reachOf(BandPass::refine, step));
        case StageWork::shadeAndPresent:
            return std::max(reachOf(BandPass::shade, step), reachOf(BandPass::present, step));
    }
    return 1 << 16;  // not reached, every stage being named above; waiting for every band is safe
}
// What the rules give, as the schedule relies on it: the neighbours, two bands for step 8's
// refinement.
static_assert(reachOf(StageWork::interpolateAndRefine, 8) == 2);
static_assert(reachOf(StageWork::interpolateAndRefine, 4) == 1);
static_assert(reachOf(StageWork::march, 8) == 1 && reachOf(StageWork::shade, 1) == 1);

struct FrameStage {
    StageWork work;
    int step = 1;
    int columnLimit = 0, rowLimit = 0;
    bool everyPixel = false;  // march: every lattice pixel, not those the mask selects
    bool whole = false;       // shade, interpolate: every lattice pixel of the region is marked
    int threshold = 0;        // refine
    int level = 0;            // march: which of the frame's band counts it writes (0..3)
};

// A frame as its stages, with what every stage reads.
struct StagedFrame {
    static constexpr int maxStages = gridMostStages;
    GridPass pass;
    const GridCascade* cascade;
    const GridPicture* picture;
    bool brute;
    bool overlay;
    FrameStage stages[maxStages];
    int reach[maxStages] = {};
    int stageCount = 0;
    int levelSteps[4] = {};  // the step of each level's counts
    int levelCount = 0;

    void add(const FrameStage& stage) {
        reach[stageCount] = reachOf(stage.work, stage.step);
        stages[stageCount++] = stage;
    }
    void addLevel(int step, int columnLimit, int rowLimit, bool everyPixel, bool whole, int threshold,
                  StageWork first = StageWork::march) {
        add({first, step, columnLimit, rowLimit, everyPixel, false, 0, levelCount});
        levelSteps[levelCount++] = step;
        if (step == 1) {
            add({StageWork::shadeAndPresent, step, columnLimit, rowLimit, false, whole});
            return;
        }
        add({StageWork::shade, step, columnLimit, rowLimit, false, whole});
        add({StageWork::interpolateAndRefine, step, columnLimit, rowLimit, false, whole, threshold});
    }
};

// A stage's name in a trace: its passes and step.
const char* stageName(const FrameStage& stage) {
    const int level = stage.step == 8 ? 0 : stage.step == 4 ? 1 : stage.step == 2 ? 2 : 3;
    static constexpr const char* names[][4] = {
        {"reset, march 8", "reset, march 4", "reset, march 2", "reset, march 1"},
        {"reset", "reset", "reset", "reset"},
        {"march 8", "march 4", "march 2", "march 1"},
        {"shade 8", "shade 4", "shade 2", "shade 1"},
        {"interpolate, refine 8", "interpolate, refine 4", "interpolate, refine 2", "interpolate, refine 1"},
        {"shade 8, present", "shade 4, present", "shade 2, present", "shade 1, present"},
    };
    return names[static_cast<int>(stage.work)][level];
}

// What a band's stage was, for a trace: its pass, rows and the rays it marched.
void describeStage(const StagedFrame& plan, int band, int stageIndex) {
    const FrameStage& s = plan.stages[stageIndex];
    const GridBand b = gridBandOf(plan.pass, band);
    const bool marches = s.work == StageWork::resetAndMarch || s.work == StageWork::march;
    const long long rays =
        marches ? plan.pass.bandCounts[static_cast<std::size_t>(s.level) * plan.pass.bands.count + band].marched : -1;
    describeTracedTask(stageName(s), b.first, b.end, rays);
}

void runStage(const StagedFrame& plan, int band, int stageIndex) {
    const GridPass& p = plan.pass;
    const FrameStage& s = plan.stages[stageIndex];
    const GridBand b = gridBandOf(p, band);
    // The whole shading of packedStep (the frame's first level) leaves its lattice shades packed.
    const bool packed = s.step == packedStep && s.whole;
    switch (s.work) {
        case StageWork::resetAndMarch:
            resetGridBand(p, b, *plan.cascade, plan.brute, plan.overlay);
            [[fallthrough]];
        case StageWork::march: {
            // Each level's counts in a slice of their own, summed once the frame is done.
            GridPass level = p;
            level.bandCounts = p.bandCounts + static_cast<std::size_t>(s.level) * p.bands.count;
            marchGridBand(level, b, s.columnLimit, s.rowLimit, s.step, s.everyPixel, plan.overlay);
            return;
        }
        case StageWork::reset: resetGridBand(p, b, *plan.cascade, plan.brute, plan.overlay); return;
        case StageWork::shade:
            // At packedStep the neighbours' lattice rows are read from their packed copies
            // (grid_bands.h), in a few cache lines rather than strewn over the buffers' rows.
            shadeGridBand(p, b, s.columnLimit, s.rowLimit, s.step, s.whole,
                          packed && band + 1 < p.bands.count ? latticeDepthsOf(p, band + 1) : nullptr);
            return;
        case StageWork::interpolateAndRefine:
            // The band's own blocks first, which its refinement then reads whole.
            interpolateBelowGridBand(p, b, s.columnLimit, s.rowLimit, s.step, s.whole,
                                     packed && b.end < p.settings.height ? latticeShadesOf(p, b.end / s.step) : nullptr);
            refineGridBand(p, b, s.step, s.threshold, packed ? latticeShadesOf(p, 0) : nullptr);
            return;
        case StageWork::shadeAndPresent:
            shadeGridBand(p, b, s.columnLimit, s.rowLimit, s.step, s.whole);
            if (plan.picture)
                presentRows(p.shadeBuffer, p.overlayBuffer, p.settings.width, *plan.picture, p.settings.visibleWidth,
                            b.first, std::min(b.end, p.settings.visibleHeight));
            return;
    }
}

// The next frame's borders from what each band of this one cost: its own work, cache misses
// and all, as its thread saw it.
void rebalance(const GridPass& staged) {
    constexpr int most = 1025;
    int measured[most];
    const int count = staged.bands.count;
    if (count + 1 > most) return;
    for (int band = 0; band <= count; ++band) measured[band] = bandBegin(staged.bands, band);
    RowBands previous = staged.bands;
    previous.borders = measured;
    balanceRows(previous, staged.bandCost, staged.nextCut->borders.get());
    staged.nextCut->bandCount = count;
}

}  // namespace

GridSettings gridSettingsFor(const GridSettings& base, PictureSize picture, int margin) {
    GridSettings settings = base;
    settings.visibleWidth = picture.width;
    settings.visibleHeight = picture.height;
    settings.width = picture.width + margin;
    settings.height = picture.height + margin;
    return settings;
}

bool allocateGridBuffers(GridBuffers& buffers, int width, int height, RowBands bands) {
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    bands = splitRows(height, bands.count);
    const auto bandCount = static_cast<std::size_t>(bands.count);
    GridBuffers fresh;
    fresh.refineMask.reset(new (std::nothrow) std::uint8_t[size]);
    fresh.shadeBuffer.reset(new (std::nothrow) std::int32_t[size]);
    fresh.depthBuffer.reset(new (std::nothrow) float[size]);
    fresh.overlayBuffer.reset(new (std::nothrow) std::uint32_t[size]);
    fresh.marchList.reset(new (std::nothrow) std::int32_t[size]);
    fresh.edgeRows.reset(new (std::nothrow) std::uint8_t[bandCount * edgeRowsSize(width)]);
    fresh.latticeDepths.reset(new (std::nothrow) float[bandCount * latticeDepthsSize(width)]);
    fresh.latticeShades.reset(new (std::nothrow) std::int32_t[latticeShadesSize(width, height)]);
    fresh.bandCounts.reset(new (std::nothrow) GridBandCounts[bandCount * gridLevels]);
    fresh.bandCost.reset(new (std::nothrow) float[bandCount]());
    fresh.nextCut.borders.reset(new (std::nothrow) int[bandCount + 1]());
    if (!fresh.refineMask || !fresh.shadeBuffer || !fresh.depthBuffer || !fresh.overlayBuffer || !fresh.marchList ||
        !fresh.edgeRows || !fresh.latticeDepths || !fresh.latticeShades || !fresh.bandCounts || !fresh.bandCost || !fresh.nextCut.borders)
        return false;
    std::fill_n(fresh.refineMask.get(), size, std::uint8_t{0});
    std::fill_n(fresh.shadeBuffer.get(), size, 0);
    std::fill_n(fresh.depthBuffer.get(), size, missDistance);
    std::fill_n(fresh.overlayBuffer.get(), size, 0u);
    // The scratch too, so that the first frame pays for no page it touches first.
    std::fill_n(fresh.marchList.get(), size, 0);
    std::fill_n(fresh.edgeRows.get(), bandCount * edgeRowsSize(width), std::uint8_t{0});
    std::fill_n(fresh.latticeDepths.get(), bandCount * latticeDepthsSize(width), missDistance);
    std::fill_n(fresh.latticeShades.get(), latticeShadesSize(width, height), 0);
    fresh.bands = bands;
    buffers = std::move(fresh);
    return true;
}

GridPass gridPass(const GridSettings& settings, GridBuffers& buffers, const CameraView& view, double time,
                  GridCounters* counters, const FrameThreads* threads) {
    return GridPass{settings,
                    buffers.refineMask.get(),
                    buffers.shadeBuffer.get(),
                    buffers.depthBuffer.get(),
                    buffers.overlayBuffer.get(),
                    buffers.marchList.get(),
                    buffers.edgeRows.get(),
                    buffers.latticeDepths.get(),
                    buffers.latticeShades.get(),
                    buffers.bandCounts.get(),
                    buffers.bandCost.get(),
                    &buffers.nextCut,
                    buffers.bands,
                    view,
                    time,
                    settings.counting == GridCounting::none ? nullptr : counters,
                    threads};
}

void marchLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool brute) {
    marchPass(pass, columnLimit, rowLimit, step, brute, true);
}

void shadeLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool wholeLattice) {
    eachBand(pass, [&](const GridBand& b) { shadeGridBand(pass, b, columnLimit, rowLimit, step, wholeLattice); });
    eachBand(pass,
             [&](const GridBand& b) { interpolateBelowGridBand(pass, b, columnLimit, rowLimit, step, wholeLattice); });
}

void evaluateLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool brute) {
    marchLevel(pass, columnLimit, rowLimit, step, brute);
    shadeLevel(pass, columnLimit, rowLimit, step);
}

void refineEdges(const GridPass& pass, int step, int threshold) {
    eachBand(pass, [&](const GridBand& b) { refineGridBand(pass, b, step, threshold); });
}

void renderGridFrame(const GridPass& pass, const GridCascade& cascade, bool brute, const GridPicture* picture) {
    const int w = pass.settings.width;
    const int h = pass.settings.height;
    if (pass.counters) *pass.counters = GridCounters{};
    // A picture shown without the overlay needs none: its buffer is neither cleared nor
    // written, and the first frame shown with it writes it whole.
    StagedFrame plan{.pass = pass, .cascade = &cascade, .picture = picture, .brute = brute,
                     .overlay = !picture || picture->overlay, .stages = {}};
    // The first level selects every pixel of its lattice without reading the mask (at step 8
    // every one is marked), so each band's reset goes in the same stage as its marches;
    // brute force through the mask alone reads the mask its neighbours reset.
    const bool throughMask = brute && !cascade.bruteIgnoresMask;
    // Brute force is two or three stages of marches, as many bands as the buffers have
    // evening out its cost over the threads; the cascade's eleven go in a few bands a thread,
    // each kept to its thread, cut where the frame before cost the same in each. Every band's
    // stage costs a little of its own, so a few bands a thread, more at the largest sizes,
    // whose bands a thread can go on with while another waits for its neighbours
    // (docs/performance.md, "Frames on many threads", has what each count cost).
    const bool balanced = !brute && pass.nextCut && plan.pass.threads && plan.pass.threads->count > 1;
    const int bandsPerThread = std::clamp(static_cast<int>(static_cast<long long>(w) * h / 1'000'000), 2, 8);
    if (!brute) plan.pass.bands = splitStageRows(h, pass.threads, pass.bands.count, bandsPerThread);
    if (balanced && pass.nextCut->bandCount == plan.pass.bands.count)
        plan.pass.bands.borders = pass.nextCut->borders.get();
    if (throughMask) plan.add({StageWork::reset});
    const StageWork first = throughMask ? StageWork::march : StageWork::resetAndMarch;
    if (brute) {
        plan.addLevel(1, w, h, !throughMask, true, 0, first);
    } else {
        plan.addLevel(8, w, h, true, true, cascade.thresholds[0], first);
        plan.addLevel(4, w, h, false, false, cascade.thresholds[1]);
        plan.addLevel(2, w, h, false, false, cascade.thresholds[2]);
        plan.addLevel(1, pass.settings.visibleWidth, pass.settings.visibleHeight, false, false, 0);
    }
    const GridPass& staged = plan.pass;
    if (balanced) std::fill_n(staged.bandCost, staged.bands.count, 0.0f);
    const bool traced = frameTraceRecording();
    forEachBandStage(staged.threads, staged.bands.count, plan.stageCount, plan.reach,
                     brute ? BandHandout::anyThread : BandHandout::keepToThread, [&](int band, int stage) {
                         if (!balanced) {
                             runStage(plan, band, stage);
                         } else {
                             const auto start = std::chrono::steady_clock::now();
                             runStage(plan, band, stage);
                             staged.bandCost[band] += std::chrono::duration<float, std::micro>(
                                                          std::chrono::steady_clock::now() - start)
                                                          .count();
                         }
                         if (traced) describeStage(plan, band, stage);
                     });
    if (balanced) rebalance(staged);
    for (int level = 0; level < plan.levelCount; ++level)
        countLevel(staged, plan.levelSteps[level],
                   staged.bandCounts + static_cast<std::size_t>(level) * staged.bands.count);
}

void buildPalette(std::uint32_t palette[256]) {
    const auto channel = [](float value) {
        const long rounded = std::lrint(value);
        return static_cast<std::uint32_t>(std::clamp(rounded, 0L, 255L));
    };
    for (int i = 0; i < 256; ++i) {
        const float d = static_cast<float>(i) * (1.0f / 255.0f);
        const float g = 1.3f * d - 0.3f;
        const float b = 1.6f * d - 0.9f;
        palette[i] = screenColour(channel((d + d) * 255.0f) << 16 | channel(g * 255.0f) << 8 | channel(b * 255.0f));
    }
}

void buildGreyPalette(std::uint32_t palette[256]) {
    for (std::uint32_t g = 0; g < 256; ++g) palette[g] = screenGrey(g);
}

void applyOverlay(const std::uint32_t* overlayBuffer, int pitch, std::uint32_t* pixels, int width, int height) {
    for (int r = 0; r < height; ++r) {
        const std::uint32_t* overlay = overlayBuffer + r * pitch;
        std::uint32_t* row = pixels + r * width;
        for (int c = 0; c < width; ++c)
            if (overlay[c] != 0) row[c] = overlay[c];
    }
}

void presentGrid(const GridBuffers& buffers, int pitch, const std::uint32_t palette[256], bool overlay,
                 std::uint32_t* pixels, int width, int height, const FrameThreads* threads) {
    const RowBands bands = splitRows(height, threads);
    const GridPicture picture{palette, overlay, pixels};
    forEachBand(threads, bands.count, [&](int band) {
        presentRows(buffers.shadeBuffer.get(), buffers.overlayBuffer.get(), pitch, picture, width,
                    bandBegin(bands, band), bandBegin(bands, band + 1));
    });
}

bool initGridRenderer(GridRenderer& renderer, const GridSettings& settings, const GridCascade& cascade,
                      const FrameThreads* threads) {
    renderer.settings = settings;
    renderer.cascade = cascade;
    renderer.threads = threads;
    return allocateGridBuffers(renderer.buffers, renderer.settings.width, renderer.settings.height,
                               splitRows(renderer.settings.height, threads));
}

GridCounters renderGridPicture(GridRenderer& renderer, const CameraView& view, double time, bool brute, bool overlay,
                               std::uint32_t* pixels) {
    const GridPass pass =
        gridPass(renderer.settings, renderer.buffers, view, time, &renderer.counters, renderer.threads);
    const GridPicture picture{renderer.palette, overlay, pixels};
    renderGridFrame(pass, renderer.cascade, brute, &picture);
    return renderer.counters;
}

void mirrorFrameGlobals(double time, const GridCounters& counts) {
    frameTime = time;
    fieldEvalCount = static_cast<int>(counts.fieldTests);
}
