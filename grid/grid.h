#pragma once
// The coarse-to-fine grid renderer: march every 8th pixel, shade and interpolate the
// blocks between, then march at spacing 4, 2 and 1 only where the shading changes sharply.
//
//   GridRenderer renderer;                         a single-threaded program's renderer
//   initGridRenderer(renderer, settings, cascade)  buffers, once, at start; then fill its palette
//   renderGridPicture(renderer, view, time, brute, overlay, pixels)
//
// or, where the frame and its picture happen on different threads:
//   allocateGridBuffers(buffers, width, height)   once, at start
//   GridPass pass = gridPass(settings, buffers, view, time, counters)
//   renderGridFrame(pass, cascade, brute)         one whole frame of shades
//   presentGrid(buffers, pitch, palette, overlay, pixels, width, height)
//
// and the steps a frame is made of, for tests and tools:
//   evaluateLevel(pass, columnLimit, rowLimit, step, brute)
//     = marchLevel(...) then shadeLevel(...) over the same region
//   refineEdges(pass, step, threshold)
//   buildPalette / buildGreyPalette, applyPalette, applyOverlay
//
// Buffers are row-major with a row pitch of the width; the lattice of step s is the set of
// pixels whose row and column are both multiples of s. The ray through column c, row r
// is fixed: u = (c - 320)/240, v = (240 - r)/240, whatever the buffer's size.
//
// What the passes support, and nothing else (they read the mask eight bytes at a time):
//   - width and height are positive multiples of 8;
//   - a level's step is 1, 2, 4 or 8, and refineEdges' 2, 4 or 8;
//   - a level's region starts at column 0 and row 0 and ends at columnLimit <= width and
//     rowLimit <= height, which need not be multiples of the step;
//   - the host is little-endian (checked when grid.cpp compiles).

#include <cstdint>
#include <memory>

#include "pixel_march.h"
#include "scene.h"

// What the programs vary; none of it is tested inside the per-pixel loops.
enum class GridCounting {
    none,            // no counters at all: safe on worker threads
    marches,         // fieldEvalCount and marchCount
    marchesByLevel,  // those and levelMarchCount
};

struct GridSettings {
    int width = 640;   // buffer columns and row pitch, a multiple of 8
    int height = 480;  // buffer rows, a multiple of 8
    // A coarser lattice's pixel is never marched again at a finer level.
    bool skipCoarserLattice = true;
    // Block interpolation divides by the step (truncating towards zero) instead of an
    // arithmetic shift (rounding towards minus infinity).
    bool interpolateByDivision = false;
    GridCounting counting = GridCounting::marchesByLevel;
    // The scalar path is the reference the vector path is tested against.
    MarchPath march = MarchPath::vector;
};

// The cascade of one frame: levels 8, 4 and 2 over the whole buffer, level 1 over the
// visible image, with a threshold for each refinement.
struct GridCascade {
    int thresholds[3] = {25, 65, 120};  // after steps 8, 4 and 2
    int visibleWidth = 640;
    int visibleHeight = 480;
    bool clearShades = true;  // false: pixels no level writes keep the last frame's shade
    bool bruteFlag = true;    // false: brute force selects every pixel through the mask alone
};

struct GridBuffers {
    std::unique_ptr<std::uint8_t[]> refineMask;      // non-zero: selected for the next level
    std::unique_ptr<std::int32_t[]> shadeBuffer;     // 0..255
    std::unique_ptr<float[]> depthBuffer;            // distance along the ray, missDistance, or a block's fill
    std::unique_ptr<std::uint32_t[]> overlayBuffer;  // colour of the step that marched the pixel, 0 if none
    std::unique_ptr<std::int32_t[]> marchList;       // scratch: the pixels one level selected
    std::unique_ptr<std::uint8_t[]> edgeRows;        // scratch: the refinement's rows of edge flags
};

