// The refinement of one band: the marks of the next level where neighbouring shades differ.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "band_refine.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "band_dispatch-inl.h"

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {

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
// The lattice shades are read at lattice[y * rowPitch + k * columnPitch]: the shade buffer's
// (pitches S * width and S) or a packed copy (columns and 1). From the buffer, steps 2 and 4
// take vectors of lattice columns, whose loads read the pixels between them too; with
// latticeOnly, which a row that another band interpolates meanwhile needs, and at step 8,
// whose vectors would take too many halvings, the lattice pixels are read one by one.
template <int S>
void latticeEdges(const std::int32_t* lattice, int rowPitch, int columnPitch, int columns, int rows, int y,
                  int threshold, std::uint8_t* e, [[maybe_unused]] bool latticeOnly) {
    const std::int32_t* row = lattice + y * rowPitch;
    const std::int32_t* down = y + 1 < rows ? row + rowPitch : row;
    e[0] = 0;
    int k = 0;
#if HWY_TARGET != HWY_SCALAR
    using D = hn::CappedTag<std::int32_t, 8>;
    constexpr int n = static_cast<int>(hn::MaxLanes(D()));
    if (S <= 4 && !latticeOnly && columnPitch == S) {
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
        const int x = row[k * columnPitch];
        e[k + 1] = static_cast<std::uint8_t>((std::abs(row[(k + 1) * columnPitch] - x) > threshold) |
                                             (std::abs(down[k * columnPitch] - x) > threshold));
    }
    // The last column is its own right neighbour.
    const int last = (columns - 1) * columnPitch;
    e[columns] = static_cast<std::uint8_t>(std::abs(down[last] - row[last]) > threshold);
    e[columns + 1] = 0;
}

// refineEdges in one band, a lattice row at a time. An edge at lattice (y, k) marks (y, k),
// (y, k + 1), (y + 1, k + 1) (clamped at the last row and column), (y, k - 1) when k - 1 > 0,
// and (y - 1, k - 1) when y - 1 > 0 and k > 0; so the mark of (y, k) gathers the edges of
// rows y - 1, y and y + 1, which three rolling rows of edges hold. Each mark also goes to
// the pixels S/2 right of, below and right-below the lattice pixel: the rest of the S/2
// lattice. A band writes the marks of its own rows only; the edges of the rows just
// outside it come from the shades, which no band writes here; from `packed`, when given, a
// copy of the step's lattice shades, `columns` to a row. One function, a little over a
// screen: the rolling rows and their indices are its state from row to row.
template <int S> void refineBand(const GridPass& p, const Band& b, int threshold, const std::int32_t* packed) {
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
    // The other bands interpolate their last blocks while this band refines, between the
    // pixels of their last lattice rows: the edges of rows outside the band (the one above,
    // the two below) read lattice pixels only. This band's own were interpolated just before.
    const auto edges = [&](int y, std::uint8_t* e) {
        if (packed != nullptr)
            latticeEdges<S>(packed, columns, 1, columns, rows, y, threshold, e, true);
        else
            latticeEdges<S>(shade, S * w, S, columns, rows, y, threshold, e, y < firstRow || y >= endRow);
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

// Row refine of the band-border rules.
void refineOneBand(const GridPass& p, const Band& b, int step, int threshold, const std::int32_t* packed) {
    withStep<2, 4, 8>(step, [&](auto s) { refineBand<s()>(p, b, threshold, packed); });
}


}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
// Five rows of one flag per lattice column plus two, at the finest refined step, 2; then the
// kept marks, a row of the mask.
namespace {
std::size_t edgeRowsOnly(int width) { return 5 * static_cast<std::size_t>(width / 2 + 2); }
}  // namespace
std::size_t edgeRowsSize(int width) { return edgeRowsOnly(width) + static_cast<std::size_t>(width); }
std::uint8_t* keptMarks(const GridPass& p, int band) {
    return p.edgeRows + static_cast<std::size_t>(band) * edgeRowsSize(p.settings.width) +
           edgeRowsOnly(p.settings.width);
}

namespace grid_bands {
HWY_EXPORT(refineOneBand);
}  // namespace grid_bands

void refineGridBand(const GridPass& p, const GridBand& b, int step, int threshold, const std::int32_t* packed) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(refineOneBand)(p, b, step, threshold, packed);
}
#endif  // HWY_ONCE
