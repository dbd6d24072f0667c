/*
 * Colours each pixel of a picture by how far its shade lies from a reference shade, and draws a
 * legend below. Equal shades give a dimmed grey of the reference; a difference of 1 to 255 goes
 * through a logarithm to a position on a colour scale. errorMapFor sizes and allocates the map and
 * drawErrorMap fills it, so one map can be redrawn for further frames of the same size; errorMap
 * does both. The legend takes its colours from the same functions as the picture, so the two
 * agree.
 */
#include "error_map.h"

#include <algorithm>
#include <cmath>

#include "pixel_text.h"

namespace {

// Control points of the colour scale, from the smallest error to the largest, evenly
// spaced; between them the channels are interpolated linearly. The darkest still stands
// apart from the dimmed picture by its hue.
constexpr std::uint32_t scaleColours[] = {0x3B0F70, 0x8C2981, 0xDE4968, 0xFE9F6D, 0xFCFDBF};
constexpr int scalePoints = static_cast<int>(std::size(scaleColours));

std::uint32_t channel(std::uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

// Position 0..1 on the scale.
std::uint32_t scaleColour(double t) {
    t = std::clamp(t, 0.0, 1.0) * (scalePoints - 1);
    // Holding k to the last point but one keeps k + 1 inside the array: position 1 becomes t = 4,
    // so k is 3 and f is 1, which gives the last colour exactly.
    const int k = std::min(static_cast<int>(t), scalePoints - 2);
    const double f = t - k;
    std::uint32_t colour = 0;
    for (int shift : {16, 8, 0}) {
        const double a = channel(scaleColours[k], shift);
        const double b = channel(scaleColours[k + 1], shift);
        colour |= static_cast<std::uint32_t>(std::lround(a + (b - a) * f)) << shift;
    }
    return colour;
}

// Logarithm to base 255: 1 lands at 0, 16 at about 0.5 and 255 at 1. The error must be at least 1,
// since 0 has no finite logarithm; errorColour clamps before it calls this.
double scalePosition(double error) { return std::log(error) / std::log(255.0); }

PixelCanvas canvasOf(ErrorMap& map) { return {map.pixels.data(), map.width, map.height}; }

void fillRect(ErrorMap& map, int x0, int y0, int x1, int y1, std::uint32_t colour) {
    fillRect(canvasOf(map), x0, y0, x1, y1, colour);
}

constexpr std::uint32_t textColour = 0xE0E0E0;
constexpr int fontScale = 2;

// The strip below the picture, from row `top`, drawn without allocating (the labels are
// short enough for a string's own room): a swatch for no error, the colour bar from 1
// to 255 with its numbers under it, and a caption.
void drawLegend(ErrorMap& map, int top) {
    const int barTop = top + 6;
    const int barBottom = barTop + 12;
    const int labelTop = barBottom + 5;
    const int captionTop = labelTop + 5 * fontScale + 6;

    const int swatchLeft = 8, swatchRight = 28;
    fillRect(map, swatchLeft, barTop, swatchRight, barBottom, exactColour(160));
    const PixelCanvas canvas = canvasOf(map);
    drawPixelText(canvas, (swatchLeft + swatchRight - pixelTextWidth("0", fontScale)) / 2, labelTop, "0", textColour,
                  fontScale);

    const int barLeft = 48;
    const int barRight = map.width - 16;
    // barRight is exclusive, so dividing by barRight - 1 - barLeft puts position 1 on the last
    // column drawn. The ticks use the same span and so stand under their own colours.
    for (int x = barLeft; x < barRight; ++x)
        fillRect(map, x, barTop, x + 1, barBottom,
                 scaleColour(static_cast<double>(x - barLeft) / static_cast<double>(barRight - 1 - barLeft)));
    for (int error : {1, 2, 4, 8, 16, 32, 64, 128, 255}) {
        const int x = barLeft + static_cast<int>(std::lround(scalePosition(error) * (barRight - 1 - barLeft)));
        fillRect(map, x, barBottom, x + 1, barBottom + 3, textColour);
        const std::string label = std::to_string(error);
        const int width = pixelTextWidth(label, fontScale);
        drawPixelText(canvas, std::clamp(x - width / 2, barLeft - 4, barRight - width), labelTop, label, textColour,
                      fontScale);
    }
    drawPixelText(canvas, swatchLeft, captionTop, "ERROR IN SHADES, CASCADE AGAINST BRUTE FORCE (LOG SCALE); 0: EXACT",
                  textColour, fontScale);
}

}  // namespace

std::uint32_t errorColour(int error) { return scaleColour(scalePosition(std::clamp(error, 1, 255))); }

// Three tenths of the shade, copied into all three channels: 255 gives 76, the grey 0x4C4C4C.
std::uint32_t exactColour(int shade) {
    const auto g = static_cast<std::uint32_t>(std::clamp(shade, 0, 255) * 3 / 10);
    return g * 0x010101u;
}

int textWidth(const std::string& text, int scale) { return pixelTextWidth(text, scale); }

void drawText(ErrorMap& map, int x, int y, const std::string& text, std::uint32_t colour, int scale) {
    drawPixelText(canvasOf(map), x, y, text, colour, scale);
}

ErrorMap errorMapFor(int width, int height) {
    ErrorMap map;
    map.pictureWidth = width;
    map.pictureHeight = height;
    // A narrow picture still gets a map wide enough for the legend; the columns to its right stay
    // black.
    map.width = std::max(width, errorMapMinimumWidth);
    map.height = height + errorMapLegendHeight;
    map.pixels.assign(static_cast<std::size_t>(map.width) * map.height, 0u);
    return map;
}

void drawErrorMap(ErrorMap& map, const std::uint8_t* shades, const std::uint8_t* reference) {
    const int width = map.pictureWidth, height = map.pictureHeight;
    std::fill(map.pixels.begin(), map.pixels.end(), 0u);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * width + c;
            const int error = std::abs(static_cast<int>(shades[i]) - static_cast<int>(reference[i]));
            // The map's rows are map.width apart, the shades' only pictureWidth, so the two need
            // separate indices.
            map.pixels[static_cast<std::size_t>(r) * map.width + c] =
                error == 0 ? exactColour(reference[i]) : errorColour(error);
        }
    drawLegend(map, height);
}

ErrorMap errorMap(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height) {
    ErrorMap map = errorMapFor(width, height);
    drawErrorMap(map, shades, reference);
    return map;
}
