#include "shade_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

void addShadeErrors(ShadeErrorSums& sums, const std::uint8_t* shades, const std::uint8_t* reference,
                    std::size_t count) {
    // A frame's sum of squares overflows 32 bits (640x480 pixels off by 255 would), a block of
    // 4096 pixels' does not: the inner loop stays in ints, which the compiler vectorises.
    long long absoluteSum = 0, squareSum = 0;
    long long over[3] = {};
    int largest = sums.largest;
    constexpr std::size_t block = 4096;
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t end = std::min(count, start + block);
        int blockAbsolute = 0, blockSquare = 0, blockLargest = 0;
        int blockOver[3] = {};
        for (std::size_t i = start; i < end; ++i) {
            const int d = std::abs(static_cast<int>(shades[i]) - static_cast<int>(reference[i]));
            blockAbsolute += d;
            blockSquare += d * d;
            blockLargest = std::max(blockLargest, d);
            blockOver[0] += d > shadeErrorLimits[0];
            blockOver[1] += d > shadeErrorLimits[1];
            blockOver[2] += d > shadeErrorLimits[2];
        }
        absoluteSum += blockAbsolute;
        squareSum += blockSquare;
        largest = std::max(largest, blockLargest);
        for (int k = 0; k < 3; ++k) over[k] += blockOver[k];
    }
    sums.pixels += static_cast<long long>(count);
    sums.absoluteSum += absoluteSum;
    sums.squareSum += squareSum;
    sums.largest = largest;
    for (int k = 0; k < 3; ++k) sums.over[k] += over[k];
}

void addShadeErrors(ShadeErrorSums& sums, const ShadeErrorSums& more) {
    sums.pixels += more.pixels;
    sums.absoluteSum += more.absoluteSum;
    sums.squareSum += more.squareSum;
    sums.largest = std::max(sums.largest, more.largest);
    for (int k = 0; k < 3; ++k) sums.over[k] += more.over[k];
}

ShadeError shadeError(const ShadeErrorSums& sums) {
    ShadeError error;
    error.psnr = std::numeric_limits<double>::infinity();
    if (sums.pixels == 0) return error;
    const auto pixels = static_cast<double>(sums.pixels);
    error.meanAbsolute = static_cast<double>(sums.absoluteSum) / pixels;
    error.largest = sums.largest;
    const double meanSquare = static_cast<double>(sums.squareSum) / pixels;
    error.rms = std::sqrt(meanSquare);
    if (sums.squareSum > 0) error.psnr = 10.0 * std::log10(255.0 * 255.0 / meanSquare);
    for (int k = 0; k < 3; ++k) error.shareOver[k] = static_cast<double>(sums.over[k]) / pixels;
    return error;
}

std::string psnrText(double psnr) {
    if (std::isinf(psnr)) return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}
