#include "grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr float pixelStep = 1.0f / 240.0f;
constexpr int centreColumn = 320;
constexpr int centreRow = 240;

std::uint32_t overlayColour(int step) {
    switch (step) {
        case 8: return overlayStep8;
        case 4: return overlayStep4;
        case 2: return overlayStep2;
        case 1: return overlayStep1;
        default: return 0;
    }
}

int log2Step(int step) {
    int n = 0;
    while ((1 << n) < step) ++n;
    return n;
}

// Pass 1: select, then march the selected pixels in one batch, which the vector path
// needs to keep its lanes full. Returns the number of rays marched; adds the field tests
// to `evaluations`.
template <bool Brute, bool SkipCoarser>
int marchSelected(const GridPass& p, int firstColumn, int firstRow, int columnLimit, int rowLimit, int s,
                  int& evaluations) {
    const int w = p.settings.width;
    const std::uint8_t* mask = p.refineMask;
    const std::uint32_t colour = overlayColour(s);
    const bool skipApplies = SkipCoarser && s < 8;
    const int coarserMask = 2 * s - 1;
    std::int32_t* list = p.marchList;
    int marched = 0;
    for (int r = firstRow; r < rowLimit; r += s) {
        const bool rowOnCoarser = (r & coarserMask) == 0;
        for (int c = firstColumn; c < columnLimit; c += s) {
            const int i = r * w + c;
            if constexpr (!Brute) {
                // At step 1 the mask is mostly clear: skip eight pixels at once where they and
                // their left and upper neighbours are all unmarked.
                if (s == 1 && c >= 1 && r >= 1 && c + 8 <= columnLimit) {
                    std::uint64_t here, left, above;
                    std::memcpy(&here, mask + i, 8);
                    std::memcpy(&left, mask + i - 1, 8);
                    std::memcpy(&above, mask + i - w, 8);
                    if ((here | left | above) == 0) {
                        c += 7;
                        continue;
                    }
                }
                if (skipApplies && rowOnCoarser && (c & coarserMask) == 0) continue;
                // A pixel is also the right neighbour of (r, c-s) and the lower neighbour of
                // (r-s, c), which the shading pass reads when those are selected.
                const bool selected = mask[i] != 0 || (c - s > 0 && mask[i - s] != 0) ||
                                      (r - s > 0 && mask[i - s * w] != 0);
                if (!selected) continue;
            }
            if (colour != 0) p.overlayBuffer[i] = colour;
            list[marched++] = i;
        }
    }
    const PixelRays rays{p.view, w, centreColumn, centreRow, pixelStep};
    evaluations += marchPixels(rays, MarchKind::lookAhead, p.settings.march, fieldPhase(p.time), list, marched,
                               p.depthBuffer);
    return marched;
}

int marchSelectedWith(const GridPass& p, int firstColumn, int firstRow, int columnLimit, int rowLimit, int s,
                      bool brute, int& evaluations) {
    if (brute) return marchSelected<true, false>(p, firstColumn, firstRow, columnLimit, rowLimit, s, evaluations);
    if (p.settings.skipCoarserLattice)
        return marchSelected<false, true>(p, firstColumn, firstRow, columnLimit, rowLimit, s, evaluations);
    return marchSelected<false, false>(p, firstColumn, firstRow, columnLimit, rowLimit, s, evaluations);
}

// Division truncates towards zero; the shift rounds towards minus infinity.
template <bool ByDivision> inline int scaleDown(int numerator, int step, int shift) {
    if constexpr (ByDivision)
        return numerator / step;
    else
        return numerator >> shift;
}

// Fills the s*s block whose lower-right lattice corner is (r, c) from its four corner shades.
template <bool ByDivision> void interpolateBlock(std::int32_t* shade, int w, int r, int c, int s, int n) {
    const int top0 = (r - s) * w + (c - s);
    const int tl = shade[top0];
    const int tr = shade[top0 + s];
    const int bl = shade[r * w + (c - s)];
    const int br = shade[r * w + c];
    const int topSlope = tr - tl;
    const int bottomSlope = br - bl;
    for (int i = 0; i < s; ++i) {
        std::int32_t* row = shade + top0 + i * w;
        int topTotal = 0;
        int bottomTotal = 0;
        for (int j = 0; j < s; ++j) {
            const int top = tl + scaleDown<ByDivision>(topTotal, s, n);
            const int bottom = bl + scaleDown<ByDivision>(bottomTotal, s, n);
            row[j] = top + scaleDown<ByDivision>((bottom - top) * i, s, n);
            topTotal += topSlope;
            bottomTotal += bottomSlope;
        }
    }
}

