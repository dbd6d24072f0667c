// Pass 1 of a level in one band: the selection of its pixels from the mask, and their march.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "band_march.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "band_dispatch-inl.h"
#include "mask_scan-inl.h"

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {

std::uint32_t overlayColour(int step) {
    switch (step) {
        case 8: return overlayStep8;
        case 4: return overlayStep4;
        case 2: return overlayStep2;
        case 1: return overlayStep1;
        default: return 0;
    }
}

// The band's share of the march list: as many entries as the band has pixels.
std::int32_t* bandList(const GridPass& p, const Band& b) {
    return p.marchList + static_cast<std::size_t>(b.first) * static_cast<std::size_t>(p.settings.width);
}

// Pass 1's selection in one band, a span of mask bytes at a time: each lattice pixel of the
// region, in raster order, that is marked or is the right or lower neighbour of a marked
// lattice pixel (whose shading, in pass 2, reads it). With SkipCoarser the coarser
// lattice's pixels, marched at an earlier level, are left out. Returns how many went on
// the band's list. The row above a band's first row is read, never written, here.
template <int S, bool SkipCoarser>
int selectLattice(const GridPass& p, const Band& b, int columnLimit, int rowLimit, std::uint32_t colour) {
    const int w = p.settings.width;
    const std::uint8_t* mask = p.refineMask;
    std::int32_t* list = bandList(p, b);
    constexpr std::uint32_t lattice = latticeBits<S>();
    // On a row of the coarser lattice, the coarser lattice's columns are left out.
    constexpr std::uint32_t finerOnly = SkipCoarser && S < 8 ? lattice & ~latticeBits<2 * S>() : lattice;
    int marched = 0;
    const int rowEnd = std::min(b.end, rowLimit);
    for (int r = b.first; r < rowEnd; r += S) {
        const std::uint8_t* row = mask + r * w;
        const bool withAbove = r - S > 0;
        const std::uint32_t columns = SkipCoarser && S < 8 && (r & (2 * S - 1)) == 0 ? finerOnly : lattice;
        // The marks of the span before, whose last S columns are the left neighbours of this
        // span's first S; column 0 selects no right neighbour, so neither do columns 0 .. S.
        std::uint32_t before = 0;
        int beforeColumns = 32;
        for (int c0 = 0, spanWidth = 0; c0 < columnLimit; c0 += spanWidth) {
            // A group is skipped when the span before it marks no right neighbour in it; it
            // then leaves no marks to the span after it either.
            if ((before >> (beforeColumns - S)) == 0 && groupUnmarked<S>(row, withAbove ? row - S * w : nullptr, c0, w)) {
                spanWidth = groupColumns;
                before = 0;
                continue;
            }
            const std::uint32_t here = markedBits(row + c0, w - c0, spanWidth);
            int aboveWidth = 0;
            const std::uint32_t above = withAbove ? markedBits(row + c0 - S * w, w - c0, aboveWidth) : 0;
            std::uint32_t left = here << S | before >> (beforeColumns - S);
            if (c0 <= S) left &= ~bitsBelow(S + 1 - c0);
            before = here;
            beforeColumns = spanWidth;
            std::uint32_t bits = (here | left | above) & columns & bitsBelow(spanWidth) & bitsBelow(columnLimit - c0);
            for (; bits != 0; bits &= bits - 1) {
                const int i = r * w + c0 + std::countr_zero(bits);
                if (colour != 0) p.overlayBuffer[i] = colour;
                list[marched++] = i;
            }
        }
    }
    return marched;
}

// The brute-force rule: every lattice pixel of the band's part of the region, mask or not.
int selectEveryPixel(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, std::uint32_t colour) {
    const int w = p.settings.width;
    std::int32_t* list = bandList(p, b);
    int marched = 0;
    const int rowEnd = std::min(b.end, rowLimit);
    for (int r = b.first; r < rowEnd; r += s)
        for (int c = 0; c < columnLimit; c += s) {
            const int i = r * w + c;
            if (colour != 0) p.overlayBuffer[i] = colour;
            list[marched++] = i;
        }
    return marched;
}

// Row march of the band-border rules. Pass 1 in one band: select, then march the selected pixels in one batch, which the
// vector path needs to keep its lanes full. A ray's march depends on nothing but its own
// pixel, so the bands' batches give the depths one batch would. Writes the band's counts.
void marchBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, bool brute, bool overlay) {
    const int w = p.settings.width;
    // Colour 0 writes no overlay.
    const std::uint32_t colour = overlay ? overlayColour(s) : 0;
    const PixelRays rays =
        pictureRays(p.view, w, PictureSize{p.settings.visibleWidth, p.settings.visibleHeight}, gridReferenceRows);
    const FieldPhase phase = fieldPhase(p.time);
    const int rowEnd = std::min(b.end, rowLimit);
    if (brute && s == 1 && columnLimit == w) {
        // Every pixel of whole rows: the band's rows march as a picture of their own whose
        // centre row lies b.first rows higher (the same integers, so the same rays), with no
        // list to write and read, and their overlay is one colour.
        const int rows = std::max(0, rowEnd - b.first);
        const auto start = static_cast<std::size_t>(b.first) * static_cast<std::size_t>(w);
        if (overlay) std::fill_n(p.overlayBuffer + start, static_cast<std::size_t>(rows) * w, colour);
        PixelRays bandRays = rays;
        bandRays.centreRow -= b.first;
        const int fieldTests = marchPixels(bandRays, MarchKind::lookAhead, p.settings.march, phase, nullptr, rows * w,
                                           p.depthBuffer + start);
        p.bandCounts[b.index] = GridBandCounts{rows * w, fieldTests};
        return;
    }
    int marched = 0;
    if (brute)
        marched = selectEveryPixel(p, b, columnLimit, rowLimit, s, colour);
    else
        withChoice(p.settings.skipCoarserLattice, [&](auto skipCoarser) {
            withStep<1, 2, 4, 8>(s, [&](auto step) {
                marched = selectLattice<step(), skipCoarser()>(p, b, columnLimit, rowLimit, colour);
            });
        });
    const int fieldTests =
        marchPixels(rays, MarchKind::lookAhead, p.settings.march, phase, bandList(p, b), marched, p.depthBuffer);
    p.bandCounts[b.index] = GridBandCounts{marched, fieldTests};
}

}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace grid_bands {
HWY_EXPORT(marchBand);
}  // namespace grid_bands

void marchGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step, bool everyPixel,
                   bool overlay) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(marchBand)(p, b, columnLimit, rowLimit, step, everyPixel, overlay);
    if (step != packedStep || b.index == 0 || b.first >= p.settings.height) return;
    // Read on this core, which has just written most of them.
    const float* row = p.depthBuffer + static_cast<std::size_t>(b.first) * p.settings.width;
    float* packed = latticeDepthsOf(p, b.index);
    for (int k = 0, columns = p.settings.width / step; k < columns; ++k) packed[k] = row[k * step];
}

#endif  // HWY_ONCE
