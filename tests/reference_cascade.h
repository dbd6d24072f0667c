#pragma once
// The grid renderer's cascade written plainly: one pixel at a time, in raster order, on one
// thread, with no bands, vectors or schedule. The tests take it as their oracle, so what it
// gives is what renderGridFrame must give: the same pixels, depths, shades, mask, overlay and
// counts, bit for bit, for every program, size and thread count.
//
//   ReferenceBuffers frame = referenceBuffers(settings)     as allocateGridBuffers leaves them
//   GridCounters counts = referenceFrame(frame, settings, cascade, view, time, brute, overlay)
//   referencePicture(frame, settings, palette, overlay, pixels)
//
// and the steps a frame is made of, which the pass tests check one by one:
//   referenceReset, referenceMarch (= referenceSelection, then each ray marched),
//   referenceShade (shades, block fills, interpolation), referenceRefine.

#include <cstdint>
#include <vector>

#include "grid.h"

// The buffers a frame reads and writes, width*height entries each, row-major.
struct ReferenceBuffers {
    int width = 0, height = 0;
    std::vector<std::uint8_t> mask;
    std::vector<std::int32_t> shade;
    std::vector<float> depth;
    std::vector<std::uint32_t> overlay;
};

// Buffers for settings.width x settings.height: mask 0, shades 0, depths missDistance, overlay 0.
ReferenceBuffers referenceBuffers(const GridSettings& settings);

// One frame (renderGridFrame's): the reset, then brute force or levels 8, 4, 2 and 1 with a
// refinement after each but the last. With overlay false the overlay is neither reset nor
// written. Returns the frame's counts as settings.counting keeps them (none: all 0).
GridCounters referenceFrame(ReferenceBuffers& frame, const GridSettings& settings, const GridCascade& cascade,
                            const CameraView& view, double time, bool brute, bool overlay);

// The visible picture (settings.visibleWidth x visibleHeight): each shade's low byte through
// the palette, and with overlay the colour of the level that marched a pixel on top.
void referencePicture(const ReferenceBuffers& frame, const GridSettings& settings, const std::uint32_t palette[256],
                      bool overlay, std::vector<std::uint32_t>& pixels);

// What a frame resets before its first level: the overlay (when kept), the shades the
// cascade clears, the mask the first level reads.
void referenceReset(ReferenceBuffers& frame, const GridCascade& cascade, bool brute, bool overlay);

// The pixels level s selects over columns < columnLimit and rows < rowLimit, in raster
// order: with everyPixel every lattice pixel, else each one marked or the right or lower
// neighbour of a marked one (off column 0 and row 0), less the coarser lattice's when
// settings.skipCoarserLattice.
std::vector<int> referenceSelection(const ReferenceBuffers& frame, const GridSettings& settings, int columnLimit,
                                    int rowLimit, int s, bool everyPixel);

// Pass 1 of level s: marches the selected pixels on settings.march (a ray's march depends on
// its pixel alone, not on the batch it is in), writes their depths and, with overlay, their
// level's colour; returns their counts.
GridBandCounts referenceMarch(ReferenceBuffers& frame, const GridSettings& settings, const CameraView& view,
                              double time, int columnLimit, int rowLimit, int s, bool everyPixel, bool overlay);

// Pass 2 of level s: each marked lattice pixel's shade from its depth and its right and lower
// neighbours' (clamped at the buffer's last column and row); at s > 1 its block takes its
// depth, its shade along the top row and left column, and the block above-left of it is
// interpolated from its four corners.
void referenceShade(ReferenceBuffers& frame, const GridSettings& settings, int columnLimit, int rowLimit, int s);

// The refinement after level s, in three phases over the whole buffer: clear the lattice's
// marks, mark the pixels whose shade differs from the right or lower neighbour's by more than
// threshold with some neighbours, spread each mark to the rest of its s/2 lattice block.
void referenceRefine(ReferenceBuffers& frame, int s, int threshold);

// The overlay colour of level s.
std::uint32_t referenceOverlayColour(int s);