struct GridCounters {
    int marchCount = 0;               // rays marched this frame
    int levelMarchCount[9] = {};      // indexed by step; entries 1, 2, 4 and 8 change
};

// Everything one level reads and writes: the buffers, the camera and the time of a frame.
struct GridPass {
    GridSettings settings;
    std::uint8_t* refineMask;
    std::int32_t* shadeBuffer;
    float* depthBuffer;
    std::uint32_t* overlayBuffer;
    std::int32_t* marchList;
    std::uint8_t* edgeRows;
    CameraView view;
    double time;             // the field's animation time for every march
    GridCounters* counters;  // null exactly when settings.counting is none
};

// Overlay colour of each level.
inline constexpr std::uint32_t overlayStep8 = 0x0000FF;
inline constexpr std::uint32_t overlayStep4 = 0x9955FF;
inline constexpr std::uint32_t overlayStep2 = 0xFF77FF;
inline constexpr std::uint32_t overlayStep1 = 0xFFFFFF;

// width*height entries each: mask 0, shades 0, depths missDistance, overlay 0, and the
// scratch list.
// False when memory ran out (nothing is then kept).
bool allocateGridBuffers(GridBuffers& buffers, int width, int height);

GridPass gridPass(const GridSettings& settings, GridBuffers& buffers, const CameraView& view, double time,
                  GridCounters* counters);

// Resets (counters, overlay, and shades if the cascade clears them), then either brute
// force (every mask byte set, one level at step 1 over the whole buffer) or the cascade.
void renderGridFrame(const GridPass& pass, const GridCascade& cascade, bool brute);

// One level of step s over columns 0.. < columnLimit and rows 0.. < rowLimit: marches the
// selected lattice pixels (all of them with the brute flag), then shades them, fills their
// blocks' depth and interpolates the block above-left of each.
void evaluateLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool brute);

// The two passes of evaluateLevel. marchLevel writes depths, overlay colours and the
// counters of the selected pixels, and the scratch list; shadeLevel reads the mask and
// the depths and writes shades and the depth fill of each selected pixel's block.
void marchLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool brute);
void shadeLevel(const GridPass& pass, int columnLimit, int rowLimit, int step);

// Marks the step-s lattice pixels whose shade differs from a neighbour by more than
// threshold, with some neighbours, and spreads the marks to the rest of the s/2 lattice.
void refineEdges(const GridPass& pass, int step, int threshold);

// The colour palette: black through red and orange to pale yellow.
void buildPalette(std::uint32_t palette[256]);
// Grey g at index g.
void buildGreyPalette(std::uint32_t palette[256]);

// pixels[r*width + c] = palette[shade[r*pitch + c] & 0xFF] for the width*height visible pixels.
void applyPalette(const std::int32_t* shadeBuffer, int pitch, const std::uint32_t palette[256], std::uint32_t* pixels,
                  int width, int height);
// Marched pixels (overlay not 0) take their level's colour.
void applyOverlay(const std::uint32_t* overlayBuffer, int pitch, std::uint32_t* pixels, int width, int height);

// applyPalette, then applyOverlay when the overlay is shown.
void presentGrid(const GridBuffers& buffers, int pitch, const std::uint32_t palette[256], bool overlay,
                 std::uint32_t* pixels, int width, int height);

// Everything a single-threaded program renders with.
struct GridRenderer {
    GridSettings settings;
    GridCascade cascade;
    GridBuffers buffers;
    GridCounters counters;
    std::uint32_t palette[256] = {};
};

// Takes the settings and allocates the buffers for them; false when memory ran out.
bool initGridRenderer(GridRenderer& renderer, const GridSettings& settings, const GridCascade& cascade);

// One frame at `time` seen from `view`, written to the visible pixels (cascade.visibleWidth
// wide) through the palette, with the level colours on top when overlay is set.
void renderGridPicture(GridRenderer& renderer, const CameraView& view, double time, bool brute, bool overlay,
                       std::uint32_t* pixels);
