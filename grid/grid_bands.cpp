// The passes of one band, compiled once per instruction set: foreach_target.h includes this
// file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "grid_bands.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include "grid_bands.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {

using Band = GridBand;

// The rows of the documented picture, at which the shading gains are given.
constexpr int referenceRows = 480;

std::uint32_t overlayColour(int step) {
    switch (step) {
        case 8: return overlayStep8;
        case 4: return overlayStep4;
        case 2: return overlayStep2;
        case 1: return overlayStep1;
        default: return 0;
    }
}

namespace hn = hwy::HWY_NAMESPACE;

// The passes read the mask a span of bytes at a time, bit k of a span's bits standing for
// byte (column) c0 + k: 32 bytes where the instruction set has such vectors, else 16, and
// eight at the end of a row too short for one (and always without vectors of bytes).
using SpanBytes = hn::CappedTag<std::uint8_t, 32>;
constexpr bool vectorSpans = hn::MaxLanes(SpanBytes()) >= 16;
constexpr int spanColumns = vectorSpans ? static_cast<int>(hn::MaxLanes(SpanBytes())) : 8;
static_assert(std::endian::native == std::endian::little, "the eight-byte tails assume a little-endian host");

// The columns of a span, which starts on a multiple of 8, that lie on the lattice of step S.
template <int S> constexpr std::uint32_t latticeBits() {
    std::uint32_t bits = 0;
    for (int k = 0; k < 32; k += S) bits |= std::uint32_t{1} << k;
    return bits;
}

// Bits below `count` (0..32).
inline std::uint32_t bitsBelow(int count) { return count >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << count) - 1; }

// The top bit of each byte of x that is not zero.
inline std::uint64_t nonZeroBytes(std::uint64_t x) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((x & low7) + low7) | x) & ~low7;
}

// The bits of the bytes from `bytes` on that are not zero, over a span of `columns` bytes:
// spanColumns of them when the row has that many left (`left` bytes), else eight.
inline std::uint32_t markedBits(const std::uint8_t* bytes, int left, int& columns) {
    if (vectorSpans && left >= spanColumns) {
        const SpanBytes d;
        std::uint8_t zero[8] = {};
        hn::StoreMaskBits(d, hn::Eq(hn::LoadU(d, bytes), hn::Zero(d)), zero);
        std::uint32_t bits;
        std::memcpy(&bits, zero, sizeof bits);
        columns = spanColumns;
        return ~bits & bitsBelow(spanColumns);
    }
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    const std::uint64_t top = nonZeroBytes(word);
    std::uint32_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= static_cast<std::uint32_t>(top >> (8 * k + 7) & 1) << k;
    columns = 8;
    return bits;
}

// A refined level marks few spans (at step 1 about one in twelve), so the scans first test
// a group of four spans, on one row or on it and the row above, and skip it when none of
// its lattice bytes is set: true when the group from column c0 may be skipped.
constexpr int groupColumns = 4 * spanColumns;
template <int S> HWY_INLINE bool groupUnmarked(const std::uint8_t* row, const std::uint8_t* above, int c0, int w) {
    if constexpr (!vectorSpans) {
        return false;
    } else {
        if (c0 + groupColumns > w) return false;
        const SpanBytes d;
        auto any = hn::Zero(d);
        for (int k = 0; k < groupColumns; k += spanColumns) {
            any = hn::Or(any, hn::LoadU(d, row + c0 + k));
            if (above) any = hn::Or(any, hn::LoadU(d, above + c0 + k));
        }
        // A span starts on a multiple of 8, so its lattice bytes are those whose index is a
        // multiple of S.
        const auto onLattice = hn::Eq(hn::And(hn::Iota(d, 0), hn::Set(d, std::uint8_t{S - 1})), hn::Zero(d));
        return hn::AllFalse(d, hn::And(hn::Ne(any, hn::Zero(d)), onLattice));
    }
}

// Calls f(c0, bits) for each span of `row` (w bytes) below columnLimit with lattice bytes
// set, bits having those of them below columnLimit.
template <int S, class F> inline void forEachMarkedSpan(const std::uint8_t* row, int w, int columnLimit, F&& f) {
    for (int c0 = 0, columns = 0; c0 < columnLimit; c0 += columns) {
        if (groupUnmarked<S>(row, nullptr, c0, w)) {
            columns = groupColumns;
            continue;
        }
        const std::uint32_t marked = markedBits(row + c0, w - c0, columns);
        const std::uint32_t bits = marked & latticeBits<S>() & bitsBelow(columnLimit - c0);
        if (bits != 0) f(c0, bits);
    }
}

