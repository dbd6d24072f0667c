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

inline constexpr std::uint32_t screenBlack = screenColour(0);

// The grey of level g (0..255) as the screen's pixels hold it: red and blue being equal, the
// byte order changes only the alpha, which black holds.
constexpr std::uint32_t screenGrey(std::uint32_t g) { return screenBlack | g * 0x010101u; }
