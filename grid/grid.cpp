#include "grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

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
inline bool spanIsClear(const std::uint8_t* bytes) {
    std::uint64_t words[4];
    std::memcpy(words, bytes, 32);
    return (words[0] | words[1] | words[2] | words[3]) == 0;
}

// Calls f(c) for each lattice column c < columnLimit of `row` whose mask byte is set, in
// increasing order.
template <int S, class F> inline void forEachMarked(const std::uint8_t* row, int columnLimit, F&& f) {
    for (int c0 = 0; c0 < columnLimit; c0 += 8) {
        if (c0 % 32 == 0 && c0 + 32 <= columnLimit && spanIsClear(row + c0)) {
            c0 += 24;
            continue;
        }
        std::uint64_t word;
        std::memcpy(&word, row + c0, 8);
        std::uint64_t bits = nonZeroBytes(word) & latticeBytes<S>();
        if (columnLimit - c0 < 8) bits &= (std::uint64_t{1} << (8 * (columnLimit - c0))) - 1;
        while (bits != 0) {
            f(c0 + (std::countr_zero(bits) >> 3));
            bits &= bits - 1;
        }
    }
}

// The bytes, all eight bits of each, of a word starting at column c0 whose columns are at
// most `last`.
inline std::uint64_t bytesUpTo(int c0, int last) {
    const int kept = last - c0 + 1;
    if (kept <= 0) return 0;
    if (kept >= 8) return ~std::uint64_t{0};
    return (std::uint64_t{1} << (8 * kept)) - 1;
}