// Calls f(c) for each lattice column c < columnLimit of `row` whose mask byte is set, in
// increasing order.
template <int S, class F> inline void forEachMarked(const std::uint8_t* row, int w, int columnLimit, F&& f) {
    forEachMarkedSpan<S>(row, w, columnLimit, [&](int c0, std::uint32_t bits) {
        for (; bits != 0; bits &= bits - 1) f(c0 + std::countr_zero(bits));
    });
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

template <bool SkipCoarser>
int selectLatticeOf(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, std::uint32_t colour) {
    switch (s) {
        case 1: return selectLattice<1, SkipCoarser>(p, b, columnLimit, rowLimit, colour);
        case 2: return selectLattice<2, SkipCoarser>(p, b, columnLimit, rowLimit, colour);
        case 4: return selectLattice<4, SkipCoarser>(p, b, columnLimit, rowLimit, colour);
        default: return selectLattice<8, SkipCoarser>(p, b, columnLimit, rowLimit, colour);
    }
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

// Pass 1 in one band: select, then march the selected pixels in one batch, which the
// vector path needs to keep its lanes full. A ray's march depends on nothing but its own
// pixel, so the bands' batches give the depths one batch would. Writes the band's counts.
void marchBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, bool brute, bool overlay) {
    const int w = p.settings.width;
    // Colour 0 writes no overlay.
    const std::uint32_t colour = overlay ? overlayColour(s) : 0;
    const PixelRays rays =
        pictureRays(p.view, w, PictureSize{p.settings.visibleWidth, p.settings.visibleHeight});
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
    const int marched = brute                          ? selectEveryPixel(p, b, columnLimit, rowLimit, s, colour)
                        : p.settings.skipCoarserLattice ? selectLatticeOf<true>(p, b, columnLimit, rowLimit, s, colour)
                                                        : selectLatticeOf<false>(p, b, columnLimit, rowLimit, s, colour);
    const int fieldTests =
        marchPixels(rays, MarchKind::lookAhead, p.settings.march, phase, bandList(p, b), marched, p.depthBuffer);
    p.bandCounts[b.index] = GridBandCounts{marched, fieldTests};
}

// numerator / S, truncating towards zero (ByDivision), or numerator >> log2(S), rounding
// towards minus infinity. The division is spelled as the shift of a biased numerator:
// GCC 12 at -O3 miscompiles a vectorised `/ 8` of the running totals below.
template <int S, bool ByDivision, class Int> inline Int scaleDownBy(Int numerator) {
    constexpr int shift = std::countr_zero(static_cast<unsigned>(S));
    if constexpr (ByDivision)
        return (numerator + ((numerator >> 31) & (S - 1))) >> shift;
    else
        return numerator >> shift;
}

// scaleDownBy on every lane of a vector.
template <int S, bool ByDivision, class V> HWY_INLINE V scaleDownLanes(V numerator) {
    constexpr int shift = std::countr_zero(static_cast<unsigned>(S));
    if constexpr (ByDivision)
        numerator = hn::Add(numerator, hn::And(hn::ShiftRight<31>(numerator), hn::Set(hn::DFromV<V>(), S - 1)));
    return hn::ShiftRight<shift>(numerator);
}

// One row of a block of step S >= 4, in whole vectors: S lanes where the instruction set
// has them, else four.
template <int S> using BlockShades = hn::CappedTag<std::int32_t, S>;
template <int S> using BlockDepths = hn::CappedTag<float, S>;

// Fills the S*S block whose lower-right lattice corner is (r, c) from its four corner
// shades: along the top and bottom edges, then down each column, (bottom - top) * i growing
// by one addition per row. The top-left corner would take its own value and is left alone:
// a step's lattice shades are then written by their own shading only, which other bands
// read at the same time. From step 4 on, a block's rows are whole vectors; when the block's
// top row is the caller's own (TopRowOurs), its top edge is one vector too, stored over the
// top-right corner, which takes its own value, as no other band reads it meanwhile.
template <int S, bool ByDivision, bool TopRowOurs = false>
HWY_INLINE void interpolateBlock(std::int32_t* shade, int w, int r, int c) {
    std::int32_t* block = shade + (r - S) * w + (c - S);
    const int tl = block[0];
    const int tr = block[S];
    const int bl = shade[r * w + (c - S)];
    const int br = shade[r * w + c];
    if constexpr (S >= 4) {
        const BlockShades<S> d;
        constexpr std::size_t n = hn::MaxLanes(d);
        for (std::size_t q = 0; q < static_cast<std::size_t>(S); q += n) {
            // from + j * (to - from) / S at the lanes' columns j, the first of them `first`.
            const auto edge = [&](int from, int to, std::size_t first) {
                const auto along = hn::Iota(d, static_cast<std::int32_t>(first));
                return hn::Add(hn::Set(d, from), scaleDownLanes<S, ByDivision>(hn::Mul(along, hn::Set(d, to - from))));
            };
            const auto top = edge(tl, tr, q);
            const auto gap = hn::Sub(edge(bl, br, q), top);
            if constexpr (TopRowOurs) {
                hn::StoreU(edge(tl, tr, q + 1), d, block + q + 1);
            } else {
                HWY_ALIGN std::int32_t topRow[n];
                hn::Store(top, d, topRow);
                for (std::size_t j = q == 0 ? 1 : 0; j < n; ++j) block[q + j] = topRow[j];
            }
            auto total = gap;
            for (int i = 1; i < S; ++i) {
                hn::StoreU(hn::Add(top, scaleDownLanes<S, ByDivision>(total)), d, block + i * w + q);
                total = hn::Add(total, gap);
            }
        }
    } else {
        // Step 2: the top edge's middle pixel and the row below.
        static_assert(S == 2);
        const int top = tl + scaleDownBy<S, ByDivision>(tr - tl);
        const int bottom = bl + scaleDownBy<S, ByDivision>(br - bl);
        block[1] = top;
        block[w] = tl + scaleDownBy<S, ByDivision>(bl - tl);
        block[w + 1] = top + scaleDownBy<S, ByDivision>(bottom - top);
    }
}

// The blocks above-left of the given lattice columns of row r.
template <int S, bool ByDivision>
void interpolateBlocks(std::int32_t* shade, int w, int r, const int* columns, int count) {
    for (int k = 0; k < count; ++k)
        if (columns[k] >= S) interpolateBlock<S, ByDivision, true>(shade, w, r, columns[k]);
}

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
    return pitchScaledGain(200.0f / static_cast<float>(s), referenceRows, p.settings.visibleHeight);
}

