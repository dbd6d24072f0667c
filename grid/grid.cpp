#include "grid.h"

#include "grid_bands.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Runs work(band) for every band of the pass, on its threads.
template <class Work> void eachBand(const GridPass& p, const Work& work) {
    forEachBand(p.threads, p.bands.count, [&](int band) { work(gridBandOf(p, band)); });
}

// The bands' counts of one level, once every band is done, in the frame's counters.
void countLevel(const GridPass& p, int step) {
    if (p.settings.counting == GridCounting::none) return;
    int marched = 0, fieldTests = 0;
    for (int band = 0; band < p.bands.count; ++band) {
        marched += p.bandCounts[band].marched;
        fieldTests += p.bandCounts[band].fieldTests;
    }
    p.counters->fieldTests += fieldTests;
    p.counters->marchCount += marched;
    if (p.settings.counting == GridCounting::marchesByLevel) p.counters->levelMarchCount[step] += marched;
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
    countLevel(p, step);
}

// The rest of a level once its marches are done: the shading, then for steps above 1 the
// blocks above each band with the refinement at `threshold`, or at step 1 the picture, when
// given, each band's rows as soon as they are shaded.
void finishLevel(const GridPass& p, int columnLimit, int rowLimit, int step, int threshold,
                 const GridPicture* picture, bool whole = false) {
    eachBand(p, [&](const GridBand& b) {
        shadeGridBand(p, b, columnLimit, rowLimit, step, whole);
        if (step == 1 && picture)
            presentRows(p.shadeBuffer, p.overlayBuffer, p.settings.width, *picture, p.settings.visibleWidth, b.first,
                        std::min(b.end, p.settings.visibleHeight));
    });
    if (step == 1) return;
    // The refinement reads lattice shades only, which the interpolation leaves alone.
    eachBand(p, [&](const GridBand& b) {
        interpolateAboveGridBand(p, b, columnLimit, rowLimit, step, whole);
        refineGridBand(p, b, step, threshold);
    });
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
    fresh.bandCounts.reset(new (std::nothrow) GridBandCounts[bandCount]);
    if (!fresh.refineMask || !fresh.shadeBuffer || !fresh.depthBuffer || !fresh.overlayBuffer || !fresh.marchList ||
        !fresh.edgeRows || !fresh.bandCounts)
        return false;
    std::fill_n(fresh.refineMask.get(), size, std::uint8_t{0});
    std::fill_n(fresh.shadeBuffer.get(), size, 0);
    std::fill_n(fresh.depthBuffer.get(), size, missDistance);
    std::fill_n(fresh.overlayBuffer.get(), size, 0u);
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
                    buffers.bandCounts.get(),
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
             [&](const GridBand& b) { interpolateAboveGridBand(pass, b, columnLimit, rowLimit, step, wholeLattice); });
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
    // The first level selects every pixel of its lattice without reading the mask (at step 8
    // every one is marked), so each band's reset goes in the same pass as its marches;
    // brute force through the mask alone has to wait for the whole mask.
    const int firstStep = brute ? 1 : 8;
    const bool throughMask = brute && !cascade.bruteFlag;
    // A picture shown without the overlay needs none: its buffer is neither cleared nor
    // written, and the first frame shown with it writes it whole.
    const bool overlay = !picture || picture->overlay;
    if (throughMask) eachBand(pass, [&](const GridBand& b) { resetGridBand(pass, b, cascade, brute, overlay); });
    eachBand(pass, [&](const GridBand& b) {
        if (!throughMask) resetGridBand(pass, b, cascade, brute, overlay);
        marchGridBand(pass, b, w, h, firstStep, !throughMask, overlay);
    });
    countLevel(pass, firstStep);
    if (brute) {
        finishLevel(pass, w, h, 1, 0, picture, true);
        return;
    }
    finishLevel(pass, w, h, 8, cascade.thresholds[0], nullptr, true);
    int level = 1;
    for (int step = 4; step >= 2; step /= 2) {
        marchPass(pass, w, h, step, false, overlay);
        finishLevel(pass, w, h, step, cascade.thresholds[level++], nullptr);
    }
    marchPass(pass, pass.settings.visibleWidth, pass.settings.visibleHeight, 1, false, overlay);
    finishLevel(pass, pass.settings.visibleWidth, pass.settings.visibleHeight, 1, 0, picture);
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
        palette[i] = channel((d + d) * 255.0f) << 16 | channel(g * 255.0f) << 8 | channel(b * 255.0f);
    }
}

void buildGreyPalette(std::uint32_t palette[256]) {
    for (std::uint32_t g = 0; g < 256; ++g) palette[g] = g * 0x010101u;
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

void renderGridPicture(GridRenderer& renderer, const CameraView& view, double time, bool brute, bool overlay,
                       std::uint32_t* pixels) {
    const GridPass pass =
        gridPass(renderer.settings, renderer.buffers, view, time, &renderer.counters, renderer.threads);
    const GridPicture picture{renderer.palette, overlay, pixels};
    renderGridFrame(pass, renderer.cascade, brute, &picture);
}
