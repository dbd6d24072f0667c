// Pass 2 of a level in one band: the shades of its marched pixels, their blocks' fills and
// the interpolation of the blocks between them.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "band_shade.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "band_dispatch-inl.h"
#include "block_fill-inl.h"
#include "mask_scan-inl.h"

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {


// shade[k] = depthShade(here[k], right[k], lower[k], gain) for k < count. The vector shading
// has the scalar one's results; a short batch is not worth its call.
inline void shadeMany(const float* here, const float* right, const float* lower, int count, float gain,
                      std::int32_t* shades) {
    if (count >= 16)
        depthShadeMany(here, right, lower, count, gain, shades);
    else
        for (int k = 0; k < count; ++k) shades[k] = depthShade(here[k], right[k], lower[k], gain);
}

// The depth gain of step s's shading, scaled to the picture's pixel pitch.
inline float levelGain(const GridPass& p, int s) {
    return pitchScaledGain(200.0f / static_cast<float>(s), gridReferenceRows, p.settings.visibleHeight);
}

// Where a lattice row's depths below lie: the buffer's row below, a lattice column every S
// pixels, or (the band's last lattice row, given the next band's packed copy) one per column.
struct LowerRow {
    const float* depths;
    int shift;  // column c's at depths[c >> shift]
};
inline LowerRow lowerRow(const float* bufferRow, const float* packed, bool lastOfBand) {
    if (packed != nullptr && lastOfBand) return {packed, packedColumnShift};
    return {bufferRow, 0};
}

// Pass 2 of step 1 in one band, a row at a time: each marked pixel's shade from its depth
// and its right and lower neighbours' (clamped at the last column and row). Each group of
// eight pixels (from a multiple of 8) with a marked pixel is shaded whole, from three
// vectors of depths, and the shades of its marked pixels are blended into the row; the
// others are rewritten with their own. The marks lie along silhouettes and folds, several
// to a group, so this costs less than gathering the marked pixels one by one. The last
// group of a row, whose last pixel is its own right neighbour, is shaded pixel by pixel.
// A band reads the depths of the next band's first row, which no band writes in this pass.
// Its two lambdas share the batch they fill and flush, which is why they stay in here.
void shadeStepOneBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const float gain = levelGain(p, 1);
    constexpr int groupsPerBatch = 8;
    HWY_ALIGN float here[8 * groupsPerBatch], right[8 * groupsPerBatch], lower[8 * groupsPerBatch];
    HWY_ALIGN std::int32_t shades[8 * groupsPerBatch];
    int groupColumn[groupsPerBatch];
    std::uint8_t groupMarks[groupsPerBatch];
    int groups = 0;
    const float* depthRow = nullptr;
    const float* depthDown = nullptr;
    std::int32_t* shadeRow = nullptr;
    const auto flush = [&] {
        depthShadeMany(here, right, lower, 8 * groups, gain, shades);
        const hn::CappedTag<std::int32_t, 8> d;
        constexpr int n = static_cast<int>(hn::MaxLanes(d));
        for (int g = 0; g < groups; ++g)
            for (int q = 0; q < 8; q += n) {
                const auto marks = static_cast<std::uint8_t>(groupMarks[g] >> q);
                std::int32_t* to = shadeRow + groupColumn[g] + q;
                hn::StoreU(hn::IfThenElse(hn::LoadMaskBits(d, &marks), hn::Load(d, shades + 8 * g + q), hn::LoadU(d, to)),
                           d, to);
            }
        groups = 0;
    };
    const auto shadeGroups = [&](int c0, std::uint32_t bits) {
        while (bits != 0) {
            const int k = std::countr_zero(bits) & ~7;
            auto marks = static_cast<std::uint8_t>(bits >> k);
            bits &= ~(std::uint32_t{0xFF} << k);
            const int x = c0 + k;
            if (x + 8 >= w) {
                for (; marks != 0; marks &= marks - 1) {
                    const int c = x + std::countr_zero(marks);
                    shadeRow[c] = depthShade(depthRow[c], depthRow[c + 1 < w ? c + 1 : c], depthDown[c], gain);
                }
                continue;
            }
            std::memcpy(here + 8 * groups, depthRow + x, 8 * sizeof(float));
            std::memcpy(right + 8 * groups, depthRow + x + 1, 8 * sizeof(float));
            std::memcpy(lower + 8 * groups, depthDown + x, 8 * sizeof(float));
            groupColumn[groups] = x;
            groupMarks[groups] = marks;
            if (++groups == groupsPerBatch) flush();
        }
    };
    const int rowEnd = std::min(b.end, rowLimit);
    for (int r = b.first; r < rowEnd; ++r) {
        depthRow = p.depthBuffer + r * w;
        depthDown = p.depthBuffer + (r + 1 < h ? r + 1 : r) * w;
        shadeRow = p.shadeBuffer + r * w;
        forEachMarkedSpan<1>(p.refineMask + r * w, w, columnLimit, shadeGroups);
        if (groups > 0) flush();
    }
}

