#include "error_map.h"

#include <algorithm>
#include <cmath>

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
    return colour;
}

double scalePosition(double error) { return std::log(error) / std::log(255.0); }

// 3 columns by 5 rows per character, the top row in the highest bits, each row's left
// column in its highest bit.
struct Glyph {
    char c;
    std::uint16_t rows;
};

constexpr std::uint16_t glyph(int r0, int r1, int r2, int r3, int r4) {
    return static_cast<std::uint16_t>(r0 << 12 | r1 << 9 | r2 << 6 | r3 << 3 | r4);
}

constexpr Glyph font[] = {
    {'0', glyph(07, 05, 05, 05, 07)}, {'1', glyph(02, 06, 02, 02, 07)}, {'2', glyph(07, 01, 07, 04, 07)},
    {'3', glyph(07, 01, 07, 01, 07)}, {'4', glyph(05, 05, 07, 01, 01)}, {'5', glyph(07, 04, 07, 01, 07)},
    {'6', glyph(07, 04, 07, 05, 07)}, {'7', glyph(07, 01, 01, 01, 01)}, {'8', glyph(07, 05, 07, 05, 07)},
    {'9', glyph(07, 05, 07, 01, 07)}, {'A', glyph(02, 05, 07, 05, 05)}, {'B', glyph(06, 05, 06, 05, 06)},
    {'C', glyph(03, 04, 04, 04, 03)}, {'D', glyph(06, 05, 05, 05, 06)}, {'E', glyph(07, 04, 06, 04, 07)},
    {'F', glyph(07, 04, 06, 04, 04)}, {'G', glyph(03, 04, 05, 05, 03)}, {'H', glyph(05, 05, 07, 05, 05)},
    {'I', glyph(07, 02, 02, 02, 07)}, {'J', glyph(01, 01, 01, 05, 02)}, {'K', glyph(05, 05, 06, 05, 05)},
    {'L', glyph(04, 04, 04, 04, 07)}, {'M', glyph(05, 07, 07, 05, 05)}, {'N', glyph(06, 05, 05, 05, 05)},
    {'O', glyph(02, 05, 05, 05, 02)}, {'P', glyph(06, 05, 06, 04, 04)}, {'Q', glyph(02, 05, 05, 06, 03)},
    {'R', glyph(06, 05, 06, 05, 05)}, {'S', glyph(03, 04, 02, 01, 06)}, {'T', glyph(07, 02, 02, 02, 02)},
    {'U', glyph(05, 05, 05, 05, 07)}, {'V', glyph(05, 05, 05, 05, 02)}, {'W', glyph(05, 05, 07, 07, 05)},
    {'X', glyph(05, 05, 02, 05, 05)}, {'Y', glyph(05, 05, 02, 02, 02)}, {'Z', glyph(07, 01, 02, 04, 07)},
    {'(', glyph(01, 02, 02, 02, 01)}, {')', glyph(04, 02, 02, 02, 04)}, {',', glyph(00, 00, 00, 02, 04)},
    {';', glyph(00, 02, 00, 02, 04)}, {':', glyph(00, 02, 00, 02, 00)}, {'-', glyph(00, 00, 07, 00, 00)},
    {'|', glyph(02, 02, 02, 02, 02)}, {'.', glyph(00, 00, 00, 00, 02)}, {'=', glyph(00, 07, 00, 07, 00)},
    {'/', glyph(01, 01, 02, 04, 04)},
};

std::uint16_t glyphRows(char c) {
    for (const Glyph& g : font)
        if (g.c == c) return g.rows;
    return 0;
}

void fillRect(ErrorMap& map, int x0, int y0, int x1, int y1, std::uint32_t colour) {
    for (int y = std::max(y0, 0); y < std::min(y1, map.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, map.width); ++x)
            map.pixels[static_cast<std::size_t>(y) * map.width + x] = colour;
}

constexpr std::uint32_t textColour = 0xE0E0E0;
constexpr int fontScale = 2;

// The strip below the picture, from row `top`: a swatch for no error, the colour bar from 1
// to 255 with its numbers under it, and a caption.
void drawLegend(ErrorMap& map, int top) {
    const int barTop = top + 6;
    const int barBottom = barTop + 12;
    const int labelTop = barBottom + 5;
    const int captionTop = labelTop + 5 * fontScale + 6;

    const int swatchLeft = 8, swatchRight = 28;
    fillRect(map, swatchLeft, barTop, swatchRight, barBottom, exactColour(160));
    drawText(map, (swatchLeft + swatchRight - textWidth("0", fontScale)) / 2, labelTop, "0", textColour, fontScale);

    const int barLeft = 48;
    const int barRight = map.width - 16;
    for (int x = barLeft; x < barRight; ++x)
        fillRect(map, x, barTop, x + 1, barBottom,
                 scaleColour(static_cast<double>(x - barLeft) / static_cast<double>(barRight - 1 - barLeft)));
    for (int error : {1, 2, 4, 8, 16, 32, 64, 128, 255}) {
        const int x = barLeft + static_cast<int>(std::lround(scalePosition(error) * (barRight - 1 - barLeft)));
        fillRect(map, x, barBottom, x + 1, barBottom + 3, textColour);
        const std::string label = std::to_string(error);
        const int width = textWidth(label, fontScale);
        drawText(map, std::clamp(x - width / 2, barLeft - 4, barRight - width), labelTop, label, textColour, fontScale);
    }
    drawText(map, swatchLeft, captionTop, "ERROR IN SHADES, CASCADE AGAINST BRUTE FORCE (LOG SCALE); 0: EXACT",
             textColour, fontScale);
}

}  // namespace

std::uint32_t errorColour(int error) { return scaleColour(scalePosition(std::clamp(error, 1, 255))); }

std::uint32_t exactColour(int shade) {
    const auto g = static_cast<std::uint32_t>(std::clamp(shade, 0, 255) * 3 / 10);
    return g * 0x010101u;
}

int textWidth(const std::string& text, int scale) {
    return text.empty() ? 0 : static_cast<int>(text.size()) * 4 * scale - scale;
}

void drawText(ErrorMap& map, int x, int y, const std::string& text, std::uint32_t colour, int scale) {
    for (char c : text) {
        const std::uint16_t rows = glyphRows(c);
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 3; ++column)
                if (rows >> (3 * (4 - row) + (2 - column)) & 1)
                    fillRect(map, x + column * scale, y + row * scale, x + (column + 1) * scale,
                             y + (row + 1) * scale, colour);
        x += 4 * scale;
    }
}

ErrorMap errorMap(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height) {
    ErrorMap map;
    map.width = std::max(width, errorMapMinimumWidth);
    map.height = height + errorMapLegendHeight;
    map.pixels.assign(static_cast<std::size_t>(map.width) * map.height, 0u);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * width + c;
            const int error = std::abs(static_cast<int>(shades[i]) - static_cast<int>(reference[i]));
            map.pixels[static_cast<std::size_t>(r) * map.width + c] =
                error == 0 ? exactColour(reference[i]) : errorColour(error);
        }
    drawLegend(map, height);
    return map;
}
