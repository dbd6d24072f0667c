#pragma once
// A picture of where a frame's shades differ from brute force's: the brute-force shades in
// dim grey, every pixel that differs in the colour of its error, and below them a legend
// strip that names the colour scale in pixels of its own. The error is the shade's, or
// (ErrorMapKind::ssim) the structure's: 1 - the local SSIM around the pixel, on the same
// scale as an error of 255 (1 - SSIM) shades.
//
//   ErrorMap map = errorMap(shades, reference, width, height[, ErrorMapKind::ssim])
//   writePng(path, map.pixels.data(), map.width, map.height, error)
//
// or, frame after frame without allocating: map = errorMapFor(width, height) once, then
// drawErrorMap(map, shades, reference) for each frame.
//
// The colour scale is logarithmic from 1 to 255 shades, the same for every frame, so two
// maps compare at a glance; its colours run from dark violet through red and orange to
// pale yellow, brighter as the error grows.

#include <cstdint>
#include <string>
#include <vector>

enum class ErrorMapKind { shade, ssim };

struct ErrorMap {
    int width = 0, height = 0;
    int pictureWidth = 0, pictureHeight = 0;  // of the shades it maps
    std::vector<std::uint32_t> pixels;  // as screenColour stores them, row-major, top row first
};

inline constexpr int errorMapLegendHeight = 56;
// The legend's numbers and caption need this width; a narrower picture is placed at the
// left of a map this wide.
inline constexpr int errorMapMinimumWidth = 560;

// The map of width*height shades (0..255) against the reference's: the picture on top,
// max(width, errorMapMinimumWidth) wide and errorMapLegendHeight rows more for the legend.
// The ssim kind needs width and height of at least 2 ssimRadius + 1 (see ssimMap).
ErrorMap errorMap(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height,
                  ErrorMapKind kind = ErrorMapKind::shade);

// A map's size and pixels for pictures of width*height, to draw into.
ErrorMap errorMapFor(int width, int height);
// Draws the map of the picture size errorMapFor was given into map, allocating nothing.
void drawErrorMap(ErrorMap& map, const std::uint8_t* shades, const std::uint8_t* reference);
// Draws the ssim kind's map from the local SSIM of each pixel (ssimMap's), likewise.
void drawSsimErrorMap(ErrorMap& map, const double* localSsim, const std::uint8_t* reference);

// The colour of an error of 1..255 shades.
std::uint32_t errorColour(int error);
// The colour of a pixel without error: its brute-force shade, dimmed.
std::uint32_t exactColour(int shade);

// Draws text in the pixel font of pixel_text.h (digits, capitals and a few signs, 3x5
// cells scaled by `scale`, 4*scale apart) with its top-left at (x, y); what falls outside
// is clipped.
void drawText(ErrorMap& map, int x, int y, const std::string& text, std::uint32_t colour, int scale);
// The width drawText takes for text.
int textWidth(const std::string& text, int scale);
