/*
 * Draws text and flat rectangles straight into a canvas of 32-bit pixels, using a small built-in
 * bitmap font. Text drawing looks up each character's bits and paints every set bit as a scaled
 * square through the rectangle fill, so clipping at the canvas edges happens there alone. Rows are
 * addressed as exactly canvas.width pixels apart. Nothing is kept between calls.
 */
#include "pixel_text.h"

#include <algorithm>
#include <cstddef>

#include "pixel_colour.h"

namespace {

// 3 columns by 5 rows per character, the top row in the highest bits, each row's left
// column in its highest bit.
struct Glyph {
    char c;
    std::uint16_t rows;
};

// Each argument is one row as an octal digit, its three bits being the columns; a value above 7
// would spill into the row above. '1' packs 2, 6, 2, 2, 7 into 0x2C97.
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
    {'/', glyph(01, 01, 02, 04, 04)}, {'%', glyph(05, 01, 02, 04, 05)}, {'>', glyph(04, 02, 01, 02, 04)},
};

std::uint16_t glyphBits(char c) {
    for (const Glyph& g : font)
        if (g.c == c) return g.rows;
    // Characters outside the table, such as the space and lower-case letters, have no bits set:
    // they draw nothing but still take up a full advance.
    return 0;
}

}  // namespace

// x1 and y1 are exclusive. Clamping both ends lets a rectangle hang over any edge, and an empty or
// reversed one paints nothing.
void fillRect(PixelCanvas canvas, int x0, int y0, int x1, int y1, std::uint32_t colour) {
    for (int y = std::max(y0, 0); y < std::min(y1, canvas.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, canvas.width); ++x)
            canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x] = colour;
}

void dimRect(PixelCanvas canvas, int x0, int y0, int x1, int y1) {
    for (int y = std::max(y0, 0); y < std::min(y1, canvas.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, canvas.width); ++x) {
            std::uint32_t& p = canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x];
            // Quarters each colour channel in one shift; the mask drops the two bits that each
            // channel pushes into its neighbour. 0xFF8040 gives 0x3F2010 before screenBlack is
            // or-ed in.
            p = screenBlack | ((p >> 2) & 0x3F3F3Fu);
        }
}

int pixelTextWidth(std::string_view text, int scale) {
    // The last character needs no spacing after it, so one scaled column comes off; empty text is
    // answered apart because the formula would give -scale.
    return text.empty() ? 0 : static_cast<int>(text.size()) * glyphAdvance * scale - scale;
}

void drawPixelText(PixelCanvas canvas, int x, int y, std::string_view text, std::uint32_t colour, int scale) {
    for (char c : text) {
        const std::uint16_t bits = glyphBits(c);
        // Row 0, column 0 reads bit 14 and the bottom right reads bit 0, matching the packing
        // order.
        for (int row = 0; row < glyphRows; ++row)
            for (int column = 0; column < glyphColumns; ++column)
                if (bits >> (glyphColumns * (glyphRows - 1 - row) + (glyphColumns - 1 - column)) & 1)
                    fillRect(canvas, x + column * scale, y + row * scale, x + (column + 1) * scale,
                             y + (row + 1) * scale, colour);
        x += glyphAdvance * scale;
    }
}
