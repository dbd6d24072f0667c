// The cascade on one screen. Read this before the banded passes of grid/: they do what these
// loops do, split into bands of rows on many threads and a vector at a time, and the tests
// hold them to it bit for bit.
#include "reference_cascade.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Block interpolation's division by the step: truncating, or an arithmetic shift (rounding
// towards minus infinity), as settings.interpolateByDivision chooses.
int scaled(int numerator, int step, bool byDivision) {
    if (byDivision) return numerator / step;
    int n = 0;
    while ((1 << n) < step) ++n;
    return numerator >> n;
}

void countLevel(GridCounters& counts, GridCounting counting, int step, const GridBandCounts& level) {
    if (counting == GridCounting::none) return;
    counts.marchCount += level.marched;
    counts.fieldTests += level.fieldTests;
    if (counting == GridCounting::marchesByLevel) counts.levelMarchCount[step] += level.marched;
}

}  // namespace

ReferenceBuffers referenceBuffers(const GridSettings& settings) {
    const auto size = static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
    return {settings.width,
            settings.height,
            std::vector<std::uint8_t>(size, 0),
            std::vector<std::int32_t>(size, 0),
            std::vector<float>(size, missDistance),
            std::vector<std::uint32_t>(size, 0)};
}

std::uint32_t referenceOverlayColour(int s) {
    return s == 8 ? overlayStep8 : s == 4 ? overlayStep4 : s == 2 ? overlayStep2 : overlayStep1;
}

void referenceReset(ReferenceBuffers& p, const GridCascade& cascade, bool brute, bool overlay) {
    const int w = p.width;
    const int h = p.height;
    if (overlay) std::fill(p.overlay.begin(), p.overlay.end(), 0u);
    // Step 8 over the whole lattice writes every shade but the insides of the last block row
    // and column, so only those need clearing; brute force writes every shade.
    if (cascade.clearShades && !brute)
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                if (r >= h - 8 || c >= w - 8) p.shade[r * w + c] = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (brute || (r % 8 == 0 && c % 8 == 0)) p.mask[r * w + c] = 1;
}

std::vector<int> referenceSelection(const ReferenceBuffers& p, const GridSettings& settings, int columnLimit,
                                    int rowLimit, int s, bool everyPixel) {
    const int w = p.width;
    std::vector<int> selected;
    for (int r = 0; r < rowLimit; r += s)
        for (int c = 0; c < columnLimit; c += s) {
            const int i = r * w + c;
            if (!everyPixel) {
                // Marched at a coarser level already.
                if (settings.skipCoarserLattice && s < 8 && r % (2 * s) == 0 && c % (2 * s) == 0) continue;
                // Marked, or the right or lower neighbour of a marked pixel (whose shading
                // reads its depth) off column 0 / row 0.
                if (p.mask[i] == 0 && !(c - s > 0 && p.mask[i - s] != 0) && !(r - s > 0 && p.mask[i - s * w] != 0))
                    continue;
            }
            selected.push_back(i);
        }
    return selected;
}

GridBandCounts referenceMarch(ReferenceBuffers& p, const GridSettings& settings, const CameraView& view, double time,
                              int columnLimit, int rowLimit, int s, bool everyPixel, bool overlay) {
    const PixelRays rays =
        pictureRays(view, p.width, PictureSize{settings.visibleWidth, settings.visibleHeight}, gridReferenceRows);
    const FieldPhase phase = fieldPhase(time);
    const std::vector<int> selected = referenceSelection(p, settings, columnLimit, rowLimit, s, everyPixel);
    if (overlay)
        for (const int i : selected) p.overlay[i] = referenceOverlayColour(s);
    const int count = static_cast<int>(selected.size());
    return {count, marchPixels(rays, MarchKind::lookAhead, settings.march, phase, selected.data(), count, p.depth.data())};
}

