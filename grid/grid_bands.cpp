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

// The passes read the mask eight bytes at a time, byte k of a word being column c0 + k.
static_assert(std::endian::native == std::endian::little, "the mask words assume a little-endian host");

// The top bit of each byte of x that is not zero.
inline std::uint64_t nonZeroBytes(std::uint64_t x) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((x & low7) + low7) | x) & ~low7;
}

// Top bits of the bytes of an eight-byte word that lie on the lattice of step S, given a
// word that starts on a multiple of 8.
template <int S> constexpr std::uint64_t latticeBytes() {
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; b += S) bits |= std::uint64_t{0x80} << (8 * b);
    return bits;
}

// Whether the 32 mask bytes from `bytes` on are all zero. The finer levels' masks are
// mostly empty, and one test for four words costs less than the four words' own tests.
// Word by word: copied as one block, the bytes went through the stack first and each word's
// reload waited for that copy.
inline bool spanIsClear(const std::uint8_t* bytes) {
    std::uint64_t a, b, c, d;
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, bytes + 8, 8);
    std::memcpy(&c, bytes + 16, 8);
    std::memcpy(&d, bytes + 24, 8);
    return (a | b | c | d) == 0;
}

// Calls f(c0, bits) for each word of `row` below columnLimit with lattice bytes set: bits has
// the top bit of each such byte, byte k standing for column c0 + k.
template <int S, class F> inline void forEachMarkedWord(const std::uint8_t* row, int columnLimit, F&& f) {
    for (int c0 = 0; c0 < columnLimit; c0 += 8) {
        if (c0 % 32 == 0 && c0 + 32 <= columnLimit && spanIsClear(row + c0)) {
            c0 += 24;
            continue;
        }
        std::uint64_t word;
        std::memcpy(&word, row + c0, 8);
        std::uint64_t bits = nonZeroBytes(word) & latticeBytes<S>();
        if (columnLimit - c0 < 8) bits &= (std::uint64_t{1} << (8 * (columnLimit - c0))) - 1;
        if (bits != 0) f(c0, bits);
    }
}

// Calls f(c) for each lattice column c < columnLimit of `row` whose mask byte is set, in
// increasing order.
template <int S, class F> inline void forEachMarked(const std::uint8_t* row, int columnLimit, F&& f) {
    forEachMarkedWord<S>(row, columnLimit, [&](int c0, std::uint64_t bits) {
        while (bits != 0) {
            f(c0 + (std::countr_zero(bits) >> 3));
            bits &= bits - 1;
        }
    });
}

// The bytes, all eight bits of each, of a word starting at column c0 whose columns are at
// most `last`.
inline std::uint64_t bytesUpTo(int c0, int last) {
    const int kept = last - c0 + 1;
    if (kept <= 0) return 0;
    if (kept >= 8) return ~std::uint64_t{0};
    return (std::uint64_t{1} << (8 * kept)) - 1;
}

// The band's share of the march list: as many entries as the band has pixels.
std::int32_t* bandList(const GridPass& p, const Band& b) {
    return p.marchList + static_cast<std::size_t>(b.first) * static_cast<std::size_t>(p.settings.width);
}