// Pass 2: shade the selected lattice pixels, fill their blocks, interpolate between them.
template <bool ByDivision>
void shadeSelected(const GridPass& p, int firstColumn, int firstRow, int columnLimit, int rowLimit, int s) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const float depthScale = 200.0f / static_cast<float>(s);
    const int n = log2Step(s);
    float* depth = p.depthBuffer;
    std::int32_t* shade = p.shadeBuffer;
    for (int r = firstRow; r < rowLimit; r += s) {
        const int rowDown = r + s < h ? r + s : r;
        for (int c = firstColumn; c < columnLimit; c += s) {
            const int i = r * w + c;
            if (s == 1 && c + 8 <= columnLimit) {
                std::uint64_t marks;
                std::memcpy(&marks, p.refineMask + i, 8);
                if (marks == 0) {
                    c += 7;
                    continue;
                }
            }
            if (p.refineMask[i] == 0) continue;
            const int columnRight = c + s < w ? c + s : c;
            const float d0 = depth[i];
            const int g = depthShade(d0, depth[r * w + columnRight], depth[rowDown * w + c], depthScale);
            if (s == 1) {
                shade[i] = g;
                continue;
            }
            for (int y = r; y < r + s; ++y) std::fill_n(depth + y * w + c, s, d0);
            for (int y = r; y < r + s; ++y) shade[y * w + c] = g;
            std::fill_n(shade + i, s, g);
            if (c >= s && r >= s) interpolateBlock<ByDivision>(shade, w, r, c, s, n);
        }
    }
}

}  // namespace

bool allocateGridBuffers(GridBuffers& buffers, int width, int height) {
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    GridBuffers fresh;
    fresh.refineMask.reset(new (std::nothrow) std::uint8_t[size]);
    fresh.shadeBuffer.reset(new (std::nothrow) std::int32_t[size]);
    fresh.depthBuffer.reset(new (std::nothrow) float[size]);
    fresh.overlayBuffer.reset(new (std::nothrow) std::uint32_t[size]);
    fresh.marchList.reset(new (std::nothrow) std::int32_t[size]);
    if (!fresh.refineMask || !fresh.shadeBuffer || !fresh.depthBuffer || !fresh.overlayBuffer || !fresh.marchList)
        return false;
    std::fill_n(fresh.refineMask.get(), size, std::uint8_t{0});
    std::fill_n(fresh.shadeBuffer.get(), size, 0);
    std::fill_n(fresh.depthBuffer.get(), size, missDistance);
    std::fill_n(fresh.overlayBuffer.get(), size, 0u);
    buffers = std::move(fresh);
    return true;
}

GridPass gridPass(const GridSettings& settings, GridBuffers& buffers, const CameraView& view, float time,
                  GridCounters* counters) {
    return GridPass{settings,
                    buffers.refineMask.get(),
                    buffers.shadeBuffer.get(),
                    buffers.depthBuffer.get(),
                    buffers.overlayBuffer.get(),
                    buffers.marchList.get(),
                    view,
                    time,
                    settings.counting == GridCounting::none ? nullptr : counters};
}

void marchLevel(const GridPass& pass, int firstColumn, int firstRow, int columnLimit, int rowLimit, int step,
                bool brute) {
    int evaluations = 0;
    const int marched = marchSelectedWith(pass, firstColumn, firstRow, columnLimit, rowLimit, step, brute, evaluations);
    if (pass.settings.counting == GridCounting::none) return;
    fieldEvalCount += evaluations;
    pass.counters->marchCount += marched;
    if (pass.settings.counting == GridCounting::marchesByLevel) pass.counters->levelMarchCount[step] += marched;
}

void shadeLevel(const GridPass& pass, int firstColumn, int firstRow, int columnLimit, int rowLimit, int step) {
    if (pass.settings.interpolateByDivision)
        shadeSelected<true>(pass, firstColumn, firstRow, columnLimit, rowLimit, step);
    else
        shadeSelected<false>(pass, firstColumn, firstRow, columnLimit, rowLimit, step);
}