// Pass 2 of step 1 in one band, a row at a time: each marked pixel's shade from its depth
// and its right and lower neighbours' (clamped at the last column and row). Each group of
// eight pixels (from a multiple of 8) with a marked pixel is shaded whole, from three
// vectors of depths, and the shades of its marked pixels are blended into the row; the
// others are rewritten with their own. The marks lie along silhouettes and folds, several
// to a group, so this costs less than gathering the marked pixels one by one. The last
// group of a row, whose last pixel is its own right neighbour, is shaded pixel by pixel.
// A band reads the depths of the next band's first row, which no band writes in this pass.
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
// be shading: interpolateAboveBand does them once every band is shaded. A band reads the
// depths of the next band's first lattice row, which no band writes in this pass.
template <int S, bool ByDivision> void shadeBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit) {
    static_assert(S > 1);
    const int w = p.settings.width;
    const int h = p.settings.height;
    const float depthScale = levelGain(p, S);
    float* depth = p.depthBuffer;
    std::int32_t* shade = p.shadeBuffer;
    constexpr int batch = 64;
    int columns[batch];
    float here[batch], right[batch], lower[batch];
    int shades[batch];
    const int rowEnd = std::min(b.end, rowLimit);
    for (int r = b.first; r < rowEnd; r += S) {
        const int rowDown = r + S < h ? r + S : r;
        float* depthRow = depth + r * w;
        const float* depthDown = depth + rowDown * w;
        std::int32_t* shadeRow = shade + r * w;
        int count = 0;
        const auto flush = [&] {
            shadeMany(here, right, lower, count, depthScale, shades);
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
            lower[count] = depthDown[c];
            if (++count == batch) flush();
        };
        forEachMarked<S>(p.refineMask + r * w, w, columnLimit, add);
        flush();
    }
}

// The blocks between lattice rows r - S and r over columns 0 .. end-1 (a multiple of S).
template <int S, bool ByDivision, bool TopRowOurs>
void interpolateStrip(std::int32_t* shade, int w, int r, int end) {
    for (int c = S; c <= end; c += S) interpolateBlock<S, ByDivision, TopRowOurs>(shade, w, r, c);
}

