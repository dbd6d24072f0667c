#pragma once
// The passes of one band of rows, which renderGridFrame and the level functions run on each
// band of a pass. They are compiled once for each instruction set and run on the best the
// CPU has (Highway's dynamic dispatch; the first call picks it, from any thread).

#include <cstddef>

#include "grid.h"

// The rows of one band; both ends are multiples of 8, so of every step.
struct GridBand {
    int index;
    int first;  // first row
    int end;    // one past the last row
};

inline GridBand gridBandOf(const GridPass& p, int band) {
    return {band, bandBegin(p.bands, band), bandBegin(p.bands, band + 1)};
}

// Bytes of one band's refinement scratch, for buffers `width` wide.
std::size_t edgeRowsSize(int width);

// Pass 1 of a level (with the brute flag every lattice pixel, else those the mask selects):
// selects, marches and writes the band's counts; colours the overlay when `overlay` is set.
void marchGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step, bool brute,
                   bool overlay);
// Pass 2 of a level in the band, but for the blocks above its first lattice row; with
// `whole` every lattice pixel of the region is marked and the mask is not read.
void shadeGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step, bool whole);
// The blocks above the band's first lattice row, once every band is shaded.
void interpolateAboveGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step,
                              bool whole);
// refineEdges' marks of the band's rows.
void refineGridBand(const GridPass& p, const GridBand& b, int step, int threshold);
// What a frame resets in the band before its first level.
void resetGridBand(const GridPass& p, const GridBand& b, const GridCascade& cascade, bool brute, bool overlay);
