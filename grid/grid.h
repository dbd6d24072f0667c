#pragma once
// The coarse-to-fine grid renderer: march every 8th pixel, shade and interpolate the
// blocks between, then march at spacing 4, 2 and 1 only where the shading changes sharply.
//
//   GridRenderer renderer;                         the renderer of a program that shows what it renders
//   initGridRenderer(renderer, settings, cascade, threads)   buffers, once, at start; then its palette
//   GridCounters counts = renderGridPicture(renderer, view, time, brute, overlay, pixels)
//   mirrorFrameGlobals(time, counts)              a program's frameTime and fieldEvalCount
//
// or, where the frame and its picture happen on different threads:
//   allocateGridBuffers(buffers, width, height, bands)   once, at start
//   GridPass pass = gridPass(settings, buffers, view, time, counters, threads)
//   renderGridFrame(pass, cascade, brute)         one whole frame of shades
//   presentGrid(buffers, pitch, palette, overlay, pixels, width, height, threads)
// (renderGridFrame(pass, cascade, brute, &picture) does both, when one thread does both)
//
// and the steps a frame is made of, for tests and tools:
//   evaluateLevel(pass, columnLimit, rowLimit, step, brute)
//     = marchLevel(...) then shadeLevel(...) over the same region
//   refineEdges(pass, step, threshold)
//   buildPalette / buildGreyPalette, applyPalette, applyOverlay
//
// Buffers are row-major with a row pitch of the width; the lattice of step s is the set of
// pixels whose row and column are both multiples of s. The rays are those of the visible
// picture (pictureRays): at 640x480, u = (c - 320)/240 and v = (240 - r)/240 for column c
// and row r, whatever the buffer's size.
//
// Every step is split into bands of rows (the buffers' bands) and run on the pass's
// threads; the bands' borders are handled exactly (the band-border rules of grid_bands.h),
// so pixels, depths, shades, overlay and counts are the same for any number of threads and
// bands. tests/reference_cascade.cpp is the same cascade one pixel at a time. The passes run on the best
// instruction set of the CPU (Highway's dispatch), with the same results on every one.
//
// What the passes support, and nothing else (they read the mask in whole eight-byte words):
//   - width and height are positive multiples of 8;
//   - a level's step is 1, 2, 4 or 8, and refineEdges' 2, 4 or 8;
//   - a level's region starts at column 0 and row 0 and ends at columnLimit <= width and
//     rowLimit <= height, which need not be multiples of the step;
//   - the host is little-endian (checked when grid.cpp compiles).

#include <cstdint>
#include <memory>

#include "bands.h"
#include "picture.h"
#include "pixel_colour.h"
#include "pixel_march.h"
#include "scene.h"

// What the programs vary; none of it is tested inside the per-pixel loops.
enum class GridCounting {
    none,            // no counters at all: safe on worker threads
    marches,         // marchCount and fieldTests
    marchesByLevel,  // those and levelMarchCount
};

// The rows of the documented picture, at which the shading gains and the march's precision
// are given; other visible heights scale both (pitchScaledGain, pitchScaledSmallestStep).
inline constexpr int gridReferenceRows = 480;

struct GridSettings {
    int width = 640;   // buffer columns and row pitch, a multiple of 8
    int height = 480;  // buffer rows, a multiple of 8
    // The picture shown, from the top-left of the buffers: its rays, the pixel pitch its
    // shading is scaled to, and the region of level 1.
    int visibleWidth = 640;
    int visibleHeight = 480;
    // A coarser lattice's pixel is never marched again at a finer level.
    bool skipCoarserLattice = true;
    // Block interpolation divides by the step (truncating towards zero) instead of an
    // arithmetic shift (rounding towards minus infinity).
    bool interpolateByDivision = false;
    GridCounting counting = GridCounting::marchesByLevel;
    // The scalar path is the reference the vector path is tested against.
    MarchPath march = MarchPath::vector;
};

// The settings `base` with buffers for a picture of `picture` plus `margin` columns and rows
// on the right and below it, which levels 8, 4 and 2 cover too.
GridSettings gridSettingsFor(const GridSettings& base, PictureSize picture, int margin = 0);

// The cascade of one frame: levels 8, 4 and 2 over the whole buffer, level 1 over the
// visible image, with a threshold for each refinement.
struct GridCascade {
    int thresholds[3] = {25, 65, 120};  // after steps 8, 4 and 2
    bool clearShades = true;  // false: pixels no level writes keep the last frame's shade
    bool bruteIgnoresMask = true;  // false: brute force selects every pixel through the mask alone
};

// A renderer's own: frames on different renderers count at the same time without meeting.
struct GridCounters {
    int marchCount = 0;               // rays marched this frame
    int levelMarchCount[9] = {};      // indexed by step; entries 1, 2, 4 and 8 change
    long long fieldTests = 0;         // field evaluations of those rays
};

// The levels of a frame: steps 8, 4, 2 and 1.
inline constexpr int gridLevels = 4;
// The most stages a frame goes through: the reset with step 8's marches, three for each
// level but the last, two for it (a brute-force frame has fewer).
inline constexpr int gridMostStages = 11;

// What one band's march counted, summed into the frame's counters once every band is done.
struct GridBandCounts {
    int marched = 0;
    int fieldTests = 0;
};

// Where the next frame's cascade on threads cuts its bands, so that each band costs about
// as much as the others did in the frame before.
struct BandCut {
    int bandCount = 0;                // the bands the borders are for; 0 before the first frame
    std::unique_ptr<int[]> borders;   // bandCount + 1 rows, room for the buffers' bands + 1
};