// shadeBand where every lattice pixel of the region is marked (the first level, brute force):
// the same writes, with no mask read and whole rows at a time. A lattice row is shaded in
// one batch, its blocks' depths are written a vector row at a time, and the strip of blocks
// above it is interpolated block by block. What the fills of shades leave once the strips are done is
// only the last block column's, and the band's last lattice row's (whose strip below is
// the next band's or none), so only those are written.
template <int S, bool ByDivision>
void shadeBandWhole(const GridPass& p, const Band& b, int columnLimit, int rowLimit) {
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
            constexpr int batch = 64;
            float here[batch], right[batch], lower[batch];
            int shades[batch];
            for (int k0 = 0; k0 < lattice; k0 += batch) {
                const int count = std::min(batch, lattice - k0);
                for (int k = 0; k < count; ++k) {
                    const int c = (k0 + k) * S;
                    here[k] = depthRow[c];
                    right[k] = depthRow[c + S < w ? c + S : c];
                    lower[k] = depthDown[c];
                }
                shadeMany(here, right, lower, count, depthScale, shades);
                const int x0 = k0 * S;
                for (int k = 0; k < count; ++k) shadeRow[x0 + k * S] = shades[k];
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
            if (r > b.first) interpolateStrip<S, ByDivision, true>(p.shadeBuffer, w, r, (lattice - 1) * S);
        }
    }
}

// The blocks above the band's first lattice row, which shadeBand left: they read the
// shades of the last lattice row of the band before, final once every band is shaded.
template <int S, bool ByDivision>
void interpolateAboveBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, bool whole) {
    if (S == 1 || b.first == 0 || b.first >= rowLimit) return;
    const int w = p.settings.width;
    if (whole) {
        interpolateStrip<S, ByDivision, false>(p.shadeBuffer, w, b.first, (columnLimit - 1) / S * S);
        return;
    }
    forEachMarked<S>(p.refineMask + b.first * w, w, columnLimit, [&](int c) {
        if (c >= S) interpolateBlock<S, ByDivision>(p.shadeBuffer, w, b.first, c);
    });
}

template <int S, bool ByDivision>
void shadeBandAs(const GridPass& p, const Band& b, int columnLimit, int rowLimit, bool whole) {
    if (whole)
        shadeBandWhole<S, ByDivision>(p, b, columnLimit, rowLimit);
    else if constexpr (S == 1)
        shadeStepOneBand(p, b, columnLimit, rowLimit);
    else
        shadeBand<S, ByDivision>(p, b, columnLimit, rowLimit);
}

template <bool ByDivision>
void shadeBandOf(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, bool whole) {
    switch (s) {
        case 1: return shadeBandAs<1, ByDivision>(p, b, columnLimit, rowLimit, whole);
        case 2: return shadeBandAs<2, ByDivision>(p, b, columnLimit, rowLimit, whole);
        case 4: return shadeBandAs<4, ByDivision>(p, b, columnLimit, rowLimit, whole);
        default: return shadeBandAs<8, ByDivision>(p, b, columnLimit, rowLimit, whole);
    }
}

template <bool ByDivision>
void interpolateAboveBandOf(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, bool whole) {
    switch (s) {
        case 1: return;
        case 2: return interpolateAboveBand<2, ByDivision>(p, b, columnLimit, rowLimit, whole);
        case 4: return interpolateAboveBand<4, ByDivision>(p, b, columnLimit, rowLimit, whole);
        default: return interpolateAboveBand<8, ByDivision>(p, b, columnLimit, rowLimit, whole);
    }
}

// With `whole`, every lattice pixel of the region is marked and the mask is not read.
void shadeOneBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, bool whole) {
    if (p.settings.interpolateByDivision)
        shadeBandOf<true>(p, b, columnLimit, rowLimit, s, whole);
    else
        shadeBandOf<false>(p, b, columnLimit, rowLimit, s, whole);
}

void interpolateAboveOneBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, bool whole) {
    if (p.settings.interpolateByDivision)
        interpolateAboveBandOf<true>(p, b, columnLimit, rowLimit, s, whole);
    else
        interpolateAboveBandOf<false>(p, b, columnLimit, rowLimit, s, whole);
}

#if HWY_TARGET != HWY_SCALAR
// pixels[0], pixels[S], .. for the lanes of d: S vectors of consecutive pixels, halved to
// their even lanes until one is left.
template <int S, class D> HWY_INLINE hn::Vec<D> everySth(D d, const std::int32_t* pixels) {
    if constexpr (S == 1)
        return hn::LoadU(d, pixels);
    else
        return hn::ConcatEven(d, everySth<S / 2>(d, pixels + S / 2 * hn::MaxLanes(d)), everySth<S / 2>(d, pixels));
}
#endif

