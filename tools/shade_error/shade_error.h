#pragma once
// How far a picture's shades lie from a reference's: the measures of a cascade frame
// against the brute-force frame of the same frame and camera.
//
//   ShadeErrorSums sums;  addShadeErrors(sums, shades, reference, count)   per frame, any number
//   ShadeError error = shadeError(sums)                                     over all of them
//
// Shades are 0..255; every measure is in shade units.

#include <cstddef>
#include <cstdint>
#include <string>

// The three limits the shares of pixels are counted beyond.
inline constexpr int shadeErrorLimits[3] = {0, 8, 32};

// Running sums over the pixels of one or more frames; exact, in whole numbers.
struct ShadeErrorSums {
    long long pixels = 0;
    long long absoluteSum = 0;  // of |shade - reference|
    long long squareSum = 0;    // of (shade - reference)^2
    int largest = 0;
    long long over[3] = {};  // pixels off by more than shadeErrorLimits[k]
};

// Adds `count` pixels, shades[i] against reference[i].
void addShadeErrors(ShadeErrorSums& sums, const std::uint8_t* shades, const std::uint8_t* reference,
                    std::size_t count);
// Adds another frame's sums.
void addShadeErrors(ShadeErrorSums& sums, const ShadeErrorSums& more);

struct ShadeError {
    double meanAbsolute = 0;
    int largest = 0;
    double rms = 0;  // root of the mean square
    // 10 log10(255^2 / mean square) in dB; +infinity when every pixel agrees.
    double psnr = 0;
    double shareOver[3] = {};  // of the pixels, 0..1, off by more than shadeErrorLimits[k]
};

// The measures of the sums; all zero, and psnr infinite, over no pixels.
ShadeError shadeError(const ShadeErrorSums& sums);

// The PSNR as printed and written: "inf" when infinite, else two decimals.
std::string psnrText(double psnr);