struct GridBuffers {
    std::unique_ptr<std::uint8_t[]> refineMask;      // non-zero: selected for the next level
    std::unique_ptr<std::int32_t[]> shadeBuffer;     // 0..255
    std::unique_ptr<float[]> depthBuffer;            // distance along the ray, missDistance, or a block's fill
    std::unique_ptr<std::uint32_t[]> overlayBuffer;  // colour of the step that marched the pixel, 0 if none
    // Scratch of each band: the pixels one level selected (band k's from entry
    // bandBegin(k) * width on), the refinement's rows of edge flags, and its counts of each
    // of a frame's levels (level l's at l * bands.count + k), summed once the frame is done.
    std::unique_ptr<std::int32_t[]> marchList;
    std::unique_ptr<std::uint8_t[]> edgeRows;
    // Step 8's lattice values packed, one per lattice column, which neighbouring bands read
    // in fewer cache lines than the buffers' rows (grid_bands.h): the depths of each band's
    // first lattice row (width / 8 a band), and the shades of every lattice row.
    std::unique_ptr<float[]> latticeDepths;
    std::unique_ptr<std::int32_t[]> latticeShades;
    std::unique_ptr<GridBandCounts[]> bandCounts;
    // A frame on threads: how long each band took, and the next frame's cut from it.
    std::unique_ptr<float[]> bandCost;
    BandCut nextCut;
    RowBands bands;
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
    float* latticeDepths;
    std::int32_t* latticeShades;
    GridBandCounts* bandCounts;
    float* bandCost;
    BandCut* nextCut;
    RowBands bands;
    CameraView view;
    double time;                  // the field's animation time for every march
    GridCounters* counters;       // null exactly when settings.counting is none
    const FrameThreads* threads;  // null: every band on the caller's thread
};

// Overlay colour of each level.
inline constexpr std::uint32_t overlayStep8 = screenColour(0x0000FF);
inline constexpr std::uint32_t overlayStep4 = screenColour(0x9955FF);
inline constexpr std::uint32_t overlayStep2 = screenColour(0xFF77FF);
inline constexpr std::uint32_t overlayStep1 = screenColour(0xFFFFFF);

// width*height entries each: mask 0, shades 0, depths missDistance, overlay 0, and the
// scratch of `bands` bands (splitRows(height, threads) for a frame on threads), every page
// touched, so that no frame pays for the first touch.
// False when memory ran out (nothing is then kept).
bool allocateGridBuffers(GridBuffers& buffers, int width, int height, RowBands bands);
inline bool allocateGridBuffers(GridBuffers& buffers, int width, int height) {
    return allocateGridBuffers(buffers, width, height, splitRows(height, 1));
}

GridPass gridPass(const GridSettings& settings, GridBuffers& buffers, const CameraView& view, double time,
                  GridCounters* counters, const FrameThreads* threads = nullptr);

// Where a frame's picture goes when it is shown as soon as it is rendered.
struct GridPicture {
    const std::uint32_t* palette;  // 256 colours
    bool overlay;                  // the level colours on top
    std::uint32_t* pixels;         // visibleWidth*visibleHeight, as presentGrid writes them
};

// Resets (counters, overlay, and shades if the cascade clears them), then either brute
// force (every mask byte set, one level at step 1 over the whole buffer) or the cascade.
// Given a picture, writes it as presentGrid would, each band as soon as it is done; given
// one without the overlay, leaves the overlay buffer as it was (neither reset nor written).
void renderGridFrame(const GridPass& pass, const GridCascade& cascade, bool brute,
                     const GridPicture* picture = nullptr);

// One level of step s over columns 0.. < columnLimit and rows 0.. < rowLimit: marches the
// selected lattice pixels (all of them with the brute flag), then shades them, fills their
// blocks' depth and interpolates the block above-left of each.
void evaluateLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool brute);

// The two passes of evaluateLevel. marchLevel writes depths, overlay colours and the
// counters of the selected pixels, and the scratch list; shadeLevel reads the mask and
// the depths and writes shades and the depth fill of each selected pixel's block. With
// wholeLattice the caller promises every lattice pixel of the region is marked, and the
// shading, the same but faster, does not read the mask (a frame's first level does this).
void marchLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool brute);
void shadeLevel(const GridPass& pass, int columnLimit, int rowLimit, int step, bool wholeLattice = false);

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

// applyPalette, then applyOverlay when the overlay is shown, in bands of rows on threads.
void presentGrid(const GridBuffers& buffers, int pitch, const std::uint32_t palette[256], bool overlay,
                 std::uint32_t* pixels, int width, int height, const FrameThreads* threads = nullptr);

// Everything a program renders with that shows each frame as soon as it is rendered: its
// frames are split over `threads`, the picture written band by band as they finish.
struct GridRenderer {
    GridSettings settings;
    GridCascade cascade;
    GridBuffers buffers;
    GridCounters counters;
    std::uint32_t palette[256] = {};
    const FrameThreads* threads = nullptr;  // the program's; null: one thread
};

// Takes the settings and the threads and allocates the buffers and the bands for them;
// false when memory ran out.
bool initGridRenderer(GridRenderer& renderer, const GridSettings& settings, const GridCascade& cascade,
                      const FrameThreads* threads = nullptr);

// One frame at `time` seen from `view`, written to the visible pixels (settings.visibleWidth
// wide) through the palette, with the level colours on top when overlay is set. Returns the
// frame's counts (renderer.counters); touches no global, so renderers may render at once.
GridCounters renderGridPicture(GridRenderer& renderer, const CameraView& view, double time, bool brute, bool overlay,
                               std::uint32_t* pixels);

// For a program's loop, which prints from them: frameTime = time, fieldEvalCount = the
// frame's field tests, plain mirrors of what its renderer returned.
void mirrorFrameGlobals(double time, const GridCounters& counts);