// Pass 1's selection in one band, eight mask bytes at a time: each lattice pixel of the
// region, in raster order, that is marked or is the right or lower neighbour of a marked
// lattice pixel (whose shading, in pass 2, reads it). With SkipCoarser the coarser
// lattice's pixels, marched at an earlier level, are left out. Returns how many went on
// the band's list. The row above a band's first row is read, never written, here.
template <int S, bool SkipCoarser>
int selectLattice(const GridPass& p, const Band& b, int columnLimit, int rowLimit, std::uint32_t colour) {
    const int w = p.settings.width;
    const std::uint8_t* mask = p.refineMask;
    std::int32_t* list = bandList(p, b);
    constexpr std::uint64_t lattice = latticeBytes<S>();
    // On a row of the coarser lattice, the coarser lattice's columns are left out.
    constexpr std::uint64_t finerOnly = SkipCoarser && S < 8 ? lattice & ~latticeBytes<2 * S>() : lattice;
    int marched = 0;
    const int rowEnd = std::min(b.end, rowLimit);
    for (int r = b.first; r < rowEnd; r += S) {
        const std::uint8_t* row = mask + r * w;
        const bool withAbove = r - S > 0;
        const std::uint64_t columns = SkipCoarser && S < 8 && (r & (2 * S - 1)) == 0 ? finerOnly : lattice;
        for (int c0 = 0; c0 < columnLimit; c0 += 8) {
            // Nothing is selected in four words whose own, left and upper bytes are all clear;
            // at column 0 the left bytes come from the word itself.
            if (c0 % 32 == 0 && c0 + 32 <= columnLimit && spanIsClear(row + c0) &&
                (c0 < S || spanIsClear(row + c0 - S)) && (!withAbove || spanIsClear(row + c0 - S * w))) {
                c0 += 24;
                continue;
            }
            std::uint64_t here, left = 0, above = 0;
            std::memcpy(&here, row + c0, 8);
            if (c0 >= S) {
                std::memcpy(&left, row + c0 - S, 8);
            } else if constexpr (S < 8) {
                left = here << (8 * S);
            }
            // Column 0 selects no right neighbour.
            if (c0 <= S) left &= ~bytesUpTo(c0, S);
            if (withAbove) std::memcpy(&above, row + c0 - S * w, 8);
            std::uint64_t bits = nonZeroBytes(here | left | above) & columns;
            if (columnLimit - c0 < 8) bits &= bytesUpTo(c0, columnLimit - 1);
            while (bits != 0) {
                const int i = r * w + c0 + (std::countr_zero(bits) >> 3);
                if (colour != 0) p.overlayBuffer[i] = colour;
                list[marched++] = i;
                bits &= bits - 1;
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

// Four shades, one SSE2 vector (GCC's vector extension).
typedef std::int32_t FourShades __attribute__((vector_size(4 * sizeof(std::int32_t))));

// Fills the S*S block whose lower-right lattice corner is (r, c) from its four corner
// shades: along the top and bottom edges, then down each column, (bottom - top) * i growing
// by one addition per row. The top-left corner would take its own value and is left alone:
// a step's lattice shades are then written by their own shading only, which other bands
// read at the same time. From step 4 on, a block's rows are whole vectors of four.
template <int S, bool ByDivision> inline void interpolateBlock(std::int32_t* shade, int w, int r, int c) {
    std::int32_t* block = shade + (r - S) * w + (c - S);
    const int tl = block[0];
    const int tr = block[S];
    const int bl = shade[r * w + (c - S)];
    const int br = shade[r * w + c];
    if constexpr (S >= 4) {
        constexpr int parts = S / 4;
        FourShades top[parts], gap[parts], total[parts];
        for (int q = 0; q < parts; ++q) {
            const FourShades along = FourShades{0, 1, 2, 3} + 4 * q;
            top[q] = tl + scaleDownBy<S, ByDivision>(along * (tr - tl));
            gap[q] = bl + scaleDownBy<S, ByDivision>(along * (br - bl)) - top[q];
            total[q] = gap[q];
        }
        for (int j = 1; j < S; ++j) block[j] = top[j / 4][j % 4];
        for (int i = 1; i < S; ++i) {
            std::int32_t* row = block + i * w;
            for (int q = 0; q < parts; ++q) {
                const FourShades v = top[q] + scaleDownBy<S, ByDivision>(total[q]);
                std::memcpy(row + 4 * q, &v, sizeof v);
                total[q] += gap[q];
            }
        }
    } else {
        // j * (tr - tl) as a running sum: without SSE4.1 a vectorised 32-bit multiply is
        // emulated by several shuffles per vector, dearer than these few additions.
        int top[S], gap[S];
        int alongTop = 0, alongBottom = 0;
        for (int j = 0; j < S; ++j) {
            top[j] = tl + scaleDownBy<S, ByDivision>(alongTop);
            gap[j] = bl + scaleDownBy<S, ByDivision>(alongBottom) - top[j];
            alongTop += tr - tl;
            alongBottom += br - bl;
        }
        for (int j = 1; j < S; ++j) block[j] = top[j];
        int total[S];
        for (int j = 0; j < S; ++j) total[j] = gap[j];
        for (int i = 1; i < S; ++i) {
            std::int32_t* row = block + i * w;
            for (int j = 0; j < S; ++j) row[j] = top[j] + scaleDownBy<S, ByDivision>(total[j]);
            for (int j = 0; j < S; ++j) total[j] += gap[j];
        }
    }
}

// interpolateBlock out of line, for the blocks of single marked pixels: inlined into a loop
// over blocks, GCC 12 unrolls step 2's rows into scalar code instead of vectorising them.
template <int S, bool ByDivision> [[gnu::noinline]] void interpolateBlockOf(std::int32_t* shade, int w, int r, int c) {
    interpolateBlock<S, ByDivision>(shade, w, r, c);
}

// The blocks above-left of the given lattice columns of row r.
template <int S, bool ByDivision>
void interpolateBlocks(std::int32_t* shade, int w, int r, const int* columns, int count) {
    for (int k = 0; k < count; ++k)
        if (columns[k] >= S) interpolateBlockOf<S, ByDivision>(shade, w, r, columns[k]);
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

// Pass 2 in one band, a lattice row at a time: each marked lattice pixel's shade from its
// depth and its right and lower neighbours' (clamped at the last column and row); at S > 1
// its block takes its depth and its shade along the top row and left column, and the block
// above-left of it is interpolated.
// Within a row the order of the pixels does not matter: a pixel's shade reads only depths
// of lattice pixels, which no fill of this pass touches, and its interpolation reads only
// lattice shades of its own row and the row above, all final once this row is shaded. So
// each row is shaded as one batch first, then the fills, then the blocks above it.
// The blocks above the band's first row lie in the band before, whose last row may still
// be shading: interpolateAboveBand does them once every band is shaded. A band reads the
// depths of the next band's first lattice row, which no band writes in this pass.
template <int S, bool ByDivision> void shadeBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const float depthScale = pitchScaledGain(200.0f / static_cast<float>(S), referenceRows, p.settings.visibleHeight);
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
            if constexpr (S > 1) {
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
            }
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
        forEachMarkedWord<S>(p.refineMask + r * w, columnLimit, [&](int c0, std::uint64_t bits) {
            // Eight marked pixels of step 1 with their right neighbours in the row (brute force
            // and the silhouettes) are taken as three runs of depths, not pixel by pixel.
            if (S == 1 && bits == latticeBytes<1>() && c0 + 8 < w) {
                if (count + 8 > batch) flush();
                for (int k = 0; k < 8; ++k) columns[count + k] = c0 + k;
                std::memcpy(here + count, depthRow + c0, 8 * sizeof(float));
                std::memcpy(right + count, depthRow + c0 + 1, 8 * sizeof(float));
                std::memcpy(lower + count, depthDown + c0, 8 * sizeof(float));
                count += 8;
                if (count == batch) flush();
                return;
            }
            for (; bits != 0; bits &= bits - 1) add(c0 + (std::countr_zero(bits) >> 3));
        });
        flush();
    }
}

// The blocks between lattice rows r - S and r over columns 0 .. end-1 (a multiple of S), each
// as interpolateBlockOf fills it, with no call per block from step 4 on (step 2's blocks,
// too short for vectors, go through the call).
template <int S, bool ByDivision> void interpolateStrip(std::int32_t* shade, int w, int r, int end) {
    for (int c = S; c <= end; c += S) {
        if constexpr (S < 4)
            interpolateBlockOf<S, ByDivision>(shade, w, r, c);
        else
            interpolateBlock<S, ByDivision>(shade, w, r, c);
    }
}

// shadeBand where every lattice pixel of the region is marked (the first level, brute force):
// the same writes, with no mask read and whole rows at a time. A lattice row is shaded in
// one batch, its blocks' depth rows are copies of one row, and the strip of blocks above it
// is interpolated row by row. What the fills of shades leave once the strips are done is
// only the last block column's, and the band's last lattice row's (whose strip below is
// the next band's or none), so only those are written.
template <int S, bool ByDivision>
void shadeBandWhole(const GridPass& p, const Band& b, int columnLimit, int rowLimit) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const float depthScale = pitchScaledGain(200.0f / static_cast<float>(S), referenceRows, p.settings.visibleHeight);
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
                // The lattice pixels keep their depths: the band above reads this row's.
                for (int k = 0; k < count; ++k) {
                    shadeRow[x0 + k * S] = shades[k];
                    for (int x = 1; x < S; ++x) depthRow[x0 + k * S + x] = here[k];
                }
                if constexpr (S >= 4) {
                    // Each block's rows below the lattice row, a vector at a time (copying the
                    // first row to the others was slower: GCC copies with a string move).
                    typedef float FourDepths __attribute__((vector_size(4 * sizeof(float))));
                    for (int k = 0; k < count; ++k) {
                        const FourDepths four = FourDepths{} + here[k];
                        for (int y = 1; y < S; ++y)
                            for (int x = 0; x < S; x += 4) std::memcpy(depthRow + y * w + x0 + k * S + x, &four, sizeof four);
                    }
                } else {
                    for (int k = 0; k < count; ++k)
                        for (int x = 0; x < S; ++x) depthRow[w + x0 + k * S + x] = here[k];
                }
                for (int k = lastRow ? 0 : lattice - 1 - k0; k < count; ++k) {
                    const int c = x0 + k * S;
                    for (int x = 1; x < S; ++x) shadeRow[c + x] = shades[k];
                    for (int y = 1; y < S; ++y) shadeRow[y * w + c] = shades[k];
                }
            }
            if (r > b.first) interpolateStrip<S, ByDivision>(p.shadeBuffer, w, r, (lattice - 1) * S);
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
        interpolateStrip<S, ByDivision>(p.shadeBuffer, w, b.first, (columnLimit - 1) / S * S);
        return;
    }
    forEachMarked<S>(p.refineMask + b.first * w, columnLimit, [&](int c) {
        if (c >= S) interpolateBlockOf<S, ByDivision>(p.shadeBuffer, w, b.first, c);
    });
}

