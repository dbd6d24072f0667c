#include "error_map.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "pixel_colour.h"
#include "pixel_text.h"
#include "shade_error.h"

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
    const int k = std::min(static_cast<int>(t), scalePoints - 2);
    const double f = t - k;
    std::uint32_t colour = 0;
    for (int shift : {16, 8, 0}) {
        const double a = channel(scaleColours[k], shift);
        const double b = channel(scaleColours[k + 1], shift);
        colour |= static_cast<std::uint32_t>(std::lround(a + (b - a) * f)) << shift;
    }
    return screenColour(colour);
}

double scalePosition(double error) { return std::log(error) / std::log(255.0); }

PixelCanvas canvasOf(ErrorMap& map) { return {map.pixels.data(), map.width, map.height}; }

void fillRect(ErrorMap& map, int x0, int y0, int x1, int y1, std::uint32_t colour) {
    fillRect(canvasOf(map), x0, y0, x1, y1, colour);
}

constexpr std::uint32_t textColour = screenColour(0xE0E0E0);
constexpr int fontScale = 2;

// What the legend says of a kind of map: the numbers under the bar's ticks, at errors of
// 1, 2, 4 .. 128 and 255 shades, and the caption.
struct LegendText {
    const char* ticks[9];
    const char* caption;
};

constexpr int legendTicks[9] = {1, 2, 4, 8, 16, 32, 64, 128, 255};
constexpr LegendText shadeLegend = {{"1", "2", "4", "8", "16", "32", "64", "128", "255"},
                                    "ERROR IN SHADES, CASCADE AGAINST BRUTE FORCE (LOG SCALE); 0: EXACT"};
// 1 - SSIM on the same scale: an error of k shades is 1 - SSIM of k/255.
constexpr LegendText ssimLegend = {{".004", ".008", ".016", ".031", ".063", ".13", ".25", ".5", "1"},
                                   "1 - LOCAL SSIM, CASCADE AGAINST BRUTE FORCE (LOG SCALE); 0: SAME"};

// The strip below the picture, from row `top`, drawn without allocating (the labels are
// short enough for a string's own room): a swatch for no error, the colour bar from 1
// to 255 with its numbers under it, and a caption.
void drawLegend(ErrorMap& map, int top, const LegendText& legend) {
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
    for (int x = barLeft; x < barRight; ++x)
        fillRect(map, x, barTop, x + 1, barBottom,
                 scaleColour(static_cast<double>(x - barLeft) / static_cast<double>(barRight - 1 - barLeft)));
    for (int tick = 0; tick < 9; ++tick) {
        const int x =
            barLeft + static_cast<int>(std::lround(scalePosition(legendTicks[tick]) * (barRight - 1 - barLeft)));
        fillRect(map, x, barBottom, x + 1, barBottom + 3, textColour);
        const std::string_view label = legend.ticks[tick];
        const int width = pixelTextWidth(label, fontScale);
        drawPixelText(canvas, std::clamp(x - width / 2, barLeft - 4, barRight - width), labelTop, label, textColour,
                      fontScale);
    }
    drawPixelText(canvas, swatchLeft, captionTop, legend.caption, textColour, fontScale);
}

// The picture's pixels, each in the colour of errorAt(i), its error in shades (0: exact),
// and the legend under them.
template <class ErrorAt>
void drawMap(ErrorMap& map, const std::uint8_t* reference, const LegendText& legend, const ErrorAt& errorAt) {
    const int width = map.pictureWidth, height = map.pictureHeight;
    std::fill(map.pixels.begin(), map.pixels.end(), screenBlack);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * width + c;
            const auto error = errorAt(i);
            map.pixels[static_cast<std::size_t>(r) * map.width + c] =
                error == 0 ? exactColour(reference[i])
                           : scaleColour(scalePosition(std::clamp<double>(error, 1.0, 255.0)));
        }
    drawLegend(map, height, legend);
}

}  // namespace

std::uint32_t errorColour(int error) { return scaleColour(scalePosition(std::clamp(error, 1, 255))); }

std::uint32_t exactColour(int shade) {
    const auto g = static_cast<std::uint32_t>(std::clamp(shade, 0, 255) * 3 / 10);
    return screenGrey(g);
}

int textWidth(const std::string& text, int scale) { return pixelTextWidth(text, scale); }

void drawText(ErrorMap& map, int x, int y, const std::string& text, std::uint32_t colour, int scale) {
    drawPixelText(canvasOf(map), x, y, text, colour, scale);
}

ErrorMap errorMapFor(int width, int height) {
    ErrorMap map;
    map.pictureWidth = width;
    map.pictureHeight = height;
    map.width = std::max(width, errorMapMinimumWidth);
    map.height = height + errorMapLegendHeight;
    map.pixels.assign(static_cast<std::size_t>(map.width) * map.height, screenBlack);
    return map;
}

void drawErrorMap(ErrorMap& map, const std::uint8_t* shades, const std::uint8_t* reference) {
    drawMap(map, reference, shadeLegend,
            [&](std::size_t i) { return std::abs(static_cast<int>(shades[i]) - static_cast<int>(reference[i])); });
}

void drawSsimErrorMap(ErrorMap& map, const double* localSsim, const std::uint8_t* reference) {
    // SSIM reaches 1 only where the window is the same in both pictures.
    drawMap(map, reference, ssimLegend, [&](std::size_t i) { return std::max(0.0, (1.0 - localSsim[i]) * 255.0); });
}

ErrorMap errorMap(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height,
                  ErrorMapKind kind) {
    ErrorMap map = errorMapFor(width, height);
    if (kind == ErrorMapKind::shade) {
        drawErrorMap(map, shades, reference);
        return map;
    }
    SsimRows rows;
    prepareSsim(rows, width);
    std::vector<double> localSsim(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    ssimMap(shades, reference, width, height, rows, localSsim.data());
    drawSsimErrorMap(map, localSsim.data(), reference);
    return map;
}