// Pass 1's selection, eight mask bytes at a time: each lattice pixel of the region, in
// raster order, that is marked or is the right or lower neighbour of a marked lattice pixel
// (whose shading, in pass 2, reads it). With SkipCoarser the coarser lattice's pixels,
// marched at an earlier level, are left out. Returns how many went on the list.
template <int S, bool SkipCoarser>
int selectLattice(const GridPass& p, int columnLimit, int rowLimit, std::uint32_t colour) {
    const int w = p.settings.width;
    const std::uint8_t* mask = p.refineMask;
    std::int32_t* list = p.marchList;
    constexpr std::uint64_t lattice = latticeBytes<S>();
    // On a row of the coarser lattice, the coarser lattice's columns are left out.
    constexpr std::uint64_t finerOnly = SkipCoarser && S < 8 ? lattice & ~latticeBytes<2 * S>() : lattice;
    int marched = 0;
    for (int r = 0; r < rowLimit; r += S) {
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

template <bool SkipCoarser> int selectLatticeOf(const GridPass& p, int columnLimit, int rowLimit, int s) {
    const std::uint32_t colour = overlayColour(s);
    switch (s) {
        case 1: return selectLattice<1, SkipCoarser>(p, columnLimit, rowLimit, colour);
        case 2: return selectLattice<2, SkipCoarser>(p, columnLimit, rowLimit, colour);
        case 4: return selectLattice<4, SkipCoarser>(p, columnLimit, rowLimit, colour);
        default: return selectLattice<8, SkipCoarser>(p, columnLimit, rowLimit, colour);
    }
}

// The brute-force rule: every lattice pixel of the region, mask or not.
int selectEveryPixel(const GridPass& p, int columnLimit, int rowLimit, int s) {
    const int w = p.settings.width;
    const std::uint32_t colour = overlayColour(s);
    int marched = 0;
    for (int r = 0; r < rowLimit; r += s)
        for (int c = 0; c < columnLimit; c += s) {
            const int i = r * w + c;
            if (colour != 0) p.overlayBuffer[i] = colour;
            p.marchList[marched++] = i;
        }
    return marched;
}

// Pass 1: select, then march the selected pixels in one batch, which the vector path
// needs to keep its lanes full. Returns the number of rays marched; adds the field tests
// to `evaluations`.
int marchSelected(const GridPass& p, int columnLimit, int rowLimit, int s, bool brute, int& evaluations) {
    const int marched = brute                          ? selectEveryPixel(p, columnLimit, rowLimit, s)
                        : p.settings.skipCoarserLattice ? selectLatticeOf<true>(p, columnLimit, rowLimit, s)
                                                        : selectLatticeOf<false>(p, columnLimit, rowLimit, s);
    const PixelRays rays{p.view, p.settings.width, centreColumn, centreRow, pixelStep};
    evaluations += marchPixels(rays, MarchKind::lookAhead, p.settings.march, fieldPhase(p.time), p.marchList,
                               marched, p.depthBuffer);
    return marched;
}

// numerator / S, truncating towards zero (ByDivision), or numerator >> log2(S), rounding
// towards minus infinity. The division is spelled as the shift of a biased numerator:
// GCC 12 at -O3 miscompiles a vectorised `/ 8` of the running totals below.
template <int S, bool ByDivision> inline int scaleDownBy(int numerator) {
    constexpr int shift = std::countr_zero(static_cast<unsigned>(S));
    if constexpr (ByDivision)
        return (numerator + ((numerator >> 31) & (S - 1))) >> shift;
    else
        return numerator >> shift;
}

// Fills the S*S block whose lower-right lattice corner is (r, c) from its four corner
// shades: along the top and bottom edges, then down each column. The rows of the block
// are whole vectors, and (bottom - top) * i grows by one addition per row. Kept out of
// line: inlined into a loop over blocks, GCC 12 unrolls the rows into scalar code instead
// of vectorising them.
template <int S, bool ByDivision> [[gnu::noinline]] void interpolateBlockOf(std::int32_t* shade, int w, int r, int c) {
    std::int32_t* block = shade + (r - S) * w + (c - S);
    const int tl = block[0];
    const int tr = block[S];
    const int bl = shade[r * w + (c - S)];
    const int br = shade[r * w + c];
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
    // Two loops per row, not one: GCC vectorises the row only when the totals advance apart.
    int total[S] = {};
    for (int i = 0; i < S; ++i) {
        std::int32_t* row = block + i * w;
        for (int j = 0; j < S; ++j) row[j] = top[j] + scaleDownBy<S, ByDivision>(total[j]);
        for (int j = 0; j < S; ++j) total[j] += gap[j];
    }
}

// The blocks above-left of the given lattice columns of row r.
template <int S, bool ByDivision>
void interpolateBlocks(std::int32_t* shade, int w, int r, const int* columns, int count) {
    for (int k = 0; k < count; ++k)
        if (columns[k] >= S) interpolateBlockOf<S, ByDivision>(shade, w, r, columns[k]);
}

// Pass 2, a lattice row at a time: each marked lattice pixel's shade from its depth and
// its right and lower neighbours' (clamped at the last column and row); at S > 1 its
// block takes its depth and its shade along the top row and left column, and the block
// above-left of it is interpolated.
// Within a row the order of the pixels does not matter: a pixel's shade reads only depths
// of lattice pixels, which no fill of this pass touches, and its interpolation reads only
// lattice shades of its own row and the row above, all final once this row is shaded. So
// each row is shaded as one batch first, then the fills, then the blocks above it.
template <int S, bool ByDivision> void shadeLattice(const GridPass& p, int columnLimit, int rowLimit) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const float depthScale = 200.0f / static_cast<float>(S);
    float* depth = p.depthBuffer;
    std::int32_t* shade = p.shadeBuffer;
    constexpr int batch = 64;
    int columns[batch];
    float here[batch], right[batch], lower[batch];
    int shades[batch];
    for (int r = 0; r < rowLimit; r += S) {
        const int rowDown = r + S < h ? r + S : r;
        float* depthRow = depth + r * w;
        const float* depthDown = depth + rowDown * w;
        std::int32_t* shadeRow = shade + r * w;
        int count = 0;
        const auto flush = [&] {
            for (int k = 0; k < count; ++k) shades[k] = depthShade(here[k], right[k], lower[k], depthScale);
            for (int k = 0; k < count; ++k) shadeRow[columns[k]] = shades[k];
            if constexpr (S > 1) {
                for (int k = 0; k < count; ++k) {
                    const int c = columns[k];
                    const float d0 = here[k];
                    const int g = shades[k];
                    for (int y = 0; y < S; ++y) {
                        float* fill = depthRow + y * w + c;
                        for (int x = 0; x < S; ++x) fill[x] = d0;
                        shadeRow[y * w + c] = g;
                    }
                    for (int x = 1; x < S; ++x) shadeRow[c + x] = g;
                }
                if (r >= S) interpolateBlocks<S, ByDivision>(shade, w, r, columns, count);
            }
            count = 0;
        };
        forEachMarked<S>(p.refineMask + r * w, columnLimit, [&](int c) {
            const int columnRight = c + S < w ? c + S : c;
            columns[count] = c;
            here[count] = depthRow[c];
            right[count] = depthRow[columnRight];
            lower[count] = depthDown[c];
            if (++count == batch) flush();
        });
        flush();
    }
}

template <bool ByDivision> void shadeSelected(const GridPass& p, int columnLimit, int rowLimit, int s) {
    switch (s) {
        case 1: return shadeLattice<1, ByDivision>(p, columnLimit, rowLimit);
        case 2: return shadeLattice<2, ByDivision>(p, columnLimit, rowLimit);
        case 4: return shadeLattice<4, ByDivision>(p, columnLimit, rowLimit);
        default: return shadeLattice<8, ByDivision>(p, columnLimit, rowLimit);
    }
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

// Five rows of one flag per lattice column plus two, at the finest refined step, 2.
std::size_t edgeRowsSize(int width) { return 5 * static_cast<std::size_t>(width / 2 + 2); }

// refineEdges, a lattice row at a time. An edge at lattice (y, k) marks (y, k), (y, k + 1),
// (y + 1, k + 1) (clamped at the last row and column), (y, k - 1) when k - 1 > 0, and
// (y - 1, k - 1) when y - 1 > 0 and k > 0; so the mark of (y, k) gathers the edges of rows
// y - 1, y and y + 1, which three rolling rows of edges hold. Each mark also goes to the
// pixels S/2 right of, below and right-below the lattice pixel: the rest of the S/2 lattice.
template <int S> void refineLattice(const GridPass& p, int threshold) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const int columns = w / S;
    const int rows = h / S;
    constexpr int half = S / 2;
    const std::int32_t* shade = p.shadeBuffer;
    // Three rolling edge rows, a row of no edges, and the marks of one lattice row.
    const int stride = columns + 2;
    std::uint8_t* scratch = p.edgeRows;
    std::uint8_t* edgeRows[3] = {scratch, scratch + stride, scratch + 2 * stride};
    // The rows are read one flag past each end, which must read as no edge.
    std::fill_n(scratch, 5 * stride, std::uint8_t{0});
    const std::uint8_t* none = scratch + 3 * stride;
    std::uint8_t* marks = scratch + 4 * stride;
    latticeEdges<S>(shade, w, columns, rows, 0, threshold, edgeRows[0]);
    for (int y = 0; y < rows; ++y) {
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

}  // namespace

bool allocateGridBuffers(GridBuffers& buffers, int width, int height) {
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    GridBuffers fresh;
    fresh.refineMask.reset(new (std::nothrow) std::uint8_t[size]);
    fresh.shadeBuffer.reset(new (std::nothrow) std::int32_t[size]);
    fresh.depthBuffer.reset(new (std::nothrow) float[size]);
    fresh.overlayBuffer.reset(new (std::nothrow) std::uint32_t[size]);
    fresh.marchList.reset(new (std::nothrow) std::int32_t[size]);
    fresh.edgeRows.reset(new (std::nothrow) std::uint8_t[edgeRowsSize(width)]);
    if (!fresh.refineMask || !fresh.shadeBuffer || !fresh.depthBuffer || !fresh.overlayBuffer || !fresh.marchList ||
        !fresh.edgeRows)
        return false;
    std::fill_n(fresh.refineMask.get(), size, std::uint8_t{0});
    std::fill_n(fresh.shadeBuffer.get(), size, 0);
    std::fill_n(fresh.depthBuffer.get(), size, missDistance);
    std::fill_n(fresh.overlayBuffer.get(), size, 0u);
    buffers = std::move(fresh);
    return true;
}

GridPass gridPass(const GridSettings& settings, GridBuffers& buffers, const CameraView& view, double time,
                  GridCounters* counters) {
    return GridPass{settings,
                    buffers.refineMask.get(),
                    buffers.shadeBuffer.get(),
                    buffers.depthBuffer.get(),
                    buffers.overlayBuffer.get(),
                    buffers.marchList.get(),
                    buffers.edgeRows.get(),
                    view,
                    time,
                    settings.counting == GridCounting::none ? nullptr : counters};
}

void marchLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool brute) {
    int evaluations = 0;
    const int marched = marchSelected(pass, columnLimit, rowLimit, step, brute, evaluations);
    if (pass.settings.counting == GridCounting::none) return;
    fieldEvalCount += evaluations;
    pass.counters->marchCount += marched;
    if (pass.settings.counting == GridCounting::marchesByLevel) pass.counters->levelMarchCount[step] += marched;
}

void shadeLevel(const GridPass& pass, int columnLimit, int rowLimit, int step) {
    if (pass.settings.interpolateByDivision)
        shadeSelected<true>(pass, columnLimit, rowLimit, step);
    else
        shadeSelected<false>(pass, columnLimit, rowLimit, step);
}

void evaluateLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool brute) {
    marchLevel(pass, columnLimit, rowLimit, step, brute);
    shadeLevel(pass, columnLimit, rowLimit, step);
}

