#pragma once
// The passes of one band of rows, which renderGridFrame and the level functions run on each
// band of a pass. They are compiled once for each instruction set and run on the best the
// CPU has (Highway's dynamic dispatch; the first call picks it, from any thread).
//
// The band-border rules. What each pass reads and writes in its band's own rows (first ..
// end-1, both multiples of bandRowMultiple) and beyond them, in lattice rows of the pass's
// step s: "1 above" is row first - s; "1 below" is row end, "2 below" rows end and end + s.
// Nothing else is touched but the band's own scratch, and the packed copies of lattice
// values below.
//
// The packed copies. At step 8 (packedStep) a lattice row of 81 values strides over 41 cache
// lines, which a neighbour's core has just written; their copies, one value per lattice
// column, take 6. A band's march of step 8 copies the depths of its first lattice row to its
// latticeDepthsOf, and its whole shading of step 8 the shades of each of its lattice rows to
// latticeShadesOf. Given them, the frame's stages read the neighbours' rows there: shade
// (the depths below), interpolateBelow (the shades below) and refine (every lattice row);
// nothing writes those lattice pixels between the copy and the read, so the values are
// the buffers'. The level functions read the buffers, whose pixels a caller may have set.
//
//   pass              own rows: reads / writes               above                 below
//   reset             - / overlay, shades, mask              -                     -
//   march             mask / depths, overlay, march list     reads 1: mask         -
//   shade             mask, depths / shades, block depths    -                     reads 1: depths
//   interpolateBelow  shades / shades between, not lattice   -                     reads 1: shades, and
//                                                                                  the marks shade kept
//   refine            shades / mask, edge rows               reads 1: shades       reads 2: shades
//   present           shades, overlay / picture rows         -                     -
//
// Within one pass no band writes what another reads: the depths of row end are lattice
// depths, which shading leaves alone; interpolateBelow, run once every band is shaded,
// writes no lattice pixel and only its own rows, and refine reads lattice pixels only in
// the rows of other bands, whose blocks may be interpolating meanwhile. Shading keeps the
// marks of its band's first lattice row in the band's scratch, for the band above's
// interpolateBelow, which the band's own refinement would otherwise overwrite meanwhile. The
// frame schedule (grid.cpp) gives each stage the reach, in bands, that reachOf derives
// from this table, so a pass whose row here grows makes its stages wait for more bands.

#include <algorithm>
#include <bit>
#include <cstddef>

#include "grid.h"

enum class BandPass { reset, march, shade, interpolateBelow, refine, present };

// One row of the table above; counts of lattice rows of the pass's step.
struct BandBorderRule {
    BandPass pass;
    int readsAbove;
    int readsBelow;
    int writesAbove;
    int writesBelow;
};

inline constexpr BandBorderRule bandBorderRules[] = {
    {BandPass::reset, 0, 0, 0, 0},
    {BandPass::march, 1, 0, 0, 0},
    {BandPass::shade, 0, 1, 0, 0},
    {BandPass::interpolateBelow, 0, 1, 0, 0},
    {BandPass::refine, 1, 2, 0, 0},
    {BandPass::present, 0, 0, 0, 0},
};

// How many bands away from its own the pass of step s reaches, bands being at least
// bandRowMultiple rows high: lattice row k above lies k*s rows up, lattice row k below
// (k - 1)*s + 1 rows down.
constexpr int reachOf(BandPass pass, int step) {
    const BandBorderRule& rule = bandBorderRules[static_cast<int>(pass)];
    const auto bandsFor = [](int rows) { return (rows + bandRowMultiple - 1) / bandRowMultiple; };
    const auto above = [&](int lattice) { return bandsFor(lattice * step); };
    const auto below = [&](int lattice) { return lattice == 0 ? 0 : bandsFor((lattice - 1) * step + 1); };
    return std::max({above(rule.readsAbove), above(rule.writesAbove), below(rule.readsBelow), below(rule.writesBelow)});
}
static_assert([] {
    for (int k = 0; k < static_cast<int>(std::size(bandBorderRules)); ++k)
        if (static_cast<int>(bandBorderRules[k].pass) != k) return false;
    return true;
}(), "the table's rows are in BandPass's order");

// The rows of one band; both ends are multiples of 8, so of every step.
struct GridBand {
    int index;
    int first;  // first row
    int end;    // one past the last row
};

inline GridBand gridBandOf(const GridPass& p, int band) {
    return {band, bandBegin(p.bands, band), bandBegin(p.bands, band + 1)};
}

// Bytes of one band's scratch, for buffers `width` wide: its refinement's edge rows, then the
// marks of its first lattice row as its shading found them (`keptMarks`).
std::size_t edgeRowsSize(int width);
std::uint8_t* keptMarks(const GridPass& p, int band);

// The step whose lattice rows are copied packed.
inline constexpr int packedStep = 8;
// Pixel column c's lattice value in a packed row lies at c >> packedColumnShift.
inline constexpr int packedColumnShift = std::countr_zero(static_cast<unsigned>(packedStep));
// Floats of one band's packed lattice depths, for buffers `width` wide.
inline std::size_t latticeDepthsSize(int width) { return static_cast<std::size_t>(width / packedStep); }
// The band's packed depths of its first lattice row (latticeDepths of GridBuffers).
inline float* latticeDepthsOf(const GridPass& p, int band) {
    return p.latticeDepths + static_cast<std::size_t>(band) * latticeDepthsSize(p.settings.width);
}
// Entries of the packed lattice shades, for buffers `width` by `height`.
inline std::size_t latticeShadesSize(int width, int height) {
    return static_cast<std::size_t>(width / packedStep) * static_cast<std::size_t>(height / packedStep);
}
// The packed shades of lattice row y of step packedStep (latticeShades of GridBuffers).
inline std::int32_t* latticeShadesOf(const GridPass& p, int y) {
    return p.latticeShades + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.settings.width / packedStep);
}

// Row march. Pass 1 of a level (with everyPixel every lattice pixel, else those the mask
// selects): selects, marches and writes the band's counts; colours the overlay when `overlay`
// is set. At packedStep, a band but the first then copies the depths of its first lattice
// row to its latticeDepthsOf.
void marchGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step, bool everyPixel,
                   bool overlay);
// Row shade. Pass 2 of a level in the band, but for the blocks above its first lattice row;
// with `whole` every lattice pixel of the region is marked and the mask is not read, and at
// packedStep the lattice shades are copied to latticeShadesOf too. Given `depthsBelow`
// (step > 1: the next band's latticeDepthsOf, packed by its march of this step), the band's
// last lattice row reads the depths below it there instead of in the depth buffer.
void shadeGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step, bool whole,
                   const float* depthsBelow = nullptr);
// Row interpolateBelow. The blocks between the band's last lattice row and the next band's
// first, once every band is shaded; given `shadesBelow`, that row's lattice shades one per
// lattice column (its latticeShadesOf), the corners there come from it.
void interpolateBelowGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step,
                              bool whole, const std::int32_t* shadesBelow = nullptr);
// Row refine. refineEdges' marks of the band's rows; given `latticeShades`, the step's
// lattice shades packed (latticeShadesOf(p, 0) at packedStep), they are read there.
void refineGridBand(const GridPass& p, const GridBand& b, int step, int threshold,
                    const std::int32_t* latticeShades = nullptr);
// Row reset. What a frame resets in the band before its first level.
void resetGridBand(const GridPass& p, const GridBand& b, const GridCascade& cascade, bool brute, bool overlay);
