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
            w[k + ssimRadius] = std::exp(-0.5 * k * k / (ssimSigma * ssimSigma));
            total += w[k + ssimRadius];
        }
        for (double& weight : w) weight /= total;
    }
};

const SsimWeights ssimWeights;

// The index of row or column i of a picture n long, the picture mirrored beyond its edges
// (d c b a | a b c d | d c b a), as scikit-image's filters do; the window is shorter than
// the picture, so one mirror suffices.
int mirrored(int i, int n) { return i < 0 ? -i - 1 : i >= n ? 2 * n - 1 - i : i; }

// Each row of the local SSIM of shades against reference, the window mirrored at the edges,
// as emit(y, values) with values[x] for every x of the row, from the top row down. Rows are
// filtered across as they come into a ring of the last ssimTaps of them, which the window's
// rows are then summed from.
template <class Emit>
void forEachSsimRow(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height, SsimRows& rows,
                    const Emit& emit) {
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    const double* w = ssimWeights.w;
    const auto w0 = static_cast<std::size_t>(width);
    const auto image = [&](int slot, int q) {
        return rows.values.data() + (static_cast<std::size_t>(slot) * ssimImages + q) * w0;
    };
    double* out = rows.values.data() + static_cast<std::size_t>(1 + ssimTaps) * ssimImages * w0;
    const auto filterAcross = [&](int y) {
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
        const int slot = 1 + y % ssimTaps;
        for (int q = 0; q < ssimImages; ++q) {
            double* across = image(slot, q);
            const double* row = in[q];
            const auto edge = [&](int x) {
                double sum = 0;
                for (int k = -ssimRadius; k <= ssimRadius; ++k) sum += w[ssimRadius + k] * row[mirrored(x + k, width)];
                across[x] = sum;
            };
            for (int x = 0; x < ssimRadius; ++x) edge(x);
            for (int x = ssimRadius; x < width - ssimRadius; ++x) {
                double sum = w[ssimRadius] * row[x];
                for (int k = 1; k <= ssimRadius; ++k) sum += w[ssimRadius + k] * (row[x - k] + row[x + k]);
                across[x] = sum;
            }
            for (int x = width - ssimRadius; x < width; ++x) edge(x);
        }
    };
    // Row y's window needs the rows filtered up to y + ssimRadius, or to the last; those it
    // mirrors at an edge are among the ring's.
    const auto emitRow = [&](int y) {
        const double* down[ssimTaps][ssimImages];
        for (int k = 0; k < ssimTaps; ++k)
            for (int q = 0; q < ssimImages; ++q)
                down[k][q] = image(1 + mirrored(y - ssimRadius + k, height) % ssimTaps, q);
        for (int x = 0; x < width; ++x) {
            double m[ssimImages] = {};
            for (int q = 0; q < ssimImages; ++q)
                for (int k = 0; k < ssimTaps; ++k) m[q] += w[k] * down[k][q][x];
            const double ux = m[0], uy = m[1];
            const double vx = m[2] - ux * ux, vy = m[3] - uy * uy, vxy = m[4] - ux * uy;
            out[x] = ((2 * ux * uy + c1) * (2 * vxy + c2)) / ((ux * ux + uy * uy + c1) * (vx + vy + c2));
        }
        emit(y, static_cast<const double*>(out));
    };
    for (int y = 0; y < height; ++y) {
        filterAcross(y);
        if (y >= ssimRadius) emitRow(y - ssimRadius);
    }
    for (int y = std::max(0, height - ssimRadius); y < height; ++y) emitRow(y);
}

}  // namespace

void prepareSsim(SsimRows& rows, int width) {
    rows.width = width;
    // The row's five images, the window's rows of them filtered across, in a ring, and a row
    // of local SSIM.
    rows.values.assign(static_cast<std::size_t>(width) * (ssimImages * (1 + ssimTaps) + 1), 0.0);
}

void ssimMap(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height, SsimRows& rows,
             double* map) {
    forEachSsimRow(shades, reference, width, height, rows, [&](int y, const double* values) {
        std::copy(values, values + width, map + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    });
}

double meanSsim(const std::uint8_t* shades, const std::uint8_t* reference, int width, int height, SsimRows& rows) {
    // The mean of the map over the pixels whose window lies inside the picture.
    double total = 0;
    forEachSsimRow(shades, reference, width, height, rows, [&](int y, const double* values) {
        if (y < ssimRadius || y >= height - ssimRadius) return;
        double rowTotal = 0;
        for (int x = ssimRadius; x < width - ssimRadius; ++x) rowTotal += values[x];
        total += rowTotal;
    });
    const double counted = static_cast<double>(width - 2 * ssimRadius) * static_cast<double>(height - 2 * ssimRadius);
    return total / counted;
}

void addSsim(ShadeErrorSums& sums, double ssim) {
    ++sums.ssimFrames;
    sums.ssimSum += ssim;
}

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
    if (sums.ssimFrames > 0) error.ssim = sums.ssimSum / static_cast<double>(sums.ssimFrames);
    if (sums.flickerPixels > 0) {
        const auto changed = static_cast<double>(sums.flickerPixels);
        error.flicker = static_cast<double>(sums.flickerSum) / changed;
        error.poppingShare = static_cast<double>(sums.popping) / changed;
    }
    return error;
}

std::string psnrText(double psnr) {
    if (std::isinf(psnr)) return "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", psnr);
    return text;
}
