// The scans of the refinement mask the band passes share.
// Included once per instruction set by the band passes' files, after foreach_target.h and
// highway.h: the guard below flips with each target (Highway's per-target include guard).
#if defined(GRID_MASK_SCAN_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef GRID_MASK_SCAN_INL_H_
#undef GRID_MASK_SCAN_INL_H_
#else
#define GRID_MASK_SCAN_INL_H_
#endif

#include <hwy/highway.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "band_dispatch-inl.h"

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {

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

}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#endif  // GRID_MASK_SCAN_INL_H_