// Pass 2 of step S > 1 in one band, a lattice row at a time: each marked lattice pixel's
// shade from its depth and its right and lower neighbours' (clamped at the last column and
// row); its block takes its depth and its shade along the top row and left column, and the
// block above-left of it is interpolated.
// Within a row the order of the pixels does not matter: a pixel's shade reads only depths
// of lattice pixels, which no fill of this pass touches, and its interpolation reads only
// lattice shades of its own row and the row above, all final once this row is shaded. So
// each row is shaded as one batch first, then the fills, then the blocks above it.
// The blocks above the band's first row lie in the band before, whose last row may still
// be shading: its interpolateBelowBand does them once every band is shaded, from the marks
// of this band's first row that this pass keeps. A band reads the depths of the next band's
// first lattice row, which no band writes in this pass.
template <int S, bool ByDivision>
void shadeBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, const float* depthsBelow) {
    static_assert(S > 1);
    const int w = p.settings.width;
    if (b.index > 0 && b.first < rowLimit) std::memcpy(keptMarks(p, b.index), p.refineMask + b.first * w, w);
    const int h = p.settings.height;
    const float depthScale = levelGain(p, S);
    float* depth = p.depthBuffer;
    std::int32_t* shade = p.shadeBuffer;
    constexpr int batch = 64;
    int columns[batch];
    float here[batch], right[batch], below[batch];
    int shades[batch];
    const int rowEnd = std::min(b.end, rowLimit);
    for (int r = b.first; r < rowEnd; r += S) {
        const int rowDown = r + S < h ? r + S : r;
        float* depthRow = depth + r * w;
        const float* depthDown = depth + rowDown * w;
        const LowerRow lower = lowerRow(depthDown, depthsBelow, r + S == b.end && b.end < h);
        std::int32_t* shadeRow = shade + r * w;
        int count = 0;
        const auto flush = [&] {
            shadeMany(here, right, below, count, depthScale, shades);
            for (int k = 0; k < count; ++k) shadeRow[columns[k]] = shades[k];
            for (int k = 0; k < count; ++k) {
                const int c = columns[k];
                const float d0 = here[k];
                const int g = shades[k];
                // The lattice pixel itself keeps its depth and has its shade.
                for (int x = 1; x < S; ++x) {
                    depthRow[c + x] = d0;
                    shadeRow[c + x] = g;
                }
                for (int y = 1; y < S; ++y) {
                    float* fill = depthRow + y * w + c;
                    for (int x = 0; x < S; ++x) fill[x] = d0;
                    shadeRow[y * w + c] = g;
                }
            }
            if (r > b.first) interpolateBlocks<S, ByDivision>(shade, w, r, columns, count);
            count = 0;
        };
        const auto add = [&](int c) {
            const int columnRight = c + S < w ? c + S : c;
            columns[count] = c;
            here[count] = depthRow[c];
            right[count] = depthRow[columnRight];
            below[count] = lower.depths[c >> lower.shift];
            if (++count == batch) flush();
        };
        forEachMarked<S>(p.refineMask + r * w, w, columnLimit, add);
        flush();
    }
}