void refineEdges(const GridPass& pass, int step, int threshold) {
    switch (step) {
        case 2: return refineLattice<2>(pass, threshold);
        case 4: return refineLattice<4>(pass, threshold);
        default: return refineLattice<8>(pass, threshold);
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
    if (cascade.clearShades) {
        // Brute force shades every pixel, and step 8 over the fully marked lattice writes all
        // but the insides of the last block row and column: clear only what stays.
        if (!brute) {
            std::fill_n(pass.shadeBuffer + (h - 8) * w, 8 * w, 0);
            for (int r = 0; r < h - 8; ++r) std::fill_n(pass.shadeBuffer + r * w + w - 8, 8, 0);
        }
    }

    if (brute) {
        std::fill_n(pass.refineMask, size, std::uint8_t{1});
        evaluateLevel(pass, w, h, 1, cascade.bruteFlag);
        return;
    }

    for (int r = 0; r < h; r += 8)
        for (int c = 0; c < w; c += 8) pass.refineMask[r * w + c] = 1;
    int level = 0;
    for (int step = 8; step >= 2; step /= 2) {
        evaluateLevel(pass, w, h, step, false);
        refineEdges(pass, step, cascade.thresholds[level++]);
    }
    evaluateLevel(pass, cascade.visibleWidth, cascade.visibleHeight, 1, false);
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

void renderGridPicture(GridRenderer& renderer, const CameraView& view, double time, bool brute, bool overlay,
                       std::uint32_t* pixels) {
    const GridPass pass = gridPass(renderer.settings, renderer.buffers, view, time, &renderer.counters);
    renderGridFrame(pass, renderer.cascade, brute);
    presentGrid(renderer.buffers, renderer.settings.width, renderer.palette, overlay, pixels,
                renderer.cascade.visibleWidth, renderer.cascade.visibleHeight);
}