void referenceShade(ReferenceBuffers& p, const GridSettings& settings, int columnLimit, int rowLimit, int s) {
    const int w = p.width;
    const int h = p.height;
    const bool byDivision = settings.interpolateByDivision;
    const float gain = pitchScaledGain(200.0f / static_cast<float>(s), gridReferenceRows, settings.visibleHeight);
    for (int r = 0; r < rowLimit; r += s)
        for (int c = 0; c < columnLimit; c += s) {
            const int i = r * w + c;
            if (p.mask[i] == 0) continue;
            const int right = c + s < w ? c + s : c;
            const int down = r + s < h ? r + s : r;
            const float d0 = p.depth[i];
            const int shade = depthShade(d0, p.depth[r * w + right], p.depth[down * w + c], gain);
            p.shade[i] = shade;
            if (s == 1) continue;
            for (int y = r; y < r + s; ++y)
                for (int x = c; x < c + s; ++x) p.depth[y * w + x] = d0;
            for (int k = 0; k < s; ++k) p.shade[(r + k) * w + c] = p.shade[r * w + c + k] = shade;
            if (c < s || r < s) continue;
            const int tl = p.shade[(r - s) * w + c - s];
            const int tr = p.shade[(r - s) * w + c];
            const int bl = p.shade[r * w + c - s];
            const int br = p.shade[i];
            for (int y = 0; y < s; ++y)
                for (int x = 0; x < s; ++x) {
                    const int top = tl + scaled(x * (tr - tl), s, byDivision);
                    const int bottom = bl + scaled(x * (br - bl), s, byDivision);
                    p.shade[(r - s + y) * w + c - s + x] = top + scaled((bottom - top) * y, s, byDivision);
                }
        }
}

void referenceRefine(ReferenceBuffers& p, int s, int threshold) {
    const int w = p.width;
    const int h = p.height;
    const auto at = [&](int r, int c) -> std::uint8_t& { return p.mask[r * w + c]; };
    for (int r = 0; r < h; r += s)
        for (int c = 0; c < w; c += s) at(r, c) = 0;
    for (int r = 0; r < h; r += s)
        for (int c = 0; c < w; c += s) {
            const int right = c + s < w ? c + s : c;
            const int down = r + s < h ? r + s : r;
            const int x = p.shade[r * w + c];
            if (std::abs(p.shade[r * w + right] - x) <= threshold && std::abs(p.shade[down * w + c] - x) <= threshold)
                continue;
            at(r, c) = at(r, right) = at(down, right) = 1;
            if (c - s > 0) at(r, c - s) = 1;
            if (r - s > 0 && c >= s) at(r - s, c - s) = 1;
        }
    const int half = s / 2;
    for (int r = 0; r < h; r += s)
        for (int c = 0; c < w; c += s) at(r, c + half) = at(r + half, c) = at(r + half, c + half) = at(r, c);
}

GridCounters referenceFrame(ReferenceBuffers& p, const GridSettings& settings, const GridCascade& cascade,
                            const CameraView& view, double time, bool brute, bool overlay) {
    GridCounters counts;
    referenceReset(p, cascade, brute, overlay);
    const auto level = [&](int s, int columnLimit, int rowLimit, bool everyPixel) {
        countLevel(counts, settings.counting, s,
                   referenceMarch(p, settings, view, time, columnLimit, rowLimit, s, everyPixel, overlay));
        referenceShade(p, settings, columnLimit, rowLimit, s);
    };
    if (brute) {
        // Every pixel at step 1, or (bruteIgnoresMask false) every pixel the mask selects,
        // which the reset set whole.
        level(1, p.width, p.height, cascade.bruteIgnoresMask);
        return counts;
    }
    // Step 8 marches its whole lattice; each finer level marches what the refinement of the
    // one before marked, and step 1 only the visible picture.
    const int steps[] = {8, 4, 2};
    for (int k = 0; k < 3; ++k) {
        level(steps[k], p.width, p.height, steps[k] == 8);
        referenceRefine(p, steps[k], cascade.thresholds[k]);
    }
    level(1, settings.visibleWidth, settings.visibleHeight, false);
    return counts;
}

void referencePicture(const ReferenceBuffers& p, const GridSettings& settings, const std::uint32_t palette[256],
                      bool overlay, std::vector<std::uint32_t>& pixels) {
    const int width = settings.visibleWidth;
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(settings.visibleHeight), 0);
    for (int r = 0; r < settings.visibleHeight; ++r)
        for (int c = 0; c < width; ++c) {
            const std::uint32_t marked = overlay ? p.overlay[r * p.width + c] : 0;
            pixels[r * width + c] = marked != 0 ? marked : palette[p.shade[r * p.width + c] & 0xFF];
        }
}
