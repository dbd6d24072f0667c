// The interpolation of a block's shades from its corners, which the shadings and
// interpolateBelow share.
// Included once per instruction set by the band passes' files, after foreach_target.h and
// highway.h: the guard below flips with each target (Highway's per-target include guard).
#if defined(GRID_BLOCK_FILL_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef GRID_BLOCK_FILL_INL_H_
#undef GRID_BLOCK_FILL_INL_H_
#else
#define GRID_BLOCK_FILL_INL_H_
#endif

#include <hwy/highway.h>

#include <bit>
#include <cstdint>

#include "band_dispatch-inl.h"

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {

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
// top-right corner, which takes its own value, as no other band reads it meanwhile. The
// bottom corners are read at bottom[column >> bottomShift]: row r itself (shift 0), or a
// packed copy of its lattice shades (shift log2 S).
template <int S, bool ByDivision, bool TopRowOurs = false>
HWY_INLINE void interpolateBlock(std::int32_t* shade, int w, int r, int c, const std::int32_t* bottom,
                                 int bottomShift) {
    std::int32_t* block = shade + (r - S) * w + (c - S);
    const int tl = block[0];
    const int tr = block[S];
    const int bl = bottom[(c - S) >> bottomShift];
    const int br = bottom[c >> bottomShift];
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
        if (columns[k] >= S) interpolateBlock<S, ByDivision, true>(shade, w, r, columns[k], shade + r * w, 0);
}

// The blocks between lattice rows r - S and r over columns 0 .. end-1 (a multiple of S).
template <int S, bool ByDivision, bool TopRowOurs>
void interpolateStrip(std::int32_t* shade, int w, int r, int end, const std::int32_t* bottom, int bottomShift) {
    for (int c = S; c <= end; c += S) interpolateBlock<S, ByDivision, TopRowOurs>(shade, w, r, c, bottom, bottomShift);
}

}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#endif  // GRID_BLOCK_FILL_INL_H_
