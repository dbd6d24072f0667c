#pragma once
// How a colour is stored in the screen's pixels. The programs make colours as 0x00RRGGBB
// and store screenColour(rgb): a window (SDL's ARGB8888) takes them as they are; the page's
// build (SURFACE_CANVAS_PIXELS) stores the canvas's RGBA bytes, the little-endian word
// 0xFFBBGGRR, so that the canvas takes the pixels as they are made, with no pass over them.

#include <cstdint>

// rgb (0x00RRGGBB) as the screen's pixels hold it.
constexpr std::uint32_t screenColour(std::uint32_t rgb) {
#ifdef SURFACE_CANVAS_PIXELS
    return 0xFF000000u | (rgb & 0xFFu) << 16 | (rgb & 0xFF00u) | (rgb >> 16 & 0xFFu);
#else
    return rgb;
#endif
}

// Black; also what a grey g*0x010101 is stored OR-ed with, red and blue being equal.
inline constexpr std::uint32_t screenBlack = screenColour(0);