template <int S, bool ByDivision>
void shadeBandAs(const GridPass& p, const Band& b, int columnLimit, int rowLimit, bool whole) {
    if (whole)
        shadeBandWhole<S, ByDivision>(p, b, columnLimit, rowLimit);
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

// Edges of lattice row y, at e[k + 1] for lattice column k; e[0] and e[columns + 1] stay 0.
template <int S>
void latticeEdges(const std::int32_t* shade, int w, int columns, int rows, int y, int threshold, std::uint8_t* e) {
    const std::int32_t* row = shade + y * S * w;
    const std::int32_t* down = y + 1 < rows ? row + S * w : row;
    e[0] = 0;
    for (int k = 0; k + 1 < columns; ++k) {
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
    if (firstRow >= 1) latticeEdges<S>(shade, w, columns, rows, firstRow - 1, threshold, edgeRows[(firstRow + 2) % 3]);
    if (firstRow < endRow) latticeEdges<S>(shade, w, columns, rows, firstRow, threshold, edgeRows[firstRow % 3]);
    for (int y = firstRow; y < endRow; ++y) {
        const std::uint8_t* cur = edgeRows[y % 3];
        std::uint8_t* nextRow = edgeRows[(y + 1) % 3];
        if (y + 1 < rows) latticeEdges<S>(shade, w, columns, rows, y + 1, threshold, nextRow);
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
    HWY_DYNAMIC_DISPATCH(grid_bands::marchBand)(p, b, columnLimit, rowLimit, step, brute, overlay);
}

void shadeGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step, bool whole) {
    HWY_DYNAMIC_DISPATCH(grid_bands::shadeOneBand)(p, b, columnLimit, rowLimit, step, whole);
}

void interpolateAboveGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step,
                              bool whole) {
    HWY_DYNAMIC_DISPATCH(grid_bands::interpolateAboveOneBand)(p, b, columnLimit, rowLimit, step, whole);
}

void refineGridBand(const GridPass& p, const GridBand& b, int step, int threshold) {
    HWY_DYNAMIC_DISPATCH(grid_bands::refineOneBand)(p, b, step, threshold);
}

void resetGridBand(const GridPass& p, const GridBand& b, const GridCascade& cascade, bool brute, bool overlay) {
    HWY_DYNAMIC_DISPATCH(grid_bands::resetBand)(p, b, cascade, brute, overlay);
}
#endif  // HWY_ONCE