void evaluateLevel(const GridPass& pass, int firstColumn, int firstRow, int columnLimit, int rowLimit, int step,
                   bool brute) {
    marchLevel(pass, firstColumn, firstRow, columnLimit, rowLimit, step, brute);
    shadeLevel(pass, firstColumn, firstRow, columnLimit, rowLimit, step);
}

void refineEdges(const GridPass& pass, int step, int threshold) {
    const int s = step;
    const int w = pass.settings.width;
    const int h = pass.settings.height;
    std::uint8_t* mask = pass.refineMask;
    const std::int32_t* shade = pass.shadeBuffer;

    for (int r = 0; r < h; r += s)
        for (int c = 0; c < w; c += s) mask[r * w + c] = 0;

    for (int r = 0; r < h; r += s) {
        const int rowDown = r + s < h ? r + s : r;
        for (int c = 0; c < w; c += s) {
            const int columnRight = c + s < w ? c + s : c;
            const int x = shade[r * w + c];
            const bool edge = std::abs(shade[r * w + columnRight] - x) > threshold ||
                              std::abs(shade[rowDown * w + c] - x) > threshold;
            if (!edge) continue;
            mask[r * w + c] = 1;
            mask[r * w + columnRight] = 1;
            mask[rowDown * w + columnRight] = 1;
            if (c - s > 0) mask[r * w + c - s] = 1;
            if (r - s > 0 && c >= s) mask[(r - s) * w + c - s] = 1;
        }
    }

    const int half = s / 2;
    for (int r = 0; r < h; r += s) {
        const int rowHalf = r + half < h ? r + half : r;
        for (int c = 0; c < w; c += s) {
            const int columnHalf = c + half < w ? c + half : c;
            const std::uint8_t m = mask[r * w + c];
            mask[r * w + columnHalf] = m;
            mask[rowHalf * w + c] = m;
            mask[rowHalf * w + columnHalf] = m;
        }
    }
}

void renderGridFrame(const GridPass& pass, const GridCascade& cascade, bool brute) {
    const int w = pass.settings.width;
    const int h = pass.settings.height;
    const auto size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (pass.counters) {
        fieldEvalCount = 0;
        *pass.counters = GridCounters{};
    }
    std::fill_n(pass.overlayBuffer, size, 0u);
    if (cascade.clearShades) std::fill_n(pass.shadeBuffer, size, 0);

    if (brute) {
        std::fill_n(pass.refineMask, size, std::uint8_t{1});
        evaluateLevel(pass, 0, 0, w, h, 1, cascade.bruteFlag);
        return;
    }

    for (int r = 0; r < h; r += 8)
        for (int c = 0; c < w; c += 8) pass.refineMask[r * w + c] = 1;
    int level = 0;
    for (int step = 8; step >= 2; step /= 2) {
        evaluateLevel(pass, 0, 0, w, h, step, false);
        refineEdges(pass, step, cascade.thresholds[level++]);
    }
    evaluateLevel(pass, 0, 0, cascade.visibleWidth, cascade.visibleHeight, 1, false);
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

void applyPalette(const std::int32_t* shadeBuffer, int pitch, const std::uint32_t palette[256], std::uint32_t* pixels,
                  int width, int height) {
    for (int r = 0; r < height; ++r) {
        const std::int32_t* shades = shadeBuffer + r * pitch;
        std::uint32_t* row = pixels + r * width;
        for (int c = 0; c < width; ++c) row[c] = palette[shades[c] & 0xFF];
    }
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
                 std::uint32_t* pixels, int width, int height) {
    applyPalette(buffers.shadeBuffer.get(), pitch, palette, pixels, width, height);
    if (overlay) applyOverlay(buffers.overlayBuffer.get(), pitch, pixels, width, height);
}

bool initGridRenderer(GridRenderer& renderer, const GridSettings& settings, const GridCascade& cascade) {
    renderer.settings = settings;
    renderer.cascade = cascade;
    return allocateGridBuffers(renderer.buffers, renderer.settings.width, renderer.settings.height);
}

void renderGridPicture(GridRenderer& renderer, const CameraView& view, float time, bool brute, bool overlay,
                       std::uint32_t* pixels) {
    const GridPass pass = gridPass(renderer.settings, renderer.buffers, view, time, &renderer.counters);
    renderGridFrame(pass, renderer.cascade, brute);
    presentGrid(renderer.buffers, renderer.settings.width, renderer.palette, overlay, pixels,
                renderer.cascade.visibleWidth, renderer.cascade.visibleHeight);
}
