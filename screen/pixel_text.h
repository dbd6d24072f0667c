#pragma once
// The project's one way of writing text into a picture: a pixel font of 3x5 cells (digits,
// capitals and a few signs), each scaled to `scale` pixels a cell and set 4*scale apart.
// It draws into any buffer of the screen's pixels (colours as screenColour stores them) and
// allocates nothing, so a frame loop may call it.
//
//   PixelCanvas canvas{pixels, width, height};
//   drawPixelText(canvas, x, y, "FPS 60.0", 0xE0E0E0, 3)      top-left at (x, y), clipped
//   pixelTextWidth("FPS 60.0", 3)                             the width it takes
//   fillRect(canvas, x0, y0, x1, y1, colour)  dimRect(...)   backings and swatches

#include <cstdint>
#include <string_view>

struct PixelCanvas {
    std::uint32_t* pixels;  // width*height, row-major, top row first
    int width, height;
};

inline constexpr int glyphColumns = 3;
inline constexpr int glyphRows = 5;
inline constexpr int glyphAdvance = 4;  // cells from one character's left to the next's

// Characters outside the font (lower case among them) are left blank.
void drawPixelText(PixelCanvas canvas, int x, int y, std::string_view text, std::uint32_t colour, int scale);
int pixelTextWidth(std::string_view text, int scale);

// The pixels of columns x0..x1-1 and rows y0..y1-1 that lie in the canvas.
void fillRect(PixelCanvas canvas, int x0, int y0, int x1, int y1, std::uint32_t colour);
// The same pixels at a quarter of their brightness: light text reads over any shade.
void dimRect(PixelCanvas canvas, int x0, int y0, int x1, int y1);
