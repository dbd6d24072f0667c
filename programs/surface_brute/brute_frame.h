#pragma once
// surface_brute's frame: every pixel of the picture (160x120 unless asked otherwise)
// marched, shaded grey.
//
//   BruteRenderer brute;  initBruteRenderer(brute, size, threads)    once, at start
//   renderBruteFrame(brute, view, time, pixels)                      by brute.march
//   renderBruteFrame(brute, view, time, pixels, &fieldTests)         and the field tests it made
//
// pixels is the window's size.width*size.height, as screenColour stores them; only the
// interior is written, so a one-pixel black frame stays as opened. A frame is split into
// bands of rows on the threads and is the same for any number of them.

#include <cstdint>
#include <memory>

#include "bands.h"
#include "picture.h"
#include "pixel_march.h"
#include "scene.h"

inline constexpr int bruteWidth = 160;
inline constexpr int bruteHeight = 120;
inline constexpr PictureSize brutePicture{bruteWidth, bruteHeight};
inline constexpr const char* bruteTitle = "quorbel implicit surface action";

struct BruteRenderer {
    PictureSize size = brutePicture;
    MarchPath march = MarchPath::vector;  // scalar: the reference marches
    std::unique_ptr<float[]> depthBuffer;  // size.width*size.height, every entry rewritten each frame
    // The marches go in pieces of whole rows, as small as a row: a ray depends on nothing
    // but its pixel. The shading reads the row below and goes in bands of 8 rows.
    RowBands marchPieces, bands;
    std::unique_ptr<int[]> pieceFieldTests;  // scratch: each piece's field tests
    const FrameThreads* threads = nullptr;  // the program's; null: one thread
};

// Takes the size (one pictureSizeSupported accepts) and the threads and allocates the
// buffers; false when memory ran out.
bool initBruteRenderer(BruteRenderer& brute, PictureSize size = brutePicture, const FrameThreads* threads = nullptr);

// Marches every pixel at animation time `time`, then shades the interior from each
// pixel's right and lower neighbours. When fieldTests is given it receives the frame's
// field tests, counted as the scalar marches count them.
void renderBruteFrame(BruteRenderer& brute, const CameraView& view, double time, std::uint32_t* pixels,
                      int* fieldTests = nullptr);