// Edges of lattice row y, at e[k + 1] for lattice column k; e[0] and e[columns + 1] stay 0.
// Steps 2 and 4 take vectors of lattice columns, whose loads read the pixels between them
// too; with latticeOnly, which a row that another band interpolates meanwhile needs, and at
// step 8, whose vectors would take too many halvings, the lattice pixels are read one by one.
template <int S>
void latticeEdges(const std::int32_t* shade, int w, int columns, int rows, int y, int threshold, std::uint8_t* e,
                  [[maybe_unused]] bool latticeOnly) {
    const std::int32_t* row = shade + y * S * w;
    const std::int32_t* down = y + 1 < rows ? row + S * w : row;
    e[0] = 0;
    int k = 0;
#if HWY_TARGET != HWY_SCALAR
    using D = hn::CappedTag<std::int32_t, 8>;
    constexpr int n = static_cast<int>(hn::MaxLanes(D()));
    if (S <= 4 && !latticeOnly) {
        const D d;
        const hn::Rebind<std::uint8_t, D> flags;
        const auto limit = hn::Set(d, threshold);
        const auto one = hn::Set(d, 1);
        for (; k + n < columns; k += n) {
            const auto x = everySth<S>(d, row + k * S);
            const auto right = everySth<S>(d, row + (k + 1) * S);
            const auto lower = everySth<S>(d, down + k * S);
            const auto edge =
                hn::Or(hn::Gt(hn::Abs(hn::Sub(right, x)), limit), hn::Gt(hn::Abs(hn::Sub(lower, x)), limit));
            hn::StoreU(hn::DemoteTo(flags, hn::IfThenElseZero(edge, one)), flags, e + k + 1);
        }
    }
#endif
    for (; k + 1 < columns; ++k) {
        const int x = row[k * S];
        e[k + 1] = static_cast<std::uint8_t>((std::abs(row[k * S + S] - x) > threshold) |
                                             (std::abs(down[k * S] - x) > threshold));
    }
    // The last column is its own right neighbour.
    const int last = (columns - 1) * S;
    e[columns] = static_cast<std::uint8_t>(std::abs(down[last] - row[last]) > threshold);
    e[columns + 1] = 0;
}

// refineEdges in one band, a lattice row at a time. An edge at lattice (y, k) marks (y, k),
// (y, k + 1), (y + 1, k + 1) (clamped at the last row and column), (y, k - 1) when k - 1 > 0,
// and (y - 1, k - 1) when y - 1 > 0 and k > 0; so the mark of (y, k) gathers the edges of
// rows y - 1, y and y + 1, which three rolling rows of edges hold. Each mark also goes to
// the pixels S/2 right of, below and right-below the lattice pixel: the rest of the S/2
// lattice. A band writes the marks of its own rows only; the edges of the rows just
// outside it come from the shades, which no band writes here.
template <int S> void refineBand(const GridPass& p, const Band& b, int threshold) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const int columns = w / S;
    const int rows = h / S;
    constexpr int half = S / 2;
    const std::int32_t* shade = p.shadeBuffer;
    // Three rolling edge rows, a row of no edges, and the marks of one lattice row.
    const int stride = columns + 2;
    std::uint8_t* scratch = p.edgeRows + static_cast<std::size_t>(b.index) * edgeRowsSize(w);
    std::uint8_t* edgeRows[3] = {scratch, scratch + stride, scratch + 2 * stride};
    // The rows are read one flag past each end, which must read as no edge.
    std::fill_n(scratch, 5 * stride, std::uint8_t{0});
    const std::uint8_t* none = scratch + 3 * stride;
    std::uint8_t* marks = scratch + 4 * stride;
    const int firstRow = b.first / S;
    const int endRow = b.end / S;
    // The band below interpolates the blocks above its first row, between the pixels of this
    // band's last lattice row, while this band refines: the edges of that row and of the row
    // above it read that row's lattice pixels only.
    const auto edges = [&](int y, std::uint8_t* e) {
        latticeEdges<S>(shade, w, columns, rows, y, threshold, e, y >= endRow - 2 && endRow < rows);
    };
    if (firstRow >= 1) edges(firstRow - 1, edgeRows[(firstRow + 2) % 3]);
    if (firstRow < endRow) edges(firstRow, edgeRows[firstRow % 3]);
    for (int y = firstRow; y < endRow; ++y) {
        const std::uint8_t* cur = edgeRows[y % 3];
        std::uint8_t* nextRow = edgeRows[(y + 1) % 3];
        if (y + 1 < rows) edges(y + 1, nextRow);
        const std::uint8_t* prev = y >= 1 ? edgeRows[(y + 2) % 3] : none;
        const std::uint8_t* next = y >= 1 && y + 1 < rows ? nextRow : none;
        // Lattice column k is at index k + 1 of each edge row.
        for (int k = 1; k < columns; ++k)
            marks[k] = cur[k + 1] | cur[k] | cur[k + 2] | prev[k] | next[k + 2];
        marks[0] = cur[1] | next[2];
        marks[columns - 1] |= prev[columns];
        std::uint8_t* row = p.refineMask + y * S * w;
        for (std::uint8_t* target : {row, row + half * w}) {
            if constexpr (S == 2) {
                for (int k = 0; k < columns; ++k) {
                    const auto pair = static_cast<std::uint16_t>(marks[k] * 0x0101u);
                    std::memcpy(target + 2 * k, &pair, 2);
                }
            } else {
                // Bytes 0 and S/2 of each group of S take the mark; the others are not ours.
                using Group = std::conditional_t<S == 4, std::uint32_t, std::uint64_t>;
                constexpr Group ours = Group{0xFF} | Group{0xFF} << (8 * half);
                constexpr Group one = Group{1} | Group{1} << (8 * half);
                for (int k = 0; k < columns; ++k) {
                    Group group;
                    std::memcpy(&group, target + S * k, S);
                    group = (group & ~ours) | (marks[k] * one);
                    std::memcpy(target + S * k, &group, S);
                }
            }
        }
    }
}