// shadeBand where every lattice pixel of the region is marked (the first level, brute force):
// the same writes, with no mask read and whole rows at a time. A lattice row is shaded in
// one batch, its blocks' depths are written a vector row at a time, and the strip of blocks
// above it is interpolated block by block. What the fills of shades leave once the strips are done is
// only the last block column's, and the band's last lattice row's (whose strip below is
// the next band's or none), so only those are written. Longer than a screen, as it reads:
// per lattice row, step 1's whole rows or a larger step's batches of 64, each batch's
// shades, then its block fills, then the shades those leave.
template <int S, bool ByDivision>
void shadeBandWhole(const GridPass& p, const Band& b, int columnLimit, int rowLimit, const float* depthsBelow) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const float depthScale = levelGain(p, S);
    const int lattice = (columnLimit + S - 1) / S;
    const int rowEnd = std::min(b.end, rowLimit);
    for (int r = b.first; r < rowEnd; r += S) {
        const int rowDown = r + S < h ? r + S : r;
        float* depthRow = p.depthBuffer + r * w;
        const float* depthDown = p.depthBuffer + rowDown * w;
        std::int32_t* shadeRow = p.shadeBuffer + r * w;
        if constexpr (S == 1) {
            // The last column is its own right neighbour.
            const int inner = columnLimit < w ? columnLimit : w - 1;
            shadeMany(depthRow, depthRow + 1, depthDown, inner, depthScale, shadeRow);
            if (inner < columnLimit)
                shadeRow[w - 1] = depthShade(depthRow[w - 1], depthRow[w - 1], depthDown[w - 1], depthScale);
        } else {
            const bool lastRow = r + S >= rowEnd;
            const LowerRow down = lowerRow(depthDown, depthsBelow, r + S == b.end && b.end < h);
            constexpr int batch = 64;
            float here[batch], right[batch], lower[batch];
            int shades[batch];
            for (int k0 = 0; k0 < lattice; k0 += batch) {
                const int count = std::min(batch, lattice - k0);
                for (int k = 0; k < count; ++k) {
                    const int c = (k0 + k) * S;
                    here[k] = depthRow[c];
                    right[k] = depthRow[c + S < w ? c + S : c];
                    lower[k] = down.depths[c >> down.shift];
                }
                shadeMany(here, right, lower, count, depthScale, shades);
                const int x0 = k0 * S;
                for (int k = 0; k < count; ++k) shadeRow[x0 + k * S] = shades[k];
                if constexpr (S == packedStep) std::copy_n(shades, count, latticeShadesOf(p, r / S) + k0);
                if constexpr (S >= 4) {
                    // Each block's rows a vector at a time (copying the first row to the others
                    // was slower: GCC copies with a string move). The band above reads the
                    // depths of the band's first lattice row, whose lattice pixels are then left
                    // alone; on the others, they take their own depths.
                    const BlockDepths<S> d;
                    constexpr int n = static_cast<int>(hn::MaxLanes(d));
                    const bool firstRow = r == b.first;
                    for (int k = 0; k < count; ++k) {
                        const auto fill = hn::Set(d, here[k]);
                        float* block = depthRow + x0 + k * S;
                        if (firstRow)
                            for (int x = 1; x < S; ++x) block[x] = here[k];
                        else
                            for (int x = 0; x < S; x += n) hn::StoreU(fill, d, block + x);
                        for (int y = 1; y < S; ++y)
                            for (int x = 0; x < S; x += n) hn::StoreU(fill, d, block + y * w + x);
                    }
                } else {
                    // The lattice pixels keep their depths: the band above reads this row's.
                    for (int k = 0; k < count; ++k)
                        for (int x = 1; x < S; ++x) depthRow[x0 + k * S + x] = here[k];
                    for (int k = 0; k < count; ++k)
                        for (int x = 0; x < S; ++x) depthRow[w + x0 + k * S + x] = here[k];
                }
                for (int k = lastRow ? 0 : lattice - 1 - k0; k < count; ++k) {
                    const int c = x0 + k * S;
                    for (int x = 1; x < S; ++x) shadeRow[c + x] = shades[k];
                    for (int y = 1; y < S; ++y) shadeRow[y * w + c] = shades[k];
                }
            }
            if (r > b.first)
                interpolateStrip<S, ByDivision, true>(p.shadeBuffer, w, r, (lattice - 1) * S, shadeRow, 0);
        }
    }
}


template <int S, bool ByDivision>
void shadeBandAs(const GridPass& p, const Band& b, int columnLimit, int rowLimit, bool whole, const float* depthsBelow) {
    if (whole)
        shadeBandWhole<S, ByDivision>(p, b, columnLimit, rowLimit, depthsBelow);
    else if constexpr (S == 1)
        shadeStepOneBand(p, b, columnLimit, rowLimit);
    else
        shadeBand<S, ByDivision>(p, b, columnLimit, rowLimit, depthsBelow);
}

// Row shade of the band-border rules. With `whole`, every lattice pixel of the region is
// marked and the mask is not read.
void shadeOneBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, bool whole,
                  const float* depthsBelow) {
    withChoice(p.settings.interpolateByDivision, [&](auto byDivision) {
        withStep<1, 2, 4, 8>(s, [&](auto step) {
            shadeBandAs<step(), byDivision()>(p, b, columnLimit, rowLimit, whole, depthsBelow);
        });
    });
}


}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace grid_bands {
HWY_EXPORT(shadeOneBand);
}  // namespace grid_bands

void shadeGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step, bool whole,
                   const float* depthsBelow) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(shadeOneBand)(p, b, columnLimit, rowLimit, step, whole, depthsBelow);
}
#endif  // HWY_ONCE
