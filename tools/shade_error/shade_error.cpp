/*
 * Measures how far 8-bit shades lie from reference shades, gathering raw sums over frames and
 * turning them into means and shares only at the end. Pixel errors, structural similarity and
 * frame-to-frame flicker are added separately to one ShadeErrorSums, each with its own count to
 * divide by, and sums gathered apart can be merged. For similarity, prepareSsim sizes the working
 * rows before meanSsim uses them, and addSsim takes the result. shadeError then reads the sums
 * without changing them.
 */
#include "shade_error.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// Both arrays must hold count values, pixel for pixel. Totals are built in locals and added to
// sums after the loop, so calls accumulate; a count of 0 leaves sums as they were.
void addShadeErrors(ShadeErrorSums& sums, const std::uint8_t* shades, const std::uint8_t* reference,
                    std::size_t count) {
    // A frame's sum of squares overflows 32 bits (640x480 pixels off by 255 would), a block of
    // 4096 pixels' does not: the inner loop stays in ints, which the compiler vectorises.
    long long absoluteSum = 0, squareSum = 0;
    long long over[3] = {};
    // Starts from the largest error so far, because the result is assigned back at the end, not
    // added.
    int largest = sums.largest;
    // At worst a block's squares come to 4096 * 255 * 255 = 266342400, well below the int limit of
    // 2147483647.
    constexpr std::size_t block = 4096;
    for (std::size_t start = 0; start < count; start += block) {
        // The last block may be short: 5000 pixels are taken as 0..4095 and 4096..4999.
        const std::size_t end = std::min(count, start + block);
        int blockAbsolute = 0, blockSquare = 0, blockLargest = 0;
        int blockOver[3] = {};
        for (std::size_t i = start; i < end; ++i) {
            const int d = std::abs(static_cast<int>(shades[i]) - static_cast<int>(reference[i]));
            blockAbsolute += d;
            blockSquare += d * d;
            blockLargest = std::max(blockLargest, d);
            // The comparison adds 0 or 1 without a branch. It is strict, so an error equal to a
            // limit is not over it.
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

// Merges raw sums rather than finished means, so each part weighs by its own pixels or frames. The
// largest error is the one field that takes a maximum instead of a sum.
void addShadeErrors(ShadeErrorSums& sums, const ShadeErrorSums& more) {
    sums.pixels += more.pixels;
    sums.absoluteSum += more.absoluteSum;
    sums.squareSum += more.squareSum;
    sums.largest = std::max(sums.largest, more.largest);
    for (int k = 0; k < 3; ++k) sums.over[k] += more.over[k];
    sums.ssimFrames += more.ssimFrames;
    sums.ssimSum += more.ssimSum;
    sums.flickerPixels += more.flickerPixels;
    sums.flickerSum += more.flickerSum;
    sums.popping += more.popping;
}

namespace {

// The five images the window averages: x, y, x^2, y^2 and xy.
constexpr int ssimImages = 5;
constexpr int ssimTaps = 2 * ssimRadius + 1;

// The window's weights, normalised as a sampled Gaussian truncated at ssimRadius.
struct SsimWeights {
    double w[ssimTaps];
    SsimWeights() {
        double total = 0;
        for (int k = -ssimRadius; k <= ssimRadius; ++k) {
            // Offset k is stored at k + ssimRadius, which puts the centre weight at index
            // ssimRadius and makes the array symmetric about it.
            w[k + ssimRadius] = std::exp(-0.5 * k * k / (ssimSigma * ssimSigma));
            total += w[k + ssimRadius];
        }
        // With weights that sum to 1, a flat area's weighted mean is its own shade, both across
        // and down.
        for (double& weight : w) weight /= total;
    }
};

const SsimWeights ssimWeights;

}  // namespace

// Call this for the picture's width before meanSsim, which indexes the buffer without checking its
// size. The height plays no part, as just ssimTaps filtered rows are held at a time, and one
// buffer can serve many frames.
void prepareSsim(SsimRows& rows, int width) {
    rows.width = width;
    // The row's five images, then the window's rows of them filtered across, in a ring.
    rows.values.assign(static_cast<std::size_t>(width) * ssimImages * (1 + ssimTaps), 0.0);
}

// Filters each row across, then combines the last ssimTaps filtered rows down, which gives the
// two-dimensional window at the cost of two one-dimensional ones. Width and height must both
// exceed 2 * ssimRadius, so that at least one window fits and the final division has a count.
double meanSsim(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height, SsimRows& rows) {
    // These come to 6.5025 and 58.5225. They keep the quotient defined where both pictures are
    // flat black and the means and variances are all zero.
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    const double* w = ssimWeights.w;
    const auto w0 = static_cast<std::size_t>(width);
    // Slot 0 is the current row's unfiltered images; slots 1 to ssimTaps are the ring of filtered
    // rows.
    const auto image = [&](int slot, int q) { return rows.values.data() + (static_cast<std::size_t>(slot) * ssimImages + q) * w0; };
    double total = 0;
    // Only windows inside the picture count: a row filtered across holds columns
    // ssimRadius .. width - ssimRadius - 1, and a window's centre row is ssimRadius rows
    // behind the last row filtered.
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* a = shades + static_cast<std::size_t>(y) * w0;
        const std::uint8_t* b = reference + static_cast<std::size_t>(y) * w0;
        double* in[ssimImages];
        for (int q = 0; q < ssimImages; ++q) in[q] = image(0, q);
        for (int x = 0; x < width; ++x) {
            const double u = a[x], v = b[x];
            in[0][x] = u;
            in[1][x] = v;
            in[2][x] = u * u;
            in[3][x] = v * v;
            in[4][x] = u * v;
        }
        // Row y overwrites row y - ssimTaps, which has just dropped out of the window.
        const int slot = 1 + y % ssimTaps;
        for (int q = 0; q < ssimImages; ++q) {
            double* out = image(slot, q);
            const double* row = in[q];
            for (int x = ssimRadius; x < width - ssimRadius; ++x) {
                double sum = w[ssimRadius] * row[x];
                // The symmetric weights let the two pixels at distance k share one multiplication.
                for (int k = 1; k <= ssimRadius; ++k) sum += w[ssimRadius + k] * (row[x - k] + row[x + k]);
                out[x] = sum;
            }
        }
        // The ring first holds a full window at y = 2 * ssimRadius, whose centre is row
        // ssimRadius.
        if (y < 2 * ssimRadius) continue;
        const int centre = y - ssimRadius;
        // Lists the ring's rows from the window's top to its bottom, wherever they wrapped to, so
        // that w[k] meets the row it belongs to.
        const double* across[ssimTaps][ssimImages];
        for (int k = 0; k < ssimTaps; ++k)
            for (int q = 0; q < ssimImages; ++q) across[k][q] = image(1 + (centre - ssimRadius + k) % ssimTaps, q);
        double rowTotal = 0;
        for (int x = ssimRadius; x < width - ssimRadius; ++x) {
            double m[ssimImages] = {};
            for (int q = 0; q < ssimImages; ++q)
                for (int k = 0; k < ssimTaps; ++k) m[q] += w[k] * across[k][q][x];
            const double ux = m[0], uy = m[1];
            // Variances and covariance as the mean of the products less the product of the means.
            const double vx = m[2] - ux * ux, vy = m[3] - uy * uy, vxy = m[4] - ux * uy;
            // Identical pictures have equal means and vx = vy = vxy, so the quotient is 1.
            rowTotal += ((2 * ux * uy + c1) * (2 * vxy + c2)) / ((ux * ux + uy * uy + c1) * (vx + vy + c2));
        }
        total += rowTotal;
    }
    const double counted = static_cast<double>(width - 2 * ssimRadius) * static_cast<double>(height - 2 * ssimRadius);
    return total / counted;
}

// Each call counts as one frame whatever its size, so the mean is over frames, not pixels.
void addSsim(ShadeErrorSums& sums, double ssim) {
    ++sums.ssimFrames;
    sums.ssimSum += ssim;
}

// Compares how much the shades changed with how much the reference did: 100 to 110 against 100 to
// 104 is a change of 6. An error that stays constant between the two frames adds nothing.
void addFlicker(ShadeErrorSums& sums, const std::uint8_t* shades, const std::uint8_t* previousShades,
                const std::uint8_t* reference, const std::uint8_t* previousReference, std::size_t count) {
    // A change is at most 510: a block of 4096 pixels' sum stays in an int.
    long long changeSum = 0, popping = 0;
    constexpr std::size_t block = 4096;
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t end = std::min(count, start + block);
        int blockSum = 0, blockPopping = 0;
        for (std::size_t i = start; i < end; ++i) {
            const int change = std::abs((static_cast<int>(shades[i]) - static_cast<int>(previousShades[i])) -
                                        (static_cast<int>(reference[i]) - static_cast<int>(previousReference[i])));
            blockSum += change;
            blockPopping += change > poppingLimit;
        }
        changeSum += blockSum;
        popping += blockPopping;
    }
    sums.flickerPixels += static_cast<long long>(count);
    sums.flickerSum += changeSum;
    sums.popping += popping;
}

// Without pixels the result keeps its default fields, apart from an infinite PSNR.
ShadeError shadeError(const ShadeErrorSums& sums) {
    ShadeError error;
    error.psnr = std::numeric_limits<double>::infinity();
    if (sums.pixels == 0) return error;
    const auto pixels = static_cast<double>(sums.pixels);
    error.meanAbsolute = static_cast<double>(sums.absoluteSum) / pixels;
    error.largest = sums.largest;
    const double meanSquare = static_cast<double>(sums.squareSum) / pixels;
    error.rms = std::sqrt(meanSquare);
    // Equal pictures keep the infinity set above, which avoids dividing by zero. Two pixels off by
    // 0 and 10 have a mean square of 50, hence about 31.14 dB.
    if (sums.squareSum > 0) error.psnr = 10.0 * std::log10(255.0 * 255.0 / meanSquare);
    for (int k = 0; k < 3; ++k) error.shareOver[k] = static_cast<double>(sums.over[k]) / pixels;
    // With no frames counted, ssim stays at its default; the flicker figures below do likewise.
    if (sums.ssimFrames > 0) error.ssim = sums.ssimSum / static_cast<double>(sums.ssimFrames);
    if (sums.flickerPixels > 0) {
        const auto changed = static_cast<double>(sums.flickerPixels);
        error.flicker = static_cast<double>(sums.flickerSum) / changed;
        error.poppingShare = static_cast<double>(sums.popping) / changed;
    }
    return error;
}

// Infinity is spelt out here because the C standard lets printf write either "inf" or "infinity".
std::string psnrText(double psnr) {
    if (std::isinf(psnr)) return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}