void refineOneBand(const GridPass& p, const Band& b, int step, int threshold) {
    switch (step) {
        case 2: return refineBand<2>(p, b, threshold);
        case 4: return refineBand<4>(p, b, threshold);
        default: return refineBand<8>(p, b, threshold);
    }
}

// What a frame resets in one band before its first level: the overlay (when it is kept),
// the shades the cascade clears, and the mask the first level reads.
void resetBand(const GridPass& p, const Band& b, const GridCascade& cascade, bool brute, bool overlay) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const auto rows = static_cast<std::size_t>(b.end - b.first);
    const auto start = static_cast<std::size_t>(b.first) * static_cast<std::size_t>(w);
    if (overlay) std::fill_n(p.overlayBuffer + start, rows * w, 0u);
    if (cascade.clearShades && !brute) {
        // Brute force shades every pixel, and step 8 over the fully marked lattice writes all
        // but the insides of the last block row and column: clear only what stays.
        for (int r = b.first; r < b.end; ++r) {
            if (r >= h - 8)
                std::fill_n(p.shadeBuffer + r * w, w, 0);
            else
                std::fill_n(p.shadeBuffer + r * w + w - 8, 8, 0);
        }
    }
    if (brute) {
        std::fill_n(p.refineMask + start, rows * w, std::uint8_t{1});
        return;
    }
    for (int r = b.first; r < b.end; r += 8)
        for (int c = 0; c < w; c += 8) p.refineMask[r * w + c] = 1;
}

}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace grid_bands {
HWY_EXPORT(marchBand);
HWY_EXPORT(shadeOneBand);
HWY_EXPORT(interpolateAboveOneBand);
HWY_EXPORT(refineOneBand);
HWY_EXPORT(resetBand);
}  // namespace grid_bands

// Five rows of one flag per lattice column plus two, at the finest refined step, 2.
std::size_t edgeRowsSize(int width) { return 5 * static_cast<std::size_t>(width / 2 + 2); }

void marchGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step, bool brute,
                   bool overlay) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(marchBand)(p, b, columnLimit, rowLimit, step, brute, overlay);
}

void shadeGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step, bool whole) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(shadeOneBand)(p, b, columnLimit, rowLimit, step, whole);
}

void interpolateAboveGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step,
                              bool whole) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(interpolateAboveOneBand)(p, b, columnLimit, rowLimit, step, whole);
}

void refineGridBand(const GridPass& p, const GridBand& b, int step, int threshold) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(refineOneBand)(p, b, step, threshold);
}

void resetGridBand(const GridPass& p, const GridBand& b, const GridCascade& cascade, bool brute, bool overlay) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(resetBand)(p, b, cascade, brute, overlay);
}
#endif  // HWY_ONCE
